#include "hosted/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace qrv::hosted {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
  // The next stop signal takes the default way out.
  for (const int stop : stop_signals) ::signal(stop, SIG_DFL);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(loop::RealLoop& loop, std::function<void(int)> on_stop)
    : on_stop_(std::move(on_stop)) {
  // Without the pipe the signals keep their default handling.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watch_ = std::make_unique<loop::FdWatch>(
      loop, signal_pipe[0], loop::FdWatch::readable, [this](unsigned) {
        char numbers[16];
        int first = 0;
        for (ssize_t n; (n = ::read(signal_pipe[0], numbers, sizeof numbers)) > 0;) {
          if (first == 0) first = numbers[0];
        }
        if (first == 0 || stopped_) return;
        stopped_ = true;
        on_stop_(first);
      });
  for (const int stop : stop_signals) ::signal(stop, on_signal);
}

// The handlers and the pipe stay until the process ends: a signal that comes
// while the program winds down only writes into the pipe, as before.
StopSignals::~StopSignals() = default;

std::string signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace qrv::hosted
