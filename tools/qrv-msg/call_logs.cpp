/*
 * Reads the two call logs and renders them as a text table or as JSON. send.log is cut into fixed
 * 80-byte records by parse_send_log, and its text and JSON forms both work from the resulting
 * SendLog; mailbox.log is split at line ends. Entries whose separators are not in their places are
 * still shown, as raw bytes, so damage in a log stays visible. A cut end is reported as well.
 */
#include "tools/qrv-msg/call_logs.h"

#include <cstdio>

#include "tools/common/json.h"
#include "tools/common/text_fields.h"

namespace qrv::tools {

namespace {

// A record is 72 bytes of text, a two-character direction at 72, the result at 75 to 77, and CR LF
// at 78 and 79.
constexpr std::size_t record_size = 80;
constexpr std::size_t text_size = 72;

// The columns of a record's text: "YYYY-MM-DD  HH:MM  " + 20-character number
// + " MM:SS  " + label.
struct Column {
  std::size_t offset;
  std::size_t size;
};
// The offsets follow from the layout above: 10 + 2 puts the time at 12, 12 + 5 + 2 the number at
// 19, 19 + 20 + 1 the duration at 40, and 40 + 5 + 2 the label at 47.
constexpr Column date_col{0, 10}, time_col{12, 5}, number_col{19, 20}, duration_col{40, 5},
    label_col{47, 12};

// `r` must be a full 80 bytes, as the last index is 79. Separators are tested but not digits, so
// letters in a date still pass.
bool has_layout(std::string_view r) {
  return r[4] == '-' && r[7] == '-' && r[14] == ':' && r[42] == ':' && r[78] == '\r' &&
         r[79] == '\n';
}

std::string send_log_row(const SendLogRecord& r) {
  char line[300];
  if (!r.layout) {
    // The raw text takes the place of number, duration and label. Direction and result lie outside
    // it and are shown as found.
    std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %s\n", "?", "?", r.direction.c_str(),
                  r.result.c_str(), quoted(r.raw).c_str());
  } else {
    std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n", r.date.c_str(),
                  r.time.c_str(), r.direction.c_str(), r.result.c_str(), r.number.c_str(),
                  r.duration.c_str(), r.label.c_str());
  }
  return line;
}

// One line of mailbox.log, and whether it had its line end.
struct MailboxLogLine {
  std::string_view text;
  bool terminated;
};
// The views point into `content`, which must outlive the result. "a\r\nb" gives "a" with its line
// end and "b" without. A final line end adds no empty line.
std::vector<MailboxLogLine> mailbox_log_lines(std::string_view content) {
  std::vector<MailboxLogLine> lines;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    const bool cut = end == std::string_view::npos;
    if (cut) end = content.size();
    std::string_view l = content.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back({l, !cut});
    at = cut ? end : end + 1;
  }
  return lines;
}

bool mailbox_line_has_layout(std::string_view l) {
  // The length is tested first, which makes the fixed offsets used by the callers valid. A line of
  // exactly 28 characters passes and has an empty file name.
  return l.size() >= 28 && l[4] == '-' && l[14] == ':' && l[27] == ' ';
}

}  // namespace

SendLog parse_send_log(std::string_view content) {
  SendLog log;
  std::size_t at = 0;
  // Records are found by position alone, so a damaged one still takes 80 bytes, and a single lost
  // byte shifts those after it.
  for (; at + record_size <= content.size(); at += record_size) {
    const std::string_view r = content.substr(at, record_size);
    SendLogRecord record;
    record.layout = has_layout(r);
    // Kept untrimmed, because the JSON form compares it with two-character arrows. These three
    // fields are filled whether or not the layout holds.
    record.direction = std::string(r.substr(72, 2));
    record.result = trimmed(r.substr(75, 3));
    record.raw = trimmed(r.substr(0, text_size));
    if (record.layout) {
      auto col = [&](Column c) { return std::string(r.substr(c.offset, c.size)); };
      record.date = col(date_col);
      record.time = col(time_col);
      record.number = trimmed(col(number_col));
      record.duration = col(duration_col);
      record.label = trimmed(col(label_col));
    }
    log.records.push_back(record);
  }
  // `at` stands after the last full record: 170 bytes give two records and 10 cut bytes.
  log.cut_bytes = content.size() - at;
  return log;
}

