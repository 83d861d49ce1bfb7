/*
 * Turns presenter calls into plain text handed to two replaceable sinks, so a program can run with
 * no display and nobody to answer it.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/winapi/presenter.h"

namespace qrv::winapi {

HeadlessPresenter::HeadlessPresenter()
    : HeadlessPresenter(file_descriptor_sink(STDERR_FILENO), file_descriptor_sink(STDOUT_FILENO)) {}

HeadlessPresenter::HeadlessPresenter(Sink boxes, Sink console)
    : boxes_(std::move(boxes)), console_(std::move(console)) {}

int HeadlessPresenter::message_box(HWND, const std::string& text, const std::string& caption,
                                   UINT type) {
  std::string line = caption + ": " + text + "\n";
  // An empty sink is skipped, because calling an empty std::function throws.
  if (boxes_) boxes_(line);
  // Nobody can answer: the box is confirmed with its first button.
  (void)type;
  return IDOK;
}

void HeadlessPresenter::console_text(std::string_view text) {
  if (console_) console_(text);
}

HeadlessPresenter::Sink HeadlessPresenter::file_descriptor_sink(int fd) {
  return [fd](std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      // write may take only part of the text, so the loop advances by what was accepted. An
      // interrupted call is retried; another error or a zero result drops the rest.
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed log is not the station's problem
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  };
}

HeadlessPresenter::Sink HeadlessPresenter::discard() {
  return [](std::string_view) {};
}

}  // namespace qrv::winapi
