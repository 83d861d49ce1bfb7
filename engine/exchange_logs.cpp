// The two call logs: send.log, one fixed 80-byte record for every originating
// call that connected, and mailbox.log, one line for every download served.
//
// Both are plain appends: open (create when missing), seek to the end, write,
// close. A log that cannot be written costs only its record; the call's
// outcome does not depend on it. A record that does not fit (a full disk) is
// cut off again whole, so that the log never keeps half a record, which would
// shift every record written after it.
#include "engine/engine.h"
#include "engine/format.h"

namespace qrv::engine {

namespace {

// Seven seconds are added to every duration, and it is shown in minutes and
// seconds of 18 units each.
constexpr std::int32_t duration_added_units = 126;
constexpr std::int32_t units_per_second = 18;
constexpr std::int32_t units_per_minute = 60 * units_per_second;

// Opens base_dir + name for appending (created when missing) and leaves the
// position at its end, which goes to `length`. The handle, or -1 with "Error
// opening logfile" shown.
std::int16_t open_log(Engine& engine, const char* name, std::int32_t& length) {
  char path[Engine::path_capacity];
  if (engine.data_path(path, name) != 0) {
    engine.con_line("Error opening logfile");
    return -1;
  }
  std::int16_t handle = engine.file_open(path);
  if (engine.file_error != 0) {
    handle = engine.file_create(path, 0);
    if (engine.file_error != 0) {
      engine.con_line("Error opening logfile");
      return -1;
    }
  }
  length = engine.file_seek(handle, 0, 2);
  if (engine.file_error != 0) {
    engine.file_close(handle);
    engine.con_line("Error opening logfile");
    return -1;
  }
  return handle;
}

std::int16_t append_log(Engine& engine, const char* name, const void* bytes, std::uint16_t n) {
  std::int32_t length = 0;
  const std::int16_t handle = open_log(engine, name, length);
  if (handle < 0) return -1;
  engine.file_write(handle, bytes, n);
  std::int16_t result = engine.file_error != 0 ? -1 : 0;
  if (result != 0) {
    // What part of the record did reach the file goes again: a write of
    // nothing at the old end sets the length back there.
    engine.file_seek(handle, length, 0);
    if (engine.file_error == 0) engine.file_write(handle, bytes, 0);
    engine.con_line("Error writing logfile");
  }
  engine.file_close(handle);
  if (engine.file_error != 0) result = -1;
  return result;
}

}  // namespace

void Engine::format_send_log_record(char* record, const ClockRecord& clock,
                                    const std::uint8_t* number, std::int32_t duration,
                                    const char* log_label, std::int16_t failed,
                                    std::int16_t is_download) {
  // The number goes in as stored, blanks kept; a zero byte ends it early.
  char number_text[MessageHeader::phone_number_size + 1];
  mem_copy(number, number_text, MessageHeader::phone_number_size);
  number_text[MessageHeader::phone_number_size] = '\0';

  // Computed in 32 bits, so that durations near the 15-bit limit show their
  // true minutes and seconds rather than a wrapped negative sum.
  const std::int32_t shown = duration + duration_added_units;
  const std::int32_t minutes = shown / units_per_minute;
  const std::int32_t seconds = (shown % units_per_minute) / units_per_second;

  mem_fill(record, ' ', SendLogRecord::size);
  char text[SendLogRecord::text_size + 1];
  const std::size_t length =
      format_text(text, sizeof text, "%d-%.2d-%.2d  %.2d:%.2d  %s %.2d:%.2d  %.12s",
                  int(clock.year), int(clock.month), int(clock.day), int(clock.hour),
                  int(clock.minute), number_text, int(minutes), int(seconds), log_label);
  mem_copy(text, record, std::uint16_t(length));
  for (std::size_t i = 0; i < SendLogRecord::size; ++i) {
    if (record[i] == '\0') record[i] = ' ';
  }
  record[SendLogRecord::direction_offset] = is_download != 0 ? '<' : '-';
  record[SendLogRecord::direction_offset + 1] = is_download != 0 ? '-' : '>';
  record[SendLogRecord::direction_offset + 2] = ' ';
  const char* result = failed != 0 ? "ERR" : "OK ";
  mem_copy(result, record + SendLogRecord::result_offset, 3);
  record[SendLogRecord::size - 2] = '\r';
  record[SendLogRecord::size - 1] = '\n';
}

std::int16_t Engine::write_send_log(const char* path, std::int32_t duration, std::int16_t failed,
                                    std::int16_t is_download, const char* log_label) {
  std::uint8_t number[MessageHeader::phone_number_size];
  mem_fill(number, 0, sizeof number);
  const std::int16_t handle = file_open_read(path);
  if (file_error != 0) {
    con_line("File open error.");
    return -1;
  }
  file_seek(handle, MessageHeader::phone_number_offset, 0);
  if (file_error == 0) file_read(handle, number, sizeof number);
  file_close(handle);

  ClockRecord clock;
  read_clock(clock);
  char record[SendLogRecord::size];
  format_send_log_record(record, clock, number, duration, log_label, failed, is_download);
  return append_log(*this, "send.log", record, SendLogRecord::size);
}

std::size_t Engine::format_mailbox_log_line(char* line, const ClockRecord& clock,
                                            const char* request_text) {
  // The user is bytes 4..11 of the request and the name follows from byte 12;
  // a request too short to reach them gives empty fields instead of reading
  // past its end.
  std::size_t text_length = 0;
  while (request_text[text_length] != '\0') ++text_length;
  const char* user = text_length > 4 ? request_text + 4 : "";
  const char* name = text_length > 12 ? request_text + 12 : "";
  // The name is bounded by the 50 characters of a request name, so a line is
  // never longer than 80 characters; a longer name is cut.
  const std::size_t length = format_text(
      line, mailbox_log_line_max + 1, "%d-%.2d-%.2d  %.2d:%.2d  %8.8s %.50s\r\n", int(clock.year),
      int(clock.month), int(clock.day), int(clock.hour), int(clock.minute), user, name);
  for (std::size_t i = 0; i < length; ++i) line[i] = upper_case(line[i]);
  return length;
}

std::int16_t Engine::write_mailbox_log(char* request_text) {
  for (char* p = request_text; *p != '\0'; ++p) {
    if (*p == '|') *p = '\0';
  }
  ClockRecord clock;
  read_clock(clock);
  const std::size_t length = format_mailbox_log_line(log_text, clock, request_text);
  return append_log(*this, "mailbox.log", log_text, std::uint16_t(length));
}

}  // namespace qrv::engine
