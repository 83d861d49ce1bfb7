// RESTEST.EXE CASE: the resident station's window, files and primitives on
// the real PC, in real DOS (DOSBox). The host side is resident_dosbox_test.cpp.
//
// Each case writes its report into a file named after it (lines of values
// that the host test compares, and a "FAIL ..." line for each check that did
// not hold here); the exit code is the number of failed checks.
//
//   FILL           fills the screen with a pattern of every character and
//                  attribute value and sets a cursor shape and position of
//                  its own, then ends: the foreground screen of WINDOW
//   WINDOW [RETRACE]  opens the pop-up window over the screen as it finds
//                  it, writes console text into it (wrapping and scrolling),
//                  writes the screen with the window into WINDOW.BIN (or
//                  WINDOWR.BIN), puts keys into the keyboard buffer, closes
//                  the window and reports the cursor and the keyboard buffer
//                  before and after; RETRACE uses the retrace-waiting access
//   FILES          the file primitives on C:\DATA (the host made the
//                  folder, with a folder O2 in it), with their DOS error codes
//   DIR            the current drive and directory (run from the root and
//                  from C:\DATA)
//   CASES          resident_cases.h, for comparison with the host build
//   ASSERT         fails an engine assertion: the place on the screen, exit
//                  code 255
//   MODEM          the engine's modem start-up in its resident form, on the
//                  UART driver and COM1 (DOSBox's nullmodem port to the
//                  virtual modem), with the station's SETUP file: the
//                  outcome, the speed lock and the console text in the
//                  report, the screen with the window in MODEM.BIN; the port
//                  is shut down and its vector put back before the end
#include <cstddef>
#include <cstdint>

#include "engine/assertion.h"
#include "engine/engine.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "resident/dos_files.h"
#include "resident/dos_platform.h"
#include "resident/hooks.h"
#include "resident/teletype.h"
#include "resident/uart.h"
#include "resident/video.h"
#include "resident/window.h"
#include "testing/dosbox/dos_side.h"
#include "testing/forwarding_platform.h"
#include "tests/resident/resident_cases.h"

using qrv::pc::Registers;

