/*
 * Sorts an argument list into positionals, option values and flags in one left-to-right pass,
 * stopping at the first error with whatever was parsed before it left in the result.
 */
#include "tools/common/args.h"

namespace qrv::tools {

bool parse_args(const std::vector<std::string>& argv, const std::set<std::string>& valued,
                const std::set<std::string>& flags, Args& out, std::string& error) {
  out = Args{};
  bool options_ended = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // One dash or two give the same name, and only the first '=' splits: "--a=b=c" is name "a"
    // with value "b=c".
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (valued.count(name) != 0) {
      if (!has_value) {
        if (i + 1 >= argv.size()) {
          error = "option --" + name + " needs a value";
          return false;
        }
        // Taken as it stands, even if it starts with a dash or is "--"; advancing i keeps the loop
        // from parsing it again.
        value = argv[++i];
      }
      if (!out.values.emplace(name, value).second) {
        error = "option --" + name + " is given twice";
        return false;
      }
    } else if (flags.count(name) != 0 && !has_value) {
      out.flags.insert(name);
    } else {
      // A known flag written with "=value" ends up here too.
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace qrv::tools
