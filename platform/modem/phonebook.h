// The phonebook of the TCP exchange: a text file of lines "number = host:port".
// Blank lines and lines starting with '#' are comments; blanks around the
// number and the address are ignored. A later line for the same number wins.
// Any other line is a fault of the file, and a file with a fault is not used:
// a number it holds could be the one the bad line meant to change.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::modem {

// Addresses by number.
using Phonebook = std::map<std::string, std::string>;

// Parses `text` into `book`. Empty when every line is good; otherwise
// "line N: why" for the first line that is not.
[[nodiscard]] std::string parse_phonebook(std::string_view text, Phonebook& book);

// Reads the file and parses it. Empty on success; otherwise why not, naming
// the file (and the line): "phonebook P: No such file or directory",
// "phonebook P, line 3: ...".
[[nodiscard]] std::string load_phonebook(const std::string& path, Phonebook& book);

// Splits "host:port" ("[v6]:port" too). None unless the port is a number
// from 0 to 65535.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace qrv::modem
