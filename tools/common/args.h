// Command-line parsing for the tools: "--name value", "--name=value" and
// "--flag" options anywhere among the positional arguments. "-" alone is a
// positional argument (standard input); "--" ends the options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qrv::tools {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by name without the dashes
  std::set<std::string> flags;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  const std::string* value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  bool flag(const std::string& name) const { return flags.count(name) != 0; }
};

// `valued` and `flags` name the options known (without the dashes). An
// unknown option, a missing value or an option given twice is an error: false,
// with the reason in `error`.
bool parse_args(const std::vector<std::string>& argv, const std::set<std::string>& valued,
                const std::set<std::string>& flags, Args& out, std::string& error);

}  // namespace qrv::tools
