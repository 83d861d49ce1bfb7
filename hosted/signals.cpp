#include "hosted/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qrv::hosted {

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
  // A second signal takes the default way out.
  ::signal(number, SIG_DFL);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(loop::RealLoop& loop, std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)) {
  // Without the pipe the signals keep their default handling.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watch_ = std::make_unique<loop::FdWatch>(loop, signal_pipe[0], loop::FdWatch::readable,
                                           [this](unsigned) {
                                             char sink[16];
                                             while (::read(signal_pipe[0], sink, sizeof sink) > 0) {
                                             }
                                             on_stop_();
                                           });
  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);
}

// The handlers and the pipe stay until the process ends: a signal that comes
// while the program winds down only writes into the pipe, as before.
StopSignals::~StopSignals() = default;

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace qrv::hosted
