// Message files as qrv-msg makes and decodes them.
//
// A file made here is a header of header_size bytes followed by the content.
// The fields the stations read are filled as the user asked; of the bytes the
// stations do not interpret, qrv-msg uses a few to record the content's
// length (the block protocol pads a received file to whole 128-byte records,
// so the length cannot be taken from the file's size after a transfer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/message_header.h"

namespace qrv::tools {

struct ToolHeader {
  static constexpr std::size_t header_size = 256;
  // The last field the stations read ends here (the log label); a message
  // file shorter than this has lost part of its header.
  static constexpr std::size_t read_fields_end =
      engine::MessageHeader::log_label_offset + engine::MessageHeader::log_label_size;
  // Bytes 41..103 belong to no field the stations read.
  static constexpr std::size_t content_size_offset = 41;  // 32 bits, low byte first
  static constexpr std::size_t tag_offset = 45;
  static constexpr char tag[] = "QMSG";
  static constexpr std::size_t tag_size = 4;
};
static_assert(ToolHeader::content_size_offset ==
              engine::MessageHeader::received_at_offset + engine::MessageHeader::date_time_size);
static_assert(ToolHeader::tag_offset + ToolHeader::tag_size <=
              engine::MessageHeader::request_name_offset);
static_assert(ToolHeader::header_size >= ToolHeader::read_fields_end);

// What a queued file (or a mailbox file) is to say.
struct QueuedMessage {
  std::string number;                  // phone number, at most 20 characters
  std::string kind = "DATA";           // message_kind; "FAX" makes a fax call
  int attempts = 3;                    // 1..127
  engine::DosDateTime send_after = 0;  // 0: at once
  int profile_selector = 0;            // 0 none, 1..3
  std::string log_label;               // uploads: at most 12 characters
  bool download = false;
  std::string user;         // downloads: at most 8 characters
  std::string wanted_name;  // downloads: at most 50 characters
};

// The kinds of message a station tells apart: "FAX" makes a fax call, "DATA"
// a data call. `given` in any case; "" with the stored spelling in `kind`, else
// the reason.
std::string parse_message_kind(std::string_view given, std::string& kind);

// "" when every field fits, else the reason in one line.
std::string check_queued_message(const QueuedMessage& message);

// The header of a file with `content_size` bytes of content. `message` must have
// passed check_queued_message.
std::string build_message_header(const QueuedMessage& message, std::uint32_t content_size);

// A header for a file put into the mailbox: a message file with no number,
// no attempts and the given label, so that a station serves it.
std::string build_mailbox_header(std::string_view label, std::uint32_t content_size);

// The length recorded by qrv-msg in a header, when the header carries its tag
// and the file is long enough to hold that much content.
bool recorded_content_size(std::string_view file, std::uint32_t& size);

// What is wrong with the length of a message file of `file_size` bytes whose
// first bytes (the whole header, where the file has it) are `start`, or ""
// when nothing is: a file that ends inside the header, or one made by qrv-msg
// whose content is shorter than its header records. Stations still send such
// a file; what is missing is lost.
std::string message_file_damage(std::string_view start, std::size_t file_size);

// What the header of a message file holds, read as the stations read it (what
// is missing of a short file reads as zero).
struct MessageFields {
  std::size_t file_size = 0;
  bool message = false;                // begins with the magic
  std::string magic;                   // the first bytes as they are
  engine::DosDateTime send_after = 0;  // 0: at once
  std::string phone_number;            // as stored, blank-padded
  std::string message_kind;            // as stored, blank-padded
  bool fax = false;
  std::uint8_t attempt_state = 0;
  engine::DosDateTime received_at = 0;  // 0: not received (a queued file)
  std::uint8_t download_flag = 0;
  bool download = false;
  std::string request_user;  // as stored
  std::string request_name;  // as stored
  int profile_selector = 0;
  std::string log_label;  // as stored
  // The content behind the header: its length as qrv-msg recorded it, or
  // what the file holds when no length is recorded.
  bool content_recorded = false;
  std::size_t content_size = 0;
  std::size_t padding = 0;  // bytes behind a recorded content
  std::string damage;       // message_file_damage
};
// `file` is the whole file, or its first bytes (at least the header) when
// `file_size` says more.
MessageFields decode_message_file(std::string_view file, std::size_t file_size);

// How a station marked a file it received, from its attempt_state:
// "upload" (a caller's upload), "download" (the answer to this station's
// download request), or "" for a mark no station writes.
std::string reception_of(std::uint8_t attempt_state);

// The fields of a message file decoded, one per line, for `show`; a damaged
// file ends with a line that says what is wrong.
std::string describe_message_file(std::string_view name, std::string_view file);
// The same as one JSON object.
std::string message_file_json(std::string_view name, std::string_view file);

}  // namespace qrv::tools
