/*
 * Turns the raw bytes of three logs into text tables or JSON, taking the whole content as a view
 * and touching no file itself. The send log is cut into fixed 80-byte records by parse_send_log,
 * and its table, its JSON and the summary of last records are built from that result. The other
 * two logs are split into lines by log_lines and then taken apart by column or by key=value field.
 * Data that doesn't match the expected layout is shown raw instead of being dropped, and a cut end
 * is reported. No state is kept between calls.
 */
#include "tools/qrv-msg/call_logs.h"

#include <cstdio>

#include "tools/common/json.h"
#include "tools/common/text_fields.h"

namespace qrv::tools {

namespace {

// The 72 text bytes are followed by direction at 72, result at 75 to 77 and CR LF at 78 and 79.
constexpr std::size_t record_size = 80;
constexpr std::size_t text_size = 72;

// The columns of a record's text: "YYYY-MM-DD  HH:MM  " + 20-character number
// + " MM:SS  " + label.
struct Column {
  std::size_t offset;
  std::size_t size;
};
// The duration starts at 40 because the number ends at 38 and one blank follows; its colon
// therefore falls on byte 42, which has_layout tests.
constexpr Column date_col{0, 10}, time_col{12, 5}, number_col{19, 20}, duration_col{40, 5},
    label_col{47, 12};

// Needs a full 80-byte record, since it indexes up to byte 79 without checking the size; the loop
// in parse_send_log ensures this. Only separators and the line end are tested, so digits may still
// be anything.
bool has_layout(std::string_view r) {
  return r[4] == '-' && r[7] == '-' && r[14] == ':' && r[42] == ':' && r[78] == '\r' &&
         r[79] == '\n';
}

std::string send_log_row(const SendLogRecord& r) {
  char line[300];
  if (!r.layout) {
    std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %s\n", "?", "?", r.direction.c_str(),
                  r.result.c_str(), quoted(r.raw).c_str());
  } else {
    std::snprintf(line, sizeof line, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n", r.date.c_str(),
                  r.time.c_str(), r.direction.c_str(), r.result.c_str(), r.number.c_str(),
                  r.duration.c_str(), r.label.c_str());
  }
  return line;
}

// One line of a text log, and whether it had its line end.
struct LogLine {
  std::string_view text;
  bool terminated;
};
// The lines are views into `content`, which must outlive them. A final line end adds no empty
// line: "a\r\nb" gives "a" terminated and "b" unterminated, while "a\n" gives just "a". So only
// the last line can be unterminated.
std::vector<LogLine> log_lines(std::string_view content) {
  std::vector<LogLine> lines;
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

// The columns are date at 0, time at 12, user at 19 to 26, a blank at 27 and the file from 28 on.
// The minimum of 28 keeps the callers' substr(28) in range; at exactly 28 the file is empty.
bool mailbox_line_has_layout(std::string_view l) {
  return l.size() >= 28 && l[4] == '-' && l[14] == ':' && l[27] == ' ';
}

}  // namespace

SendLog parse_send_log(std::string_view content) {
  SendLog log;
  std::size_t at = 0;
  // Records are found by position alone, so one damaged record doesn't shift the next as long as
  // its length is right. With 170 bytes the loop stops at 160, leaving two records and 10 cut
  // bytes.
  for (; at + record_size <= content.size(); at += record_size) {
    const std::string_view r = content.substr(at, record_size);
    SendLogRecord record;
    record.layout = has_layout(r);
    // Direction and result are taken even when the layout test failed, because both output forms
    // show them for such records too.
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
  log.cut_bytes = content.size() - at;
  return log;
}

std::string format_send_log(std::string_view content) {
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
  // The comparison comes first because the sizes are unsigned and the subtraction would wrap. With
  // 10 records and a count of 3 the rows start at index 7; with 2 records they start at 0.
  const std::size_t first = log.records.size() > count ? log.records.size() - count : 0;
  for (std::size_t i = first; i < log.records.size(); ++i) out += send_log_row(log.records[i]);
  return out;
}

std::string send_record_json(const SendLogRecord& r) {
  JsonObject o;
  if (r.layout) {
    o.add_string("date", r.date).add_string("time", r.time);
  } else {
    // Date and time stay present as null, whereas number, duration and label give way to "raw"
    // below.
    o.add_null("date").add_null("time");
  }
  // A direction other than the two arrows is passed through as its two characters.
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
  // The cut remainder becomes an extra last object, so a reader of the array must expect an item
  // that has none of the record's keys.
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
  for (const LogLine& m : log_lines(content)) {
    const std::string_view l = m.text;
    if (mailbox_line_has_layout(l)) {
      // The temporary strings live until snprintf returns, so their c_str() pointers stay valid
      // for the call.
      std::snprintf(line, sizeof line, "%-10s %-5s %-8s %s\n", std::string(l.substr(0, 10)).c_str(),
                    std::string(l.substr(12, 5)).c_str(), trimmed(l.substr(19, 8)).c_str(),
                    std::string(l.substr(28)).c_str());
      out += line;
    } else {
      out += quoted(l) + "\n";
    }
    if (!m.terminated) out += "(the last line has no line end)\n";
  }
  return out;
}

std::string mailbox_log_json(std::string_view content) {
  std::vector<std::string> items;
  for (const LogLine& m : log_lines(content)) {
    const std::string_view l = m.text;
    JsonObject o;
    if (mailbox_line_has_layout(l)) {
      o.add_string("date", l.substr(0, 10)).add_string("time", l.substr(12, 5));
      o.add_string("user", trimmed(l.substr(19, 8))).add_string("file", l.substr(28));
    } else {
      o.add_string("raw", l);
    }
    if (!m.terminated) o.add_bool("line_end_missing", true);
    items.push_back(o.text());
  }
  return json_array(items);
}

std::string format_calls_log(std::string_view content) {
  if (content.empty()) return "qrvw-calls.log has no records\n";
  std::string out;
  for (const LogLine& m : log_lines(content)) {
    // Lines are not parsed here; only the line ends change, CR LF becoming a plain newline.
    out += std::string(m.text) + "\n";
    if (!m.terminated) out += "(the last line has no line end)\n";
  }
  return out;
}

std::string calls_log_json(std::string_view content) {
  std::vector<std::string> items;
  for (const LogLine& m : log_lines(content)) {
    const std::string_view l = m.text;
    JsonObject o;
    // "YYYY-MM-DD HH:MM:SS" and then the fields.
    const bool dated = l.size() >= 19 && l[4] == '-' && l[7] == '-' && l[10] == ' ' &&
                       l[13] == ':' && l[16] == ':' && (l.size() == 19 || l[19] == ' ');
    if (!dated) {
      o.add_string("raw", l);
    } else {
      o.add_string("date", l.substr(0, 10)).add_string("time", l.substr(11, 8));
      std::string_view rest = l.substr(19);
      // Each pass skips blanks and takes one field up to the next blank, so runs of blanks count
      // as one separator and a value can't contain a blank.
      while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(' ');
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) {
          o.add_string("unknown", field);
          continue;
        }
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        std::int64_t number = 0;
        // Eighteen digits always fit in an int64, so the sum below cannot overflow. An empty,
        // longer or non-digit value stays a string: "rate=9600" gives the number 9600, "rate=" an
        // empty string.
        const bool numeric = (key == "seconds" || key == "rate" || key == "blocks") &&
                             !value.empty() && value.size() <= 18 &&
                             value.find_first_not_of("0123456789") == std::string_view::npos;
        if (numeric) {
          for (const char c : value) number = number * 10 + (c - '0');
          o.add_number(key, number);
        } else {
          o.add_string(key, value);
        }
      }
    }
    if (!m.terminated) o.add_bool("line_end_missing", true);
    items.push_back(o.text());
  }
  return json_array(items);
}

}  // namespace qrv::tools
