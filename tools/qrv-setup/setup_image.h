// The `setup` file as the setup tool writes and shows it.
//
// SetupValues are the stored texts of the fields, as a user gives them and as
// the stations find them in a file (each up to its first NUL or the end of its
// field, not trimmed). build_setup_image lays them out in the 512-byte file
// and refuses what does not fit; read_as_station judges an image with the
// engine's own read_setup, so the tool accepts exactly what the stations
// accept and reports their own messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/setup_info.h"

namespace qrv::tools {

struct SetupValues {
  std::string port;
  std::string rate;
  std::string dial_prefix;
  std::string ring_count;  // read by the resident station only; empty means 1
  std::string init_text;
  std::string resident_options;
  std::string windowed_options;
  std::string answer_text;
  std::string profile[engine::SetupFile::profile_count];
};

// The stored texts of an image (which may be shorter than the file's 512
// bytes: the missing bytes read as empty fields).
SetupValues parse_setup_image(const std::vector<std::uint8_t>& image);

// The 512-byte image of `values`: "" when every value fits its field, else the
// reason (one line, naming the field). Text fields are NUL-padded; bytes no
// station reads are 0.
std::string build_setup_image(const SetupValues& values, std::vector<std::uint8_t>& image);

struct StationReading {
  std::int16_t result = 0;  // read_setup's: 1 accepted, 0 refused
  std::string console;      // what read_setup printed
  engine::SetupInfo info;
};

// read_setup of `variant` on the image as the file `setup`.
StationReading read_as_station(const std::vector<std::uint8_t>& image, engine::Variant variant);

// The fault text of a reading, without the line ends around it.
std::string fault_text(const StationReading& reading);

}  // namespace qrv::tools
