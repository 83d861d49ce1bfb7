// The header at the start of every message file.
//
// Message files are made by tools outside the stations; the engine reads a few
// fields to decide when and where to send a file, changes the attempt byte
// after a failed call and stamps a received file with the time it came in.
// Multi-byte numbers are little-endian; text fields are blank-padded and not
// terminated. Every reader opens the file, reads its stretch and closes it
// again: no message file stays open across steps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv::engine {

// DOS packed date and time: the time word in the low half, the date word in
// the high half, so later moments compare greater.
using DosDateTime = std::uint32_t;

struct MessageHeader {
  static constexpr char magic[] = "-cip0-";
  static constexpr std::size_t magic_offset = 0;
  static constexpr std::size_t magic_size = 6;
  static constexpr std::size_t send_after_offset = 6;  // DosDateTime; 0 means at once
  static constexpr std::size_t date_time_size = 4;
  static constexpr std::size_t phone_number_offset = 10;
  static constexpr std::size_t phone_number_size = 20;
  static constexpr std::size_t message_kind_offset = 30;
  static constexpr std::size_t message_kind_size = 6;
  static constexpr char fax_kind[] = "FAX   ";
  static constexpr std::size_t attempt_state_offset = 36;
  static constexpr std::size_t received_at_offset = 37;  // DosDateTime
  static constexpr std::size_t request_name_offset = 104;
  static constexpr std::size_t request_name_size = 50;
  static constexpr std::size_t request_user_offset = 154;
  static constexpr std::size_t request_user_size = 8;
  static constexpr std::size_t download_flag_offset = 193;
  static constexpr std::size_t profile_selector_offset = 194;  // signed byte
  static constexpr std::size_t log_label_offset = 225;
  static constexpr std::size_t log_label_size = 12;

  // The stretches the readers and writers work on.
  static constexpr std::size_t due_read_size = 37;        // 0..36
  static constexpr std::size_t dial_read_size = 195;      // 0..194
  static constexpr std::size_t download_read_size = 280;  // 0..279
  static constexpr std::size_t stamp_size = 200;          // 0..199

  // attempt_state of a queued file.
  static constexpr std::uint8_t attempts_mask = 0x7F;
  static constexpr std::uint8_t tried_flag = 0x80;
  // attempt_state of a received file.
  static constexpr std::uint8_t received_upload = 1;
  static constexpr std::uint8_t received_download_bit = 2;  // 1 | 2 = 3 for a download

  static constexpr std::uint8_t download_request = 1;  // download_flag
};
static_assert(sizeof(MessageHeader::magic) == MessageHeader::magic_size + 1);
static_assert(sizeof(MessageHeader::fax_kind) == MessageHeader::message_kind_size + 1);
static_assert(MessageHeader::send_after_offset ==
              MessageHeader::magic_offset + MessageHeader::magic_size);
static_assert(MessageHeader::phone_number_offset ==
              MessageHeader::send_after_offset + MessageHeader::date_time_size);
static_assert(MessageHeader::message_kind_offset ==
              MessageHeader::phone_number_offset + MessageHeader::phone_number_size);
static_assert(MessageHeader::attempt_state_offset ==
              MessageHeader::message_kind_offset + MessageHeader::message_kind_size);
static_assert(MessageHeader::received_at_offset == MessageHeader::attempt_state_offset + 1);
static_assert(MessageHeader::received_at_offset + MessageHeader::date_time_size == 41);
static_assert(MessageHeader::request_user_offset ==
              MessageHeader::request_name_offset + MessageHeader::request_name_size);
static_assert(MessageHeader::request_user_offset + MessageHeader::request_user_size == 162);
static_assert(MessageHeader::due_read_size == MessageHeader::attempt_state_offset + 1);
static_assert(MessageHeader::dial_read_size == MessageHeader::profile_selector_offset + 1);
static_assert(MessageHeader::download_read_size >=
              MessageHeader::log_label_offset + MessageHeader::log_label_size);
static_assert(MessageHeader::stamp_size >=
              MessageHeader::received_at_offset + MessageHeader::date_time_size);

// The dial fields of a header, as read_dial_fields hands them over.
struct DialFields {
  // The number without its trailing blanks.
  char phone_number[MessageHeader::phone_number_size + 1];
  // The kind as stored, all six bytes (compared over all six).
  std::uint8_t message_kind[MessageHeader::message_kind_size];
  std::int8_t profile_selector;
  std::int16_t is_fax;  // the kind is exactly "FAX   "
};

// A download request as read_download_request hands it over.
struct DownloadRequest {
  // request_user (8 bytes) + request_name (50 bytes), trailing blanks removed.
  static constexpr std::size_t text_capacity =
      MessageHeader::request_user_size + MessageHeader::request_name_size + 1;
  static constexpr std::size_t label_capacity = MessageHeader::log_label_size + 1;
  char request_text[text_capacity];
  char log_label[label_capacity];
};
static_assert(DownloadRequest::text_capacity == 59);

// Little-endian access to header bytes.
inline std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void write_le32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t(value);
  p[1] = std::uint8_t(value >> 8);
  p[2] = std::uint8_t(value >> 16);
  p[3] = std::uint8_t(value >> 24);
}

// The rules of the header that need no file, so that they can be tested alone.
// attempt_state after one more failed call: one attempt fewer (never below 0),
// the tried flag set.
std::uint8_t spent_attempt_state(std::uint8_t attempt_state);
// Whether the 37 bytes at the start of a queued file make it due now. mode 1 is
// the new-files scan, which leaves files that already failed to the full scan
// (mode 0).
std::int16_t header_is_due(const std::uint8_t* header, std::int16_t mode, DosDateTime now);
// Whether the first six bytes are the message magic.
std::int16_t has_message_magic(const std::uint8_t* header);

}  // namespace qrv::engine
