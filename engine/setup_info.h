// The station's configuration, as read_setup takes it from the `setup` file.
//
// The setup file is written by a separate setup tool; the stations only read
// it, once, at start. Its fields are fixed-width decimal or text fields; the
// offsets below are from the start of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv::engine {

// Layout of the `setup` file. Bytes not named here are read by no program.
struct SetupFile {
  static constexpr std::size_t read_size = 512;
  static constexpr std::size_t port_offset = 0;
  static constexpr std::size_t port_size = 2;
  static constexpr std::size_t rate_offset = 2;
  static constexpr std::size_t rate_size = 6;
  static constexpr std::size_t dial_prefix_offset = 16;
  static constexpr std::size_t dial_prefix_size = 10;
  static constexpr std::size_t ring_count_offset = 26;  // read by the resident station only
  static constexpr std::size_t ring_count_size = 2;
  static constexpr std::size_t init_offset = 28;
  static constexpr std::size_t init_size = 50;
  // Each program has its own options string.
  static constexpr std::size_t resident_options_offset = 78;
  static constexpr std::size_t windowed_options_offset = 88;
  static constexpr std::size_t options_size = 40;
  static constexpr std::size_t answer_offset = 156;
  static constexpr std::size_t answer_size = 7;
  static constexpr std::size_t profile_offset = 163;
  static constexpr std::size_t profile_size = 15;
  static constexpr std::size_t profile_count = 4;
  // The last byte any program reads, plus one.
  static constexpr std::size_t used_size = profile_offset + profile_count * profile_size;
};
static_assert(SetupFile::rate_offset == SetupFile::port_offset + SetupFile::port_size);
static_assert(SetupFile::init_offset == SetupFile::ring_count_offset + SetupFile::ring_count_size);
static_assert(SetupFile::resident_options_offset == SetupFile::init_offset + SetupFile::init_size);
static_assert(SetupFile::profile_offset == SetupFile::answer_offset + SetupFile::answer_size);
static_assert(SetupFile::used_size == 223);
static_assert(SetupFile::windowed_options_offset + SetupFile::options_size <= 128);
static_assert(SetupFile::used_size <= SetupFile::read_size);

struct SetupInfo {
  // "AT " + initialisation text (50 at most) + CR + NUL.
  static constexpr std::size_t init_command_capacity = 64;
  // The dial prefix field is 10 characters wide and a user who fills it means
  // all of it to be dialled, so the prefix keeps the whole field rather than
  // being cut to 7 characters.
  static constexpr std::size_t dial_prefix_capacity = SetupFile::dial_prefix_size + 1;
  // "AT" + answer text (7 at most) + CR + NUL: the command keeps the whole
  // answer field for the same reason.
  static constexpr std::size_t answer_command_capacity = 2 + SetupFile::answer_size + 1 + 1;
  static constexpr std::size_t profile_command_capacity = 16;

  std::int16_t port_number = 0;  // 1..4: Com1..Com4
  std::int32_t bit_rate = 0;     // 300, 1200, 2400, 4800, 9600, 19200 or 38400
  char init_command[init_command_capacity] = {};
  char dial_prefix[dial_prefix_capacity] = {};
  char answer_command[answer_command_capacity] = {};
  // Without the leading "AT".
  char profile_command[SetupFile::profile_count][profile_command_capacity] = {};
  std::int16_t ring_count = 1;
  std::int16_t long_pause = 0;       // -n
  std::int16_t no_flow_control = 0;  // -b
  std::int16_t fax_class = 0;        // 0, or 1..3 from -f1..-f3
  std::int16_t trace_option = 0;     // -d
};
static_assert(SetupInfo::init_command_capacity >= 3 + SetupFile::init_size + 1 + 1);
static_assert(SetupInfo::profile_command_capacity == SetupFile::profile_size + 1);

}  // namespace qrv::engine
