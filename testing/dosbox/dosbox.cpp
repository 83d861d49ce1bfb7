/*
 * Collects a batch file, settings and host files for one DOS case, runs dosbox on them as a child
 * process and reads the results back from the folder used as drive C:. Calls before run() only
 * queue lines in batch_, change config_ or put files in drive_c_; run() writes CASE.BAT and
 * dosbox.conf from them and starts the child. Exit codes and screens come back as files on C:,
 * found by a lookup that ignores case. Nothing clears the queue, so a second run() repeats the
 * same lines on the same drive.
 */
#include "testing/dosbox/dosbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qrv::testing {
namespace {

// The cast matters: toupper is undefined for negative values, which a plain char above 127 can
// have.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Flushing here brings out a failed write, such as a full disk; the stream's destructor would
  // swallow it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The defaults: a VGA PC with 16 MB, as fast as the host allows, nothing that
// needs a device of the host (sound, MIDI, joystick), COM ports left unused.
std::map<std::string, std::map<std::string, std::string>> default_config() {
  return {
      {"sdl", {{"output", "surface"}, {"usescancodes", "false"}}},
      {"dosbox", {{"machine", "svga_s3"}, {"memsize", "16"}}},
      {"render", {{"frameskip", "0"}, {"aspect", "false"}}},
      {"cpu", {{"core", "normal"}, {"cputype", "auto"}, {"cycles", "max"}}},
      {"mixer", {{"nosound", "true"}}},
      {"midi", {{"mpu401", "none"}, {"mididevice", "none"}}},
      {"sblaster", {{"sbtype", "none"}}},
      {"gus", {{"gus", "false"}}},
      {"speaker", {{"pcspeaker", "false"}, {"tandy", "off"}, {"disney", "false"}}},
      {"joystick", {{"joysticktype", "none"}}},
      {"serial",
       {{"serial1", "disabled"},
        {"serial2", "disabled"},
        {"serial3", "disabled"},
        {"serial4", "disabled"}}},
      {"dos", {{"xms", "true"}, {"ems", "false"}, {"umb", "true"}, {"keyboardlayout", "none"}}},
      {"ipx", {{"ipx", "false"}}},
  };
}

}  // namespace

std::filesystem::path dos_executable(const std::string& name) {
  return std::filesystem::path(QRV_DOS_BIN_DIR) / name;
}

