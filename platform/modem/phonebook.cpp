/*
 * Turns phonebook text into a map from number to address and splits addresses into host and port.
 * load_phonebook reads the whole file into memory and passes it to parse_phonebook, which checks
 * each entry with line_fault before storing it. line_fault relies on split_host_port, which also
 * serves callers holding an address from elsewhere. Failures come back as text, with the book left
 * empty.
 */
#include "platform/modem/phonebook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrv::modem {

namespace {

// A phonebook is a few lines; anything this big is not one.
constexpr std::size_t max_phonebook_bytes = 1 << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is dropped at the end only, so files with CRLF line ends parse like those
  // with plain newlines.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Why a line is not "number = host:port"; empty when it is.
std::string line_fault(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return "\"" + std::string(line) + "\" is not \"number = host:port\"";
  }
  const std::string_view number = trim(line.substr(0, eq));
  const std::string_view address = trim(line.substr(eq + 1));
  if (number.empty()) return "no number before \"=\"";
  if (address.empty()) return "no address after \"=\"";
  const std::optional<HostPort> hp = split_host_port(address);
  // Stricter than split_host_port, which lets through port 0, of use for listening but not for
  // dialling, and an empty host written as "[]:23".
  if (!hp || hp->port == "0" || hp->host.empty()) {
    return "\"" + std::string(address) + "\" is not host:port with a port from 1 to 65535";
  }
  return "";
}

}  // namespace

std::string parse_phonebook(std::string_view text, Phonebook& book) {
  book.clear();
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Skipped lines have already been counted, so a reported line number matches what an editor
    // shows. Trimming came first, so an indented '#' also starts a comment.
    if (line.empty() || line.front() == '#') continue;
    if (std::string fault = line_fault(line); !fault.empty()) {
      // Entries from the good lines before this one are thrown away too, so a caller never holds
      // half a book.
      book.clear();
      return "line " + std::to_string(line_number) + ": " + fault;
    }
    const std::size_t eq = line.find('=');
    book[std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
  }
  return "";
}

std::string load_phonebook(const std::string& path, Phonebook& book) {
  book.clear();
  const std::string name = "phonebook " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return name + ": " + std::strerror(errno);
  struct stat st {};
  std::string text;
  std::string error;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a file";
  } else if (static_cast<std::size_t>(st.st_size) > max_phonebook_bytes) {
    error = "too big for a phonebook (" + std::to_string(st.st_size) + " bytes)";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = std::strerror(errno);
      // The size is checked again here because the file may grow after fstat; the loop then ends
      // instead of following it.
      if (n <= 0 || text.size() > max_phonebook_bytes) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (!error.empty()) return name + ": " + error;
  if (std::string fault = parse_phonebook(text, book); !fault.empty()) return name + ", " + fault;
  return "";
}

// The port stays text, as getaddrinfo wants it. Its limit of five digits keeps std::stoul from
// overflowing: "99999" still converts and is then refused as above 65535.
std::optional<HostPort> split_host_port(std::string_view address) {
  HostPort hp;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    // For "[::1]:23" the bracket closes at index 4, giving host "::1" and port "23"; "[::1]" alone
    // has nothing after the bracket and is refused.
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return std::nullopt;
    }
    hp = {std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  } else {
    // The last colon divides, so an unbracketed "::1:23" reads as host "::1" and port "23".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    hp = {std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  }
  // Digits only: the resolver takes service names too, and numbers above
  // 65535, which it wraps round to another port.
  if (hp.port.empty() || hp.port.size() > 5 ||
      hp.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(hp.port) > 65535) {
    return std::nullopt;
  }
  return hp;
}

}  // namespace qrv::modem
