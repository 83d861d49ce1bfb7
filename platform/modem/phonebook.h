// The phonebook of the TCP exchange: a text file of lines "number = host:port".
// Blank lines and lines starting with '#' are comments; blanks around the
// number and the address are ignored. A later line for the same number wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::modem {

std::map<std::string, std::string> parse_phonebook(std::string_view text);
// Reads the file (again on every call, so that it can be edited while a modem
// runs). None when the file or the number is missing.
std::optional<std::string> phonebook_lookup(const std::string& path, const std::string& number);

// Splits "host:port" ("[v6]:port" too). None when there is no port.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace qrv::modem
