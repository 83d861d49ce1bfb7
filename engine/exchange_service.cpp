// The answering side's command service: an upload is received into the next
// incoming file, a download request is checked and served from the mailbox
// directory.
//
// answer_call hands the caller's command line over here once it has named its
// command. Every refusal is one reply line to the caller, after which
// answer_call hangs up without waiting for it. A served file is only read,
// never changed.
#include "engine/engine.h"
#include "engine/format.h"

namespace qrv::engine {

namespace {

constexpr char reply_error[] = "err:err:err\n# ";
constexpr char reply_no_access[] = "noa:noa:noa:\n# ";
constexpr char reply_not_found[] = "fnf:fnf:fnf\n# ";
constexpr char reply_not_message[] = "ncp:ncp:ncp\n# ";
constexpr char reply_ready[] = "rdy:rdy:rdy\n# ";
constexpr char reply_upload_ready[] = "\nrdy:rdy.\n! ";

constexpr std::int16_t upload_start_ticks = 18;

// The request text: "dnl " (0..3), the user (4..11), the name (12 on).
constexpr std::size_t request_user_offset = 4;
constexpr std::size_t request_name_offset = 12;
static_assert(request_name_offset == request_user_offset + MessageHeader::request_user_size);

constexpr std::size_t counter_digits = 4;
constexpr std::int16_t counter_max = 9999;
// The counter names I0000 once, then cycles through I0001..I9999. This many
// candidates cover every name it can give.
constexpr std::int16_t incoming_candidates_max = counter_max + 1;

std::size_t text_length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

bool contains(const char* text, const char* part) {
  return Engine::reply_contains(text, part);
}

// A refusal: its reply to the caller, reported to the platform as well.
std::int16_t refuse(Engine& engine, const char* reply) {
  engine.com_send(reply);
  engine.report_work({.step = WorkReport::Step::refused, .text = reply});
  return -1;
}

// Whether a file of that path can be opened, that is, the name is taken.
bool file_exists(Engine& engine, const char* path) {
  const std::int16_t handle = engine.file_open_read(path);
  if (engine.file_error != 0) return false;
  engine.file_close(handle);
  return true;
}

// base_dir + "I" + the value in four digits into out. 0, or -1 when it does
// not fit.
std::int16_t incoming_path(Engine& engine, char* out, std::int16_t value) {
  char name[1 + counter_digits + 1];
  format_text(name, sizeof name, "I%.4d", int(value));
  return engine.data_path(out, name);
}

}  // namespace

std::int16_t Engine::counter_value(const char* text) {
  // The counter is written as four digits, but a person or another program
  // may leave it as "42" with a line end, or with blanks around: its leading
  // digits count, behind any blanks. Without any (letters, a sign, an empty
  // file left by a full disk) the count starts again at 0000.
  const char* p = text;
  while (*p == ' ') ++p;
  std::int16_t value = 0;
  for (std::size_t i = 0; i < counter_digits && *p >= '0' && *p <= '9'; ++i, ++p) {
    value = std::int16_t(value * 10 + (*p - '0'));
  }
  return value;
}

std::int16_t Engine::next_counter_value(std::int16_t value) {
  return value >= counter_max ? 1 : std::int16_t(value + 1);
}

void Engine::remove_partial_file() {
  // A station that is not told of a leftover loses nothing by it: the
  // interrupted message is still with its sender, which sends it again.
  if (data_path(partial_path, partial_file_name) == 0) file_delete(partial_path);
}

std::int16_t Engine::serve_upload(std::int16_t window) {
  com_send(reply_upload_ready);
  delay_ticks(upload_start_ticks);
  return receive_file_blocks(next_incoming_name(), window, 0);
}

const char* Engine::next_incoming_name() {
  if (data_path(counter_path, "CNTI") != 0) {
    con_write("Couldn't open ");
    con_line("CNTI");
    return nullptr;
  }
  std::int16_t handle = file_open(counter_path);
  if (file_error != 0) {
    handle = file_create(counter_path, 0);
    if (file_error == 0) {
      file_write(handle, "0000", counter_digits);
      file_commit(handle);
      file_close(handle);
    }
  } else {
    file_close(handle);
  }

  handle = file_open(counter_path);
  if (file_error != 0) {
    con_write("Couldn't open ");
    con_line(counter_path);
    return nullptr;
  }
  char counter_text[counter_digits + 1];
  mem_fill(counter_text, 0, sizeof counter_text);
  const std::int16_t got = file_read(handle, counter_text, counter_digits);
  if (file_error != 0 || got < 0) mem_fill(counter_text, 0, sizeof counter_text);

  // The first candidate is the counter's value; every later one is the next
  // number of its cycle. A name still taken by an incoming file that nobody
  // collected yet is passed over: receiving over it would lose that message.
  std::int16_t value = counter_value(counter_text);
  bool found = false;
  for (std::int16_t tries = 0; tries < incoming_candidates_max; ++tries) {
    if (tries > 0) value = next_counter_value(value);
    if (incoming_path(*this, incoming_name, value) != 0) break;
    if (!file_exists(*this, incoming_name)) {
      found = true;
      break;
    }
  }
  if (!found) {
    // Every name is taken (or none fits base_dir): the receive fails at once
    // as a create failure and the counter stays as it was.
    file_close(handle);
    incoming_name[0] = '\0';
    return nullptr;
  }

  // The counter reaches the disk before the name is used, so that a crash
  // during the reception never hands the same number out again. The number
  // is taken before any data come, whether or not the file then arrives
  // whole: a reception that fails or is cut short leaves a gap in the
  // numbering, never a name given twice, and a counter that cannot be read
  // or advanced shows before the caller has sent anything. The file takes
  // the name only once it is whole (receive_file_blocks).
  char next_digits[counter_digits + 1];
  format_text(next_digits, sizeof next_digits, "%.4d", int(next_counter_value(value)));
  file_seek(handle, 0, 0);
  file_write(handle, next_digits, counter_digits);
  file_commit(handle);
  file_close(handle);
  return incoming_name;
}

std::uint16_t Engine::parse_check_value(const char* text, Variant variant) {
  const char* p = text;
  if (variant == Variant::windowed) {
    while (*p == ' ' || *p == '\t') ++p;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  // The windowed program keeps the low 16 bits of the number; the resident one
  // takes a number above 65535 as 0.
  std::uint32_t value = 0;
  bool too_large = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + std::uint32_t(*p - '0');
    if (value > 0xFFFF) {
      too_large = true;
      value &= 0xFFFF;
    }
  }
  if (variant == Variant::resident && too_large) return 0;
  if (negative) value = (0x10000 - value) & 0xFFFF;
  return std::uint16_t(value);
}

std::int16_t Engine::serve_download(char* text, std::int16_t window) {
  const std::int16_t bar = find_char('|', text);
  if (bar == 0) return refuse(*this, reply_error);
  text[bar - 1] = '\0';
  const std::uint16_t check = parse_check_value(text + bar, variant_);
  const std::size_t length = text_length(text);
  if (block_check(text, std::uint16_t(length)) != check) return refuse(*this, reply_error);
  // The user is exactly 8 bytes; a request that ends before them gives zero
  // bytes in their place, which no line of the user file matches.
  char user[MessageHeader::request_user_size];
  mem_fill(user, 0, sizeof user);
  for (std::size_t i = 0; i < sizeof user && request_user_offset + i < length; ++i) {
    user[i] = text[request_user_offset + i];
  }
  if (user_allowed(user) != 0) {
    return serve_file(length > request_name_offset ? text + request_name_offset : "", window);
  }
  return refuse(*this, reply_no_access);
}

std::int16_t Engine::read_line(char* buffer, std::int16_t size, std::int16_t handle) {
  mem_fill(buffer, 0, std::uint16_t(size));
  std::int16_t n = 0;
  while (n < size - 1) {
    char c = 0;
    const std::int16_t got = file_read(handle, &c, 1);
    if (file_error != 0 || got != 1) return -1;
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return 0;
}

std::int16_t Engine::user_allowed(const char* user) {
  char path[path_capacity];
  if (data_path(path, "user") != 0) return 0;
  const std::int16_t handle = file_open_read(path);
  if (file_error != 0) return 0;
  while (read_line(user_line, std::int16_t(user_line_capacity), handle) == 0) {
    if (user_line[0] == '*') continue;
    if (equal_ignoring_case(user_line, user, MessageHeader::request_user_size)) {
      file_close(handle);
      return 1;
    }
  }
  file_close(handle);
  return 0;
}

bool Engine::mailbox_name_safe(const char* name) {
  if (contains(name, "..")) return false;
  // A leading separator would name the root of the drive and a colon a drive
  // of its own: either leaves the mailbox directory.
  if (name[0] == '\\' || name[0] == '/') return false;
  if (find_char(':', name) != 0) return false;
  return true;
}

std::int16_t Engine::serve_file(const char* name, std::int16_t window) {
  if (!mailbox_name_safe(name)) return refuse(*this, reply_not_found);
  char relative[path_capacity];
  std::size_t n = 0;
  for (const char* p = "mailbox\\"; *p != '\0'; ++p) relative[n++] = *p;
  for (const char* p = name; *p != '\0'; ++p) {
    if (n + 1 >= sizeof relative) return refuse(*this, reply_not_found);
    relative[n++] = *p;
  }
  relative[n] = '\0';
  if (data_path(served_path, relative) != 0) return refuse(*this, reply_not_found);
  // The file layer keeps every path inside the station's directory, symbolic
  // links included; what it refuses is simply not there for the caller.
  const std::int16_t handle = file_open_read(served_path);
  if (file_error != 0) return refuse(*this, reply_not_found);
  std::uint8_t magic[MessageHeader::magic_size];
  mem_fill(magic, 0, sizeof magic);
  file_read(handle, magic, sizeof magic);
  file_close(handle);
  if (has_message_magic(magic) == 0) return refuse(*this, reply_not_message);
  com_send(reply_ready);
  return send_file_blocks(served_path, window);
}

}  // namespace qrv::engine