std::string format_send_log(std::string_view content) {
  // Only an empty file gets this message; one shorter than a record prints the headings and the
  // cut notice.
  if (content.empty()) return "send.log has no records\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n", "DATE", "TIME", "DIR",
                "RESULT", "NUMBER", "DURATION", "LABEL");
  out += line;
  const SendLog log = parse_send_log(content);
  for (const SendLogRecord& r : log.records) out += send_log_row(r);
  if (log.cut_bytes > 0) {
    out += "(a cut record of " + std::to_string(log.cut_bytes) + " bytes at the end)\n";
  }
  return out;
}

std::string format_last_send_records(const SendLog& log, std::size_t count) {
  std::string out;
  // Comparing before subtracting keeps the unsigned difference from wrapping. With 5 records and a
  // count of 3 the rows start at index 2; a count of 0 gives no rows.
  const std::size_t first = log.records.size() > count ? log.records.size() - count : 0;
  for (std::size_t i = first; i < log.records.size(); ++i) out += send_log_row(log.records[i]);
  return out;
}

std::string send_record_json(const SendLogRecord& r) {
  JsonObject o;
  if (r.layout) {
    o.add_string("date", r.date).add_string("time", r.time);
  } else {
    // Date and time keep their keys as null, while number, duration and label give way to "raw".
    o.add_null("date").add_null("time");
  }
  // An unknown direction is passed through as its own two characters.
  o.add_string("type", r.direction == "->"   ? "upload"
                       : r.direction == "<-" ? "download"
                                             : r.direction);
  o.add_string("result", r.result);
  if (r.layout) {
    o.add_string("number", r.number).add_string("duration", r.duration);
    o.add_string("label", r.label);
  } else {
    o.add_string("raw", r.raw);
  }
  return o.text();
}

std::string send_log_json(std::string_view content) {
  const SendLog log = parse_send_log(content);
  std::vector<std::string> items;
  for (const SendLogRecord& r : log.records) items.push_back(send_record_json(r));
  // The cut end becomes a last item with this one key, so a reader must not expect a record in
  // each item. An empty log gives an empty array, not a message.
  if (log.cut_bytes > 0) {
    items.push_back(
        JsonObject().add_number("cut_record_bytes", std::int64_t(log.cut_bytes)).text());
  }
  return json_array(items);
}

std::string format_mailbox_log(std::string_view content) {
  if (content.empty()) return "mailbox.log has no records\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-10s %-5s %-8s %s\n", "DATE", "TIME", "USER", "FILE");
  out += line;
  for (const MailboxLogLine& m : mailbox_log_lines(content)) {
    const std::string_view l = m.text;
    if (mailbox_line_has_layout(l)) {
      // The pieces are copied into strings because %s needs a terminator, which a view into the
      // log does not have.
      std::snprintf(line, sizeof line, "%-10s %-5s %-8s %s\n", std::string(l.substr(0, 10)).c_str(),
                    std::string(l.substr(12, 5)).c_str(), trimmed(l.substr(19, 8)).c_str(),
                    std::string(l.substr(28)).c_str());
      out += line;
    } else {
      // Quoting shows control characters as escapes, so a damaged line cannot disturb the terminal
      // or break into several rows.
      out += quoted(l) + "\n";
    }
    if (!m.terminated) out += "(the last line has no line end)\n";
  }
  return out;
}

std::string mailbox_log_json(std::string_view content) {
  std::vector<std::string> items;
  for (const MailboxLogLine& m : mailbox_log_lines(content)) {
    const std::string_view l = m.text;
    JsonObject o;
    if (mailbox_line_has_layout(l)) {
      o.add_string("date", l.substr(0, 10)).add_string("time", l.substr(12, 5));
      o.add_string("user", trimmed(l.substr(19, 8))).add_string("file", l.substr(28));
    } else {
      o.add_string("raw", l);
    }
    // The key appears only when the line end is missing; its absence means the line was complete.
    if (!m.terminated) o.add_bool("line_end_missing", true);
    items.push_back(o.text());
  }
  return json_array(items);
}

}  // namespace qrv::tools
