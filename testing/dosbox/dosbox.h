// DOSBox as the real DOS of the tests.
//
// A DosBox is one run of Debian's dosbox (0.74) without a window or sound
// (SDL's dummy drivers), with drive C: on a fresh temporary folder. A test
// puts files on C:, adds the lines of the case's batch file (programs whose
// exit codes it wants, screen captures), runs it, and reads back what the
// programs left on C:. The run has a time limit, so a DOS program that hangs
// fails its test instead of hanging the test run.
//
// How DOSBox 0.74's shell is driven here, and why:
//   - The batch file ends with "exit": without it DOSBox waits at its prompt
//     for ever.
//   - The shell has no FOR and no arithmetic, so an exit code is captured by
//     one line "if errorlevel N echo N >> RCk.TXT" for each N from 1 to 255:
//     the file ends up holding the numbers 1 to the code. The shell opens an
//     if line's redirection even when the condition is false; appending keeps
//     that harmless, and the file exists (empty for code 0) once the program
//     has run.
//   - DOSBox writes a settings file into $HOME/.dosbox; HOME is the run's own
//     folder, so nothing of the user's is read or written.
//
// Emulated time runs at real time: a DOS program that waits for BIOS ticks
// waits as long as on a PC. cycles=max runs the processor as fast as the host
// allows between ticks.
//
// Set QRV_KEEP_DOSBOX=1 to keep the run's folder (its path is printed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::testing {

// A DOS executable of the DOS build (bin/ of build/dos), by its DOS name.
std::filesystem::path dos_executable(const std::string& name);

// The text screen as SCREEN.EXE wrote it.
struct TextScreen {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  std::vector<std::uint8_t> cells;  // character, attribute, row by row

  bool valid() const { return columns > 0 && cells.size() == std::size_t(2) * columns * rows; }
  char character(int column, int row) const { return char(cells[2 * (row * columns + column)]); }
  std::uint8_t attribute(int column, int row) const {
    return cells[2 * (row * columns + column) + 1];
  }
  // The characters of a row, trailing blanks removed.
  std::string row_text(int row) const;
  // All rows, each followed by a newline (for failure messages).
  std::string text() const;
};

struct DosBoxResult {
  bool timed_out = false;
  bool dosbox_failed = false;  // dosbox could not start or ended with an error status
  // Exit code of each captured program, in the order of DosBox::run_program;
  // -1 for a program whose code was not captured (the case stopped before it).
  std::vector<int> exit_codes;
  double wall_seconds = 0;
  double cpu_seconds = 0;  // user + system time of DOSBox
  std::string log;         // what dosbox printed, for failure messages
};

class DosBox {
 public:
  DosBox();
  ~DosBox();
  DosBox(const DosBox&) = delete;
  DosBox& operator=(const DosBox&) = delete;

  // The host folder that is drive C:.
  const std::filesystem::path& drive_c() const { return drive_c_; }
  // Copies a host file onto C: (under its own name in upper case, or `dos_name`).
  void copy_in(const std::filesystem::path& host_file, const std::string& dos_name = {});
  void write_file(const std::string& dos_name, std::string_view bytes);
  // A file on C: as DOS left it (the name in any case); empty when it is not there.
  bool has_file(const std::string& dos_name) const;
  std::string read_file(const std::string& dos_name) const;

  // A setting of dosbox.conf, replacing the default (for example "serial",
  // "serial1", "nullmodem server:127.0.0.1 port:5000").
  void set(const std::string& section, const std::string& key, const std::string& value);

  // Lines of the case's batch file, run in order.
  void command(const std::string& line);
  // A program line whose exit code the result gives; returns its index in
  // DosBoxResult::exit_codes.
  std::size_t run_program(const std::string& line);
  // The text screen at this point of the case, into the file `dos_name` on C:
  // (read it with screen()).
  void capture_screen(const std::string& dos_name);
  TextScreen screen(const std::string& dos_name) const;

  // Runs the case; the folder and its files stay for reading until the
  // DosBox is destroyed.
  DosBoxResult run(std::chrono::seconds time_limit = std::chrono::seconds(60));

 private:
  std::filesystem::path find_file(const std::string& dos_name) const;

  std::filesystem::path folder_;
  std::filesystem::path drive_c_;
  std::map<std::string, std::map<std::string, std::string>> config_;
  std::vector<std::string> batch_;
  std::size_t programs_ = 0;
  bool screen_helper_copied_ = false;
};

}  // namespace qrv::testing