// Reads cells without a bounds check, so valid() must hold first.
std::string TextScreen::row_text(int row) const {
  std::string s;
  for (int c = 0; c < columns; ++c) s += character(c, row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string TextScreen::text() const {
  std::string s;
  for (int r = 0; r < rows; ++r) s += row_text(r) + "\n";
  return s;
}

DosBox::DosBox() : config_(default_config()) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the string must be
  // writable, and folder_ is taken from it only afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrv-dosbox.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  folder_ = pattern;
  drive_c_ = folder_ / "c";
  std::filesystem::create_directory(drive_c_);
  std::filesystem::create_directory(folder_ / "home");
}

// Unset, empty and "0" all mean that the folder is deleted.
DosBox::~DosBox() {
  const char* keep = std::getenv("QRV_KEEP_DOSBOX");
  if (keep && *keep && std::string(keep) != "0") {
    std::fprintf(stderr, "DOSBox run kept in %s\n", folder_.c_str());
    return;
  }
  // The error_code overload keeps a failed deletion from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void DosBox::copy_in(const std::filesystem::path& host_file, const std::string& dos_name) {
  const std::string name = upper(dos_name.empty() ? host_file.filename().string() : dos_name);
  std::filesystem::copy_file(host_file, drive_c_ / name,
                             std::filesystem::copy_options::overwrite_existing);
}

void DosBox::write_file(const std::string& dos_name, std::string_view bytes) {
  write_whole(drive_c_ / upper(dos_name), bytes);
}

std::filesystem::path DosBox::find_file(const std::string& dos_name) const {
  const std::string wanted = upper(dos_name);
  // The host's file system may tell "out.txt" from "OUT.TXT", so both sides are compared in upper
  // case.
  for (const auto& entry : std::filesystem::directory_iterator(drive_c_))
    if (upper(entry.path().filename().string()) == wanted) return entry.path();
  return {};
}

bool DosBox::has_file(const std::string& dos_name) const {
  return !find_file(dos_name).empty();
}

std::string DosBox::read_file(const std::string& dos_name) const {
  const std::filesystem::path path = find_file(dos_name);
  // A missing file and an empty one both give an empty string; has_file() tells them apart.
  return path.empty() ? std::string() : read_whole(path);
}

void DosBox::set(const std::string& section, const std::string& key, const std::string& value) {
  // An unknown section or key is added. The setting reaches dosbox only when the next run() writes
  // the configuration.
  config_[section][key] = value;
}

void DosBox::command(const std::string& line) {
  batch_.push_back(line);
}

std::size_t DosBox::run_program(const std::string& line) {
  // The index counts only run_program() calls, not batch lines, so it matches the position in
  // exit_codes even with command() lines in between.
  const std::size_t index = programs_++;
  batch_.push_back(line);
  const std::string file = "RC" + std::to_string(index) + ".TXT";
  // These lines must directly follow the program's own, before another program replaces its
  // errorlevel. The test is true for any code of at least N, so code 3 writes 1, 2 and 3.
  for (int n = 1; n <= 255; ++n)
    batch_.push_back("if errorlevel " + std::to_string(n) + " echo " + std::to_string(n) + " >> " +
                     file);
  return index;
}

void DosBox::capture_screen(const std::string& dos_name) {
  if (!screen_helper_copied_) {
    copy_in(dos_executable("SCREEN.EXE"));
    screen_helper_copied_ = true;
  }
  batch_.push_back("SCREEN.EXE " + upper(dos_name));
}

TextScreen DosBox::screen(const std::string& dos_name) const {
  const std::string bytes = read_file(dos_name);
  TextScreen s;
  // A missing or cut-off file gives a screen with 0 columns, for which valid() is false.
  if (bytes.size() < 4) return s;
  const auto byte = [&](std::size_t i) { return std::uint8_t(bytes[i]); };
  // Sizes are stored low byte first: bytes 0x50 0x00 give 80 columns. The cell count is not
  // checked here; for 80 by 25, valid() expects 4000 bytes.
  s.columns = std::uint16_t(byte(0) | byte(1) << 8);
  s.rows = std::uint16_t(byte(2) | byte(3) << 8);
  s.cells.assign(bytes.begin() + 4, bytes.end());
  return s;
}

DosBoxResult DosBox::run(std::chrono::seconds time_limit) {
  // The batch appends to these files, and a program that is never reached leaves its file alone.
  // Codes from an earlier run would otherwise be taken for new ones.
  for (std::size_t i = 0; i < programs_; ++i) {
    const std::filesystem::path old = find_file("RC" + std::to_string(i) + ".TXT");
    if (!old.empty()) std::filesystem::remove(old);
  }
  // The screen starts clear, without DOSBox's greeting.
  std::string batch = "@echo off\r\ncls\r\n";
  for (const std::string& line : batch_) batch += line + "\r\n";
  batch += "exit\r\n";
  write_whole(drive_c_ / "CASE.BAT", batch);

  std::ostringstream conf;
  for (const auto& [section, settings] : config_) {
    conf << "[" << section << "]\n";
    for (const auto& [key, value] : settings) conf << key << "=" << value << "\n";
  }
  conf << "[autoexec]\nmount c \"" << drive_c_.string() << "\"\nc:\nCASE.BAT\n";
  const std::filesystem::path conf_path = folder_ / "dosbox.conf";
  write_whole(conf_path, conf.str());

  // The environment: the test's, with SDL's dummy drivers and HOME here.
  std::vector<std::string> env_strings;
  // Inherited values are dropped, not just followed by new ones, since with duplicates it is
  // unclear which entry a program would see.
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("SDL_VIDEODRIVER=") || v.starts_with("SDL_AUDIODRIVER=") ||
        v.starts_with("HOME="))
      continue;
    env_strings.emplace_back(v);
  }
  env_strings.push_back("SDL_VIDEODRIVER=dummy");
  env_strings.push_back("SDL_AUDIODRIVER=dummy");
  env_strings.push_back("HOME=" + (folder_ / "home").string());
  std::vector<char*> envp;
  // The pointers go into the strings' own buffers, so they are taken only once env_strings is
  // complete; a later push_back could move the strings.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // coreutils' timeout ends DOSBox at the limit (and kills it 5 s later if it
  // does not end); its status 124 says the limit was reached.
  std::string limit = std::to_string(time_limit.count());
  std::string kill_after = "5";
  std::string conf_arg = conf_path.string();
  std::vector<std::string> args = {"timeout", "-k", kill_after, limit, "dosbox", "-conf", conf_arg};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::filesystem::path log_path = folder_ / "dosbox.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The actions run in order, so descriptor 1 is already the log when stderr is joined to it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  DosBoxResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. This catches a timeout program that cannot
  // start; a missing dosbox shows later as timeout's own nonzero status. exit_codes stays empty
  // here.
  if (spawned != 0) {
    result.dosbox_failed = true;
    result.log = "cannot start timeout/dosbox: " + std::string(std::strerror(spawned));
    return result;
  }
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait, which is then repeated. The usage covers timeout and the
  // descendants it waited for, and so includes dosbox.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // When the kill after 5 s was needed, the status is 137 (128 + 9) instead of 124. Both count as
  // a timeout and not as a dosbox failure.
  result.timed_out = code == 124 || code == 128 + 9;
  result.dosbox_failed = !result.timed_out && code != 0;
  result.log = read_whole(log_path);

  // This also runs after a timeout, so programs that finished before the limit still report their
  // codes.
  for (std::size_t i = 0; i < programs_; ++i) {
    const std::string file = "RC" + std::to_string(i) + ".TXT";
    if (!has_file(file)) {
      result.exit_codes.push_back(-1);
      continue;
    }
    // The numbers 1, 2, 3 give 3, and an empty file leaves 0.
    int highest = 0;
    std::istringstream numbers(read_file(file));
    for (int n; numbers >> n;) highest = std::max(highest, n);
    result.exit_codes.push_back(highest);
  }
  return result;
}

}  // namespace qrv::testing
