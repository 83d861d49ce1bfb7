#include "tools/qrv-msg/call_logs.h"

#include <cstdio>

#include "tools/common/text_fields.h"

namespace qrv::tools {

namespace {

constexpr std::size_t record_size = 80;
constexpr std::size_t text_size = 72;

// The columns of a record's text: "YYYY-MM-DD  HH:MM  " + 20-character number
// + " MM:SS  " + label.
struct Column {
  std::size_t offset;
  std::size_t size;
};
constexpr Column date_col{0, 10}, time_col{12, 5}, number_col{19, 20}, duration_col{40, 5},
    label_col{47, 12};

std::string trimmed(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return std::string(s.substr(0, end));
}

bool has_layout(std::string_view r) {
  return r[4] == '-' && r[7] == '-' && r[14] == ':' && r[42] == ':' && r[78] == '\r' &&
         r[79] == '\n';
}

}  // namespace

std::string format_send_log(std::string_view content) {
  if (content.empty()) return "send.log has no records\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n", "DATE", "TIME", "DIR",
                "RESULT", "NUMBER", "DURATION", "LABEL");
  out += line;
  std::size_t at = 0;
  for (; at + record_size <= content.size(); at += record_size) {
    const std::string_view r = content.substr(at, record_size);
    const std::string dir(r.substr(72, 2));
    const std::string result = trimmed(r.substr(75, 3));
    if (!has_layout(r)) {
      std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %s\n", "?", "?", dir.c_str(),
                    result.c_str(), quoted(trimmed(r.substr(0, text_size))).c_str());
    } else {
      auto col = [&](Column c) { return std::string(r.substr(c.offset, c.size)); };
      std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n",
                    col(date_col).c_str(), col(time_col).c_str(), dir.c_str(), result.c_str(),
                    trimmed(col(number_col)).c_str(), col(duration_col).c_str(),
                    trimmed(col(label_col)).c_str());
    }
    out += line;
  }
  if (at < content.size()) {
    out += "(a cut record of " + std::to_string(content.size() - at) + " bytes at the end)\n";
  }
  return out;
}

std::string format_mailbox_log(std::string_view content) {
  if (content.empty()) return "mailbox.log has no records\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-10s %-5s %-8s %s\n", "DATE", "TIME", "USER", "FILE");
  out += line;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    const bool cut = end == std::string_view::npos;
    if (cut) end = content.size();
    std::string_view l = content.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    at = cut ? end : end + 1;
    if (l.size() >= 28 && l[4] == '-' && l[14] == ':' && l[27] == ' ') {
      std::snprintf(line, sizeof line, "%-10s %-5s %-8s %s\n", std::string(l.substr(0, 10)).c_str(),
                    std::string(l.substr(12, 5)).c_str(), trimmed(l.substr(19, 8)).c_str(),
                    std::string(l.substr(28)).c_str());
      out += line;
    } else {
      out += quoted(l) + "\n";
    }
    if (cut) out += "(the last line has no line end)\n";
  }
  return out;
}

}  // namespace qrv::tools