namespace {

qrv::pc::PcMachine machine;
qrv::testing::Report report;

Registers video_bios(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  machine.interrupt(0x10, r);
  return r;
}

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// --- FILL ---------------------------------------------------------------------

// The pattern the host test expects: cell i of the 80 x 25 screen holds
// character i mod 256 and attribute (i * 7 + 3) mod 256.
void case_fill() {
  for (std::uint16_t i = 0; i < 80 * 25; ++i)
    machine.write16(0xB800, std::uint16_t(2 * i),
                    std::uint16_t(std::uint8_t(i * 7 + 3) << 8 | std::uint8_t(i)));
  video_bios(0x0100, 0, 0x0407);     // cursor shape: scan lines 4 to 7
  video_bios(0x0200, 0, 0, 0x1411);  // cursor at row 20, column 17
}

// --- WINDOW -------------------------------------------------------------------

// The console text the host test expects in the window's text area: a short
// line, a line of 45 characters (its 39th goes to the next line), a CR that
// overwrites, a tab, and enough lines to scroll the text area.
const char* const console_text =
    "Modem reset.\n"
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI\n"
    "xxxx\rCR\n"
    "a\tb\n"
    "line 5\nline 6";

void case_window(bool retrace) {
  qrv::resident::Video video(machine);
  video.set_up();
  if (retrace) video.use_retrace_wait(true);
  qrv::resident::Teletype teletype(video);
  qrv::resident::PopupWindow window(teletype);

  const Registers before = video_bios(0x0300);
  window.con_begin();
  for (const char* p = console_text; *p; ++p) window.con_putc(std::uint8_t(*p));
  const Registers inside = video_bios(0x0300);
  report.check(qrv::testing::write_screen(machine, retrace ? "WINDOWR.BIN" : "WINDOW.BIN") == 0,
               "the screen with the window written");
  // Keys typed while the window shows (Space, ESC, 'x').
  static const std::uint16_t keys[] = {0x3920, 0x011B, 0x2D78};
  for (std::uint16_t key : keys) {
    Registers r;
    r.ax = 0x0500;
    r.cx = key;
    machine.interrupt(0x16, r);
  }
  Registers waiting;
  waiting.ax = 0x0100;
  machine.interrupt(0x16, waiting);
  window.con_end();
  const Registers after = video_bios(0x0300);
  Registers still_waiting;
  still_waiting.ax = 0x0100;
  machine.interrupt(0x16, still_waiting);

  report.line("retrace %d", video.state().retrace_wait ? 1 : 0);
  report.line("cursor before %04X %04X inside %04X after %04X %04X", before.cx, before.dx,
              inside.dx, after.cx, after.dx);
  report.check(!(waiting.flags & qrv::pc::flag_bits::zero), "keys were waiting before con_end");
  report.check(still_waiting.flags & qrv::pc::flag_bits::zero, "no key waits after con_end");
}

// --- FILES --------------------------------------------------------------------

qrv::resident::DosFiles files(machine);

std::int16_t create_with(const char* path, const char* text) {
  std::uint16_t error = 0;
  const std::int16_t handle = files.file_create(path, 0, error);
  std::uint16_t length = 0;
  while (text[length]) ++length;
  std::uint16_t write_error = 0, close_error = 0;
  files.file_write(handle, text, length, write_error);
  files.file_close(handle, close_error);
  return std::int16_t(error | write_error | close_error);
}

void case_files() {
  static std::uint8_t data[300];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = std::uint8_t(i * 3 + 1);
  std::uint16_t error = 0xAAAA;

  std::int16_t h = files.file_create("C:\\DATA\\O1", 0, error);
  report.line("create O1 error %u", error);
  std::int16_t n = files.file_write(h, data, sizeof data, error);
  report.line("write %d error %u", n, error);
  n = files.file_commit(h, error);
  report.line("commit %d error %u", n, error);
  n = files.file_close(h, error);
  report.line("close %d error %u", n, error);
  n = files.file_close(h, error);
  report.line("close again %d error %u", n, error);

  h = files.file_open("C:\\DATA\\MISSING", error);
  report.line("open missing %d error %u", h, error);
  h = files.file_open("C:\\NODIR\\O1", error);
  report.line("open in a missing folder %d error %u", h, error);

  static std::uint8_t back[120];
  h = files.file_open("C:\\DATA\\O1", error);
  report.line("open O1 error %u", error);
  n = files.file_read(h, back, 100, error);
  bool same_bytes = n == 100;
  for (int i = 0; i < 100 && same_bytes; ++i) same_bytes = back[i] == data[i];
  report.line("read %d error %u same %d", n, error, same_bytes ? 1 : 0);
  std::int32_t at = files.file_seek(h, 290, 0, error);
  report.line("seek %ld error %u", long(at), error);
  n = files.file_read(h, back, 100, error);
  report.line("read at 290: %d error %u first %u", n, error, back[0]);
  n = files.file_read(h, back, 100, error);
  report.line("read at the end: %d error %u", n, error);
  at = files.file_seek(h, -10, 2, error);
  report.line("seek -10 from the end %ld error %u", long(at), error);
  at = files.file_seek(h, 5, 1, error);
  report.line("seek +5 from there %ld error %u", long(at), error);
  files.file_close(h, error);
  n = files.file_read(h, back, 10, error);
  report.line("read a closed handle %d error %u", n, error);

  h = files.file_open_read("C:\\DATA\\O1", error);
  n = files.file_write(h, data, 10, error);
  report.line("write to a file open for reading %d error %u", n, error);
  files.file_close(h, error);

  report.check(create_with("C:\\DATA\\OA1", "queued") == 0, "OA1 created");
  report.check(create_with("C:\\DATA\\OA1.TXT", "text") == 0, "OA1.TXT created");
  report.check(create_with("C:\\DATA\\XO1", "other") == 0, "XO1 created");
  report.check(create_with("C:\\DATA\\O12345", "") == 0, "O12345 created");

  // A transfer area of the foreground program's, which the searches keep.
  static std::uint8_t foreground_dta[128];
  const qrv::pc::FarPointer dta = machine.far_address(foreground_dta);
  Registers r;
  r.ax = 0x1A00;
  r.ds = dta.segment;
  r.dx = dta.offset;
  machine.interrupt(0x21, r);

  qrv::engine::FindRecord record;
  std::int16_t found = files.find_first("C:\\DATA\\O*.", 0, record, error);
  char names[100] = {};
  std::size_t length = 0;
  std::uint16_t searches = 0;
  while (found == 0 && ++searches < 10) {
    for (const char* p = record.name(); *p && length + 2 < sizeof names; ++p) names[length++] = *p;
    // Sizes in the record are the files' own.
    if (length + 4 < sizeof names) {
      names[length++] = '=';
      names[length++] = char('0' + record.size() % 10);
      names[length++] = ' ';
    }
    found = files.find_next(record, error);
  }
  report.line("found %s", names);
  report.line("after the last: %d error %u", found, error);
  found = files.find_first("C:\\DATA\\Z*.*", 0, record, error);
  report.line("find none: %d error %u", found, error);

  r = {};
  r.ax = 0x2F00;
  machine.interrupt(0x21, r);
  report.check(r.es == dta.segment && r.bx == dta.offset,
               "the searches put the transfer area back");

  n = files.file_delete("C:\\DATA\\O1", error);
  report.line("delete O1 %d error %u", n, error);
  n = files.file_delete("C:\\DATA\\O1", error);
  report.line("delete O1 again %d error %u", n, error);
}

// --- DIR ----------------------------------------------------------------------

void case_dir() {
  std::uint16_t error = 0xAAAA;
  const char letter = files.current_drive(error);
  char dir[qrv::resident::DosFiles::current_dir_capacity];
  char* end = files.current_dir(letter, dir, error);
  report.line("drive %c error %u dir [%s] length %d", letter, error, dir, int(end - dir));
  end = files.current_dir('Q', dir, error);
  report.line("drive Q: error %u dir [%s] length %d", error, dir, int(end - dir));
}

// --- MODEM --------------------------------------------------------------------

// The platform with a record of the console text.
class Transcript final : public qrv::engine::testing::ForwardingPlatform {
 public:
  explicit Transcript(qrv::engine::Platform& platform) : platform_(platform) {}
  std::int16_t con_putc(std::int16_t c) override {
    if (length_ + 1 < sizeof text_) text_[length_++] = c == '\n' ? '|' : char(c);
    text_[length_] = 0;
    return platform_.con_putc(c);
  }
  const char* text() const { return text_; }

