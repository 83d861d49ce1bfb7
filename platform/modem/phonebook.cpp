#include "platform/modem/phonebook.h"

#include <fstream>
#include <sstream>

namespace qrv::modem {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

std::map<std::string, std::string> parse_phonebook(std::string_view text) {
  std::map<std::string, std::string> book;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view number = trim(line.substr(0, eq));
    const std::string_view address = trim(line.substr(eq + 1));
    if (number.empty() || address.empty()) continue;
    book[std::string(number)] = std::string(address);
  }
  return book;
}

std::optional<std::string> phonebook_lookup(const std::string& path, const std::string& number) {
  if (path.empty()) return std::nullopt;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  const auto book = parse_phonebook(content.str());
  const auto it = book.find(number);
  if (it == book.end()) return std::nullopt;
  return it->second;
}

std::optional<HostPort> split_host_port(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return std::nullopt;
    }
    HostPort hp{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    if (hp.port.empty()) return std::nullopt;
    return hp;
  }
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= address.size()) {
    return std::nullopt;
  }
  return HostPort{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

}  // namespace qrv::modem
