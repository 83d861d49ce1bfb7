// Readers and writers of the message header. Each opens the file, works on
// its stretch of the header and closes the file before it returns.
#include "engine/engine.h"

namespace qrv::engine {

std::uint8_t spent_attempt_state(std::uint8_t attempt_state) {
  std::uint8_t remaining = attempt_state & MessageHeader::attempts_mask;
  if (remaining > 0) --remaining;
  return remaining | MessageHeader::tried_flag;
}

std::int16_t has_message_magic(const std::uint8_t* header) {
  return Engine::mem_compare(header + MessageHeader::magic_offset, MessageHeader::magic,
                             MessageHeader::magic_size) == MessageHeader::magic_size
             ? 1
             : 0;
}

std::int16_t header_is_due(const std::uint8_t* header, std::int16_t mode, DosDateTime now) {
  if (has_message_magic(header) == 0) return 0;
  const std::uint8_t state = header[MessageHeader::attempt_state_offset];
  if (mode == 1 && (state & MessageHeader::tried_flag) != 0) return 0;
  if ((state & MessageHeader::attempts_mask) == 0) return 0;
  const DosDateTime send_after = read_le32(header + MessageHeader::send_after_offset);
  if (send_after == 0) return 1;
  // The date word is the high half, so one unsigned comparison orders dates
  // first and times second. Due from send_after on, inclusive.
  return now >= send_after ? 1 : 0;
}

namespace {

// The first `size` bytes of a file into `header`, zeros where the file is
// shorter. 0, or -1 when the file cannot be opened.
std::int16_t read_header_bytes(Engine& engine, const char* path, std::uint8_t* header,
                               std::uint16_t size) {
  Engine::mem_fill(header, 0, size);
  const std::int16_t handle = engine.file_open(path);
  if (engine.file_error != 0) return -1;
  engine.file_read(handle, header, size);
  engine.file_close(handle);
  return 0;
}

}  // namespace

std::int16_t Engine::read_due_header(const char* path, std::uint8_t* header) {
  return read_header_bytes(*this, path, header, MessageHeader::due_read_size);
}

std::int16_t Engine::spend_attempt(const char* path) {
  std::uint8_t header[MessageHeader::due_read_size];
  mem_fill(header, 0, sizeof header);
  const std::int16_t handle = file_open(path);
  if (file_error != 0) return -1;
  const std::int16_t got = file_read(handle, header, sizeof header);
  // A file too short to hold the attempt byte is left as it is rather than
  // grown with zeros.
  if (file_error != 0 || got != std::int16_t(sizeof header)) {
    file_close(handle);
    return -1;
  }
  header[MessageHeader::attempt_state_offset] =
      spent_attempt_state(header[MessageHeader::attempt_state_offset]);
  file_seek(handle, 0, 0);
  std::int16_t result = file_error != 0 ? -1 : 0;
  if (result == 0) {
    file_write(handle, header, sizeof header);
    if (file_error != 0) result = -1;
  }
  // The spent attempt must survive a crash: a failed message must not get it
  // back when the station restarts.
  if (result == 0) {
    file_commit(handle);
    if (file_error != 0) result = -1;
  }
  file_close(handle);
  if (file_error != 0) result = -1;
  return result;
}

std::int16_t Engine::read_dial_fields(const char* path, DialFields& fields) {
  std::uint8_t header[MessageHeader::dial_read_size];
  mem_fill(&fields, 0, sizeof fields);
  if (read_header_bytes(*this, path, header, sizeof header) != 0) {
    con_line("File not found");
    return -2;
  }

  mem_copy(header + MessageHeader::phone_number_offset, fields.phone_number,
           MessageHeader::phone_number_size);
  fields.phone_number[MessageHeader::phone_number_size] = '\0';
  trim_right(fields.phone_number);
  mem_copy(header + MessageHeader::message_kind_offset, fields.message_kind,
           MessageHeader::message_kind_size);
  fields.is_fax = mem_compare(fields.message_kind, MessageHeader::fax_kind,
                              MessageHeader::message_kind_size) == MessageHeader::message_kind_size
                      ? 1
                      : 0;
  fields.profile_selector = std::int8_t(header[MessageHeader::profile_selector_offset]);
  return 0;
}

std::int16_t Engine::read_download_request(const char* path, DownloadRequest& request) {
  std::uint8_t header[MessageHeader::download_read_size];
  mem_fill(&request, 0, sizeof request);
  if (read_header_bytes(*this, path, header, sizeof header) != 0) {
    con_line("File not found");
    return 0;
  }

  if (header[MessageHeader::download_flag_offset] == MessageHeader::download_request) {
    mem_copy(header + MessageHeader::request_user_offset, request.request_text,
             MessageHeader::request_user_size);
    mem_copy(header + MessageHeader::request_name_offset,
             request.request_text + MessageHeader::request_user_size,
             MessageHeader::request_name_size);
    request.request_text[DownloadRequest::text_capacity - 1] = '\0';
    trim_right(request.request_text);
    mem_copy(header + MessageHeader::request_name_offset, request.log_label,
             MessageHeader::log_label_size);
    request.log_label[MessageHeader::log_label_size] = '\0';
    trim_right(request.log_label);
    return 1;
  }
  // Up to 12 characters or a zero byte, blanks kept.
  mem_copy(header + MessageHeader::log_label_offset, request.log_label,
           MessageHeader::log_label_size);
  request.log_label[MessageHeader::log_label_size] = '\0';
  return 0;
}

void Engine::stamp_received_header(std::int16_t handle, std::uint8_t* scratch,
                                   std::int16_t download) {
  const DosDateTime now = current_dos_date_time();
  // What a shorter file lacks counts as zero.
  mem_fill(scratch, 0, MessageHeader::stamp_size);
  file_seek(handle, 0, 0);
  file_read(handle, scratch, MessageHeader::stamp_size);
  std::uint8_t state = MessageHeader::received_upload;
  if (download != 0) state |= MessageHeader::received_download_bit;
  scratch[MessageHeader::attempt_state_offset] = state;
  write_le32(scratch + MessageHeader::received_at_offset, now);
  file_seek(handle, 0, 0);
  file_write(handle, scratch, MessageHeader::stamp_size);
}

}  // namespace qrv::engine