 private:
  qrv::engine::Platform& inner() override { return platform_; }
  qrv::engine::Platform& platform_;
  char text_[400] = {};
  std::uint16_t length_ = 0;
};

void case_modem() {
  using namespace qrv::resident;
  static HookList hooks(machine);
  static UartDriver driver(machine, hooks);
  static PortRecord record;
  static std::uint8_t ring[512];
  static DosPlatform platform(machine, driver);
  static Transcript transcript(platform);
  static qrv::engine::Engine engine(transcript, qrv::engine::Variant::resident);

  platform.video().set_up();
  platform.delay().calibrate();
  report.line("loops per ms %u", platform.delay().loops_per_ms());
  report.check(engine.read_setup() == 1, "the setup file is read");
  uart_select_port(record, std::uint8_t(engine.setup_info.port_number));
  if (engine.setup_info.no_flow_control != 0) record.cts_mask = 0;
  driver.uart_install(record);
  driver.uart_set_rx_buffer(ring, sizeof ring, sizeof ring);
  driver.uart_enable_receive();
  engine.com_port_opened();
  engine.com_set_trace(engine.setup_info.trace_option);

  engine.con_begin();
  const auto outcome = engine.modem_reset();
  report.check(qrv::testing::write_screen(machine, "MODEM.BIN") == 0, "the screen written");
  engine.con_end();
  driver.uart_disable_all();
  hooks.unhook_all();
  report.line("outcome %d lock %d", int(outcome), engine.speed_lock());
  report.line("console %s", transcript.text());
}

// --- CASES --------------------------------------------------------------------

void case_cases() {
  qrv::tests::resident_cases([](void*, const char* line) { report.add(line); }, nullptr);
}

}  // namespace

int dos_main() {
  char tail[40];
  qrv::testing::command_tail(machine, tail, sizeof tail);
  if (same(tail, "ASSERT")) {
    qrv::engine::engine_assert(false, "engine/place.cpp", 321);
    return 0;
  }
  if (same(tail, "FILL")) {
    case_fill();
    return 0;
  }
  const struct {
    const char* name;
    const char* file;
    void (*run)();
  } cases[] = {
      {"WINDOW", "WINDOW.TXT", [] { case_window(false); }},
      {"WINDOW RETRACE", "WINDOWR.TXT", [] { case_window(true); }},
      {"FILES", "FILES.TXT", case_files},
      {"DIR", "DIR.TXT", case_dir},
      {"CASES", "CASES.TXT", case_cases},
      {"MODEM", "MODEM.TXT", case_modem},
  };
  for (const auto& c : cases) {
    if (!same(tail, c.name)) continue;
    c.run();
    // Into the root of C:, wherever the case ran.
    char file[20] = "C:\\";
    for (std::size_t i = 0; c.file[i] && i + 4 < sizeof file; ++i) file[3 + i] = c.file[i];
    if (report.write(machine, file) != 0) return 255;
    return report.failures;
  }
  return 254;
}
