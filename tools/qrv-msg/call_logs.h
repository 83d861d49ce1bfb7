// send.log, mailbox.log and the windowed station's calls log as tables and
// as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrv::tools {

// One 80-byte record of send.log. A record without the station's layout
// keeps only its raw text, direction and result.
struct SendLogRecord {
  bool layout = false;
  std::string date, time;  // "YYYY-MM-DD", "HH:MM"
  std::string direction;   // "->" an upload, "<-" a download
  std::string result;      // "OK" or "ERR"
  std::string number, duration, label;
  std::string raw;  // the text part, trailing blanks removed
};
struct SendLog {
  std::vector<SendLogRecord> records;
  std::size_t cut_bytes = 0;  // of a cut record at the end
};
SendLog parse_send_log(std::string_view content);

// The records of send.log in columns: date, time, direction, result, number,
// duration and label. A record that does not have the station's layout is
// shown as its raw text; a cut last record is named as such.
std::string format_send_log(std::string_view content);
std::string send_log_json(std::string_view content);
// The table's rows of the last `count` records only (no header), for a
// summary; "" when there are none.
std::string format_last_send_records(const SendLog& log, std::size_t count);
std::string send_record_json(const SendLogRecord& record);

// The lines of mailbox.log: date, time, user and file.
std::string format_mailbox_log(std::string_view content);
std::string mailbox_log_json(std::string_view content);

// The calls log (one line per answered call: date, time, key=value fields)
// as it stands, and as JSON: one object per line with its date, time and
// fields, seconds, rate and blocks as numbers.
std::string format_calls_log(std::string_view content);
std::string calls_log_json(std::string_view content);

}  // namespace qrv::tools
