// Signals of a hosted program, handed to its loop.
//
// StopSignals turns SIGINT, SIGTERM and SIGHUP into a call of `on_stop` from
// the loop (never from the signal handler, so it may do anything a loop
// callback may): the handler only writes the signal's number into a pipe
// that the loop watches. SIGHUP stops the program as the other two do: what a
// station could read again (its phonebook, user file and mailbox) it already
// reads at every use, and the setup names the port and the modem, which only
// a new start takes up; and a terminal that goes away sends it too.
//
// `on_stop` comes once. After the first of these signals, the next one of any
// of the three takes the default way out, so a program that does not stop
// when asked can still be ended at once. One StopSignals per process; the
// signals stay caught after it is gone, and are then only written into the
// pipe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/loop/real_loop.h"

namespace qrv::hosted {

class StopSignals {
 public:
  // on_stop gets the signal's number.
  StopSignals(loop::RealLoop& loop, std::function<void(int)> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> on_stop_;
  std::unique_ptr<loop::FdWatch> watch_;
  bool stopped_ = false;
};

// "SIGTERM" and so on, for the stop signals; "signal N" for others.
std::string signal_name(int number);

// A write to a connection that the far end has closed then fails with an
// error the writer handles, instead of ending the program.
void ignore_broken_pipes();

}  // namespace qrv::hosted
