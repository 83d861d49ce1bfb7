// read_setup: the station's configuration from the `setup` file.
//
// The options string is read and checked first, then the fixed fields; the
// port number is checked before the bit rate, so a file with both wrong
// reports only the port. Every failure is one console message and the result
// 0; options taken before a wrong one stay set.
//
// A setup file shorter than the fields the stations read (223 bytes) is
// accepted: the missing bytes read as empty fields, so a short file fails only
// where an empty field is not allowed (the port number and the bit rate), with
// the message for that field.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// A text field of the file: its bytes up to the first NUL or the field's end,
// blanks at the end removed. out holds size + 1 bytes.
void take_field(const std::uint8_t* file, std::size_t offset, std::size_t size, char* out) {
  std::size_t n = 0;
  while (n < size && file[offset + n] != 0) {
    out[n] = char(file[offset + n]);
    ++n;
  }
  out[n] = '\0';
  Engine::trim_right(out);
}

void copy_text(char* out, const char* text) {
  while ((*out++ = *text++) != '\0') {
  }
}

bool is_known_rate(std::int32_t rate) {
  switch (rate) {
    case 300:
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 38400:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int16_t Engine::set_base_dir(const char* dir) {
  std::size_t n = 0;
  while (dir[n] != '\0') ++n;
  if (n >= base_dir_capacity) return -1;
  mem_copy(dir, base_dir, std::uint16_t(n + 1));
  return 0;
}

std::int16_t Engine::read_setup() {
  const bool windowed = variant_ == Variant::windowed;
  // The windowed station only reads the file; the resident one opens it for
  // reading and writing, so a write-protected file is refused there.
  const std::int16_t handle = windowed ? file_open_read("setup") : file_open("setup");
  if (file_error != 0) {
    con_line("Setup file not found, please run SETUP.EXE first");
    return 0;
  }

  // The options string; a NUL after its 40th byte ends it in any case.
  char options[SetupFile::options_size + 1];
  mem_fill(options, 0, sizeof options);
  file_seek(handle,
            std::int32_t(windowed ? SetupFile::windowed_options_offset
                                  : SetupFile::resident_options_offset),
            0);
  file_read(handle, options, SetupFile::options_size);

  SetupInfo& info = setup_info;
  info.long_pause = 0;
  info.no_flow_control = 0;
  info.fax_class = 0;
  info.trace_option = 0;
  bool answer_dpr = false;

  // Each '-' and the letter behind it. The next search starts at the letter
  // just taken, so "-ab" sets only a, and the digit of -f1 is taken without a
  // search.
  const char* p = options;
  for (;;) {
    const std::int16_t k = find_char('-', p);
    if (k == 0) break;
    p += k;
    const char c = *p;
    switch (lower_case(c)) {
      case 'a':
        answer_dpr = true;
        break;
      case 'b':
        info.no_flow_control = 1;
        break;
      case 'd':
        info.trace_option = 1;
        break;
      case 'n':
        info.long_pause = 1;
        break;
      case 'w':
        break;
      case 'f':
        if (windowed) {
          const char d = p[1];
          if (d >= '1' && d <= '3') {
            info.fax_class = std::int16_t(d - '0');
            break;
          }
          con_printf("\nWrong option -f%c\n", d);
          file_close(handle);
          return 0;
        }
        // The resident station knows no -f.
        [[fallthrough]];
      default:
        con_printf("\nWrong option -%c\n", c);
        file_close(handle);
        return 0;
    }
  }

  if (windowed) base_dir[0] = '\0';

  std::uint8_t file[SetupFile::read_size];
  mem_fill(file, 0, sizeof file);
  file_seek(handle, 0, 0);
  file_read(handle, file, SetupFile::read_size);
  file_close(handle);

  char field[SetupFile::init_size + 1];

  take_field(file, SetupFile::port_offset, SetupFile::port_size, field);
  parse_number(field, info.port_number);
  take_field(file, SetupFile::rate_offset, SetupFile::rate_size, field);
  parse_number(field, info.bit_rate);

  // "AT " + the text, trailing blanks removed, CR, all upper case.
  take_field(file, SetupFile::init_offset, SetupFile::init_size, field);
  format_text(info.init_command, sizeof info.init_command, "AT %.50s", field);
  trim_right(info.init_command);
  {
    std::size_t n = 0;
    while (info.init_command[n] != '\0') {
      info.init_command[n] = upper_case(info.init_command[n]);
      ++n;
    }
    info.init_command[n] = '\r';
    info.init_command[n + 1] = '\0';
  }

  take_field(file, SetupFile::dial_prefix_offset, SetupFile::dial_prefix_size, info.dial_prefix);

  take_field(file, SetupFile::answer_offset, SetupFile::answer_size, field);
  if (field[0] == '\0') copy_text(field, "A");
  if (answer_dpr) copy_text(field, "DPR");
  format_text(info.answer_command, sizeof info.answer_command, "AT%s\r", field);

  for (std::size_t i = 0; i < SetupFile::profile_count; ++i) {
    take_field(file, SetupFile::profile_offset + i * SetupFile::profile_size,
               SetupFile::profile_size, info.profile_command[i]);
  }

  info.ring_count = 1;
  if (!windowed) {
    // Only the two bytes of the field count: a ring count field left blank
    // must not take its value from digits of the initialisation text behind
    // it.
    take_field(file, SetupFile::ring_count_offset, SetupFile::ring_count_size, field);
    std::int16_t rings = 0;
    parse_number(field, rings);
    info.ring_count = rings < 1 ? 1 : rings;
  }

  if (info.port_number < 1 || info.port_number > 4) {
    con_printf("Wrong port number.\n");
    return 0;
  }
  if (!is_known_rate(info.bit_rate)) {
    con_printf("Wrong baudrate.\n");
    return 0;
  }
  return 1;
}

}  // namespace qrv::engine
