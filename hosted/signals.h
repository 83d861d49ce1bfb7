// Signals of a hosted program, handed to its loop.
//
// StopSignals turns SIGINT and SIGTERM into a call of `on_stop` from the loop
// (never from the signal handler, so it may do anything a loop callback may):
// the handler only writes the signal's number into a pipe that the loop
// watches. A second signal of the same kind takes the default way out, so a
// program that does not stop when asked can still be ended. One StopSignals
// per process; the signals stay caught after it is gone, and are then only
// written into the pipe.
#pragma once

#include <functional>
#include <memory>

#include "platform/loop/real_loop.h"

namespace qrv::hosted {

class StopSignals {
 public:
  StopSignals(loop::RealLoop& loop, std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void()> on_stop_;
  std::unique_ptr<loop::FdWatch> watch_;
};

// A write to a connection that the far end has closed then fails with an
// error the writer handles, instead of ending the program.
void ignore_broken_pipes();

}  // namespace qrv::hosted
