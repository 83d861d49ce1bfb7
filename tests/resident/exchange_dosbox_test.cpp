// QRVR in real DOS (DOSBox) and a real qrvw process exchange files both
// ways, in real time, each on the project's virtual modem with its line on
// TCP over 127.0.0.1: QRVR on a qrv-modem behind DOSBox's COM1, qrvw on the
// modem it runs itself. First QRVR calls QRVW (an upload from its queue, a
// download request for a file of QRVW's mailbox); once QRVR's queue is
// empty the test queues QRVW's messages, and QRVW calls QRVR (an upload into
// QRVR's station, a download from its mailbox). The phases follow each
// other, so the stations never dial each other at the same moment. Checked
// with qrv-msg on both directories: the delivered contents byte for byte,
// both send logs and mailbox logs, QRVW's log of answered calls, and both
// queues empty; and QRVR, under a foreground program all the while, still
// removes itself at the end.
//
// The ports are all picked by the system (port 0), so runs side by side
// never collide.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/dosbox/dosbox.h"
#include "testing/temp_dir.h"
#include "tests/resident/dosbox_output.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string setup_file(const std::string& rate) {
  tools::SetupValues values;
  values.port = "1";
  values.rate = rate;
  values.init_text = "X4 S0=0";
  std::vector<std::uint8_t> image;
  EXPECT_EQ(tools::build_setup_image(values, image), "");
  return std::string(image.begin(), image.end());
}

// Contents a line protocol could mangle: every byte value, the modem's
// escape sequence, and a length that is not whole records.
std::string content(const std::string& title, int rounds) {
  std::string text = title + "\r\n";
  for (int round = 0; round < rounds; ++round)
    for (int b = 0; b < 256; ++b) text += char(round % 2 == 0 ? b : 255 - b);
  return text + "+++ATH0\r\n\xFF\xFF end\n";
}

struct ToolRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;
};

// qrv-msg on a station directory.
ToolRun qrv_msg(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {QRV_MSG_EXE, "--dir", dir});
  ChildProcess tool(args, dir);
  ToolRun run;
  run.status = tool.wait_exit(20'000);
  run.out = tool.out();
  run.err = tool.err();
  return run;
}

bool queue_empty(const std::string& dir) {
  return qrv_msg(dir, {"list"}).out == "queue is empty\n";
}

// Every regex matches a line of `text`.
void expect_lines(const std::string& what, const std::string& text,
                  const std::vector<std::string>& regexes) {
  for (const std::string& r : regexes) {
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; !found && std::getline(lines, line);)
      found = std::regex_search(line, std::regex(r));
    EXPECT_TRUE(found) << what << ": no line matches '" << r << "' in:\n" << text;
  }
}

TEST(QrvrInDosBoxAndQrvw, ExchangeFilesBothWaysOnTheVirtualModem) {
  const auto started = Clock::now();
  const auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  // The answering station drains what the modem said for about a second
  // after its ATA before it reads CONNECT: the handshake must take longer.
  const std::string handshake_ms = "2000";
  // The line's rate, no faster than QRVR's port (9600 with DOSBox at the
  // fixed speed the resident station's delay loop needs).
  const std::string line_rate = "9600";

  // The contents, and QRVR's modem's phonebook (filled once qrvw listens).
  TempDir host("qrv-exchange-host");
  const std::string report = content("REPORT from QRVW's mailbox", 3);
  const std::string news = content("NEWS from QRVR's mailbox", 2);
  const std::string to_qrvw = content("upload from QRVR", 5);
  const std::string to_qrvr = content("upload from QRVW", 4);
  for (const auto& [name, bytes] : {std::pair{"report", &report}, std::pair{"news", &news},
                                    std::pair{"to_qrvw", &to_qrvw}, std::pair{"to_qrvr", &to_qrvr}})
    host.write(name, *bytes);
  host.write("phonebook", "");

  // QRVW's station: its setup, a user who may download, a mailbox file and
  // the phonebook (filled once QRVR's modem is listening).
  TempDir qrvw_dir("qrv-exchange-qrvw");
  const std::string w = qrvw_dir.path();
  qrvw_dir.write("setup", setup_file("38400"));
  qrvw_dir.write("phonebook", "");
  ASSERT_EQ(qrv_msg(w, {"user", "add", "GUEST"}).status, 0);
  ASSERT_EQ(qrv_msg(w, {"mailbox", "put", "--as", "REPORT.BIN", host.file("report")}).status, 0);

  // QRVR's station is drive C: of the DOSBox run. Its queue is filled before
  // DOSBox starts: a directory search in DOSBox does not show files the host
  // adds while it runs.
  DosBox box;
  const std::string c = box.drive_c().string();
  box.write_file("SETUP", setup_file("9600"));
  box.copy_in(dos_executable("QRVR.EXE"));
  box.copy_in(dos_executable("DOSAID.EXE"));
  ASSERT_EQ(qrv_msg(c, {"user", "add", "GUEST"}).status, 0);
  ASSERT_EQ(qrv_msg(c, {"mailbox", "put", "--as", "NEWS.TXT", host.file("news")}).status, 0);
  ASSERT_EQ(
      qrv_msg(c, {"upload", "--number", "200", "--label", "TO-QRVW", host.file("to_qrvw")}).status,
      0);
  ASSERT_EQ(
      qrv_msg(c, {"download", "--number", "200", "--user", "GUEST", "--file", "REPORT.BIN"}).status,
      0);

  // QRVR's modem, then qrvw with its own, each listening on a free port; then
  // the phonebooks that name the other.
  DosBoxModem modem(QRV_MODEM_EXE, "qrv-exchange-modem",
                    {"--listen", "127.0.0.1:0", "--phonebook", host.file("phonebook"),
                     "--handshake-ms", handshake_ms, "--rate", line_rate});
  ASSERT_TRUE(modem.ready) << modem.error();
  ChildProcess qrvw({QRV_QRVW_EXE, "--headless",
                     "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=" +
                         handshake_ms + ",rate=" + line_rate},
                    w);
  const std::string takes_calls = "qrvw: Com1 takes calls on port ";
  ASSERT_TRUE(qrvw.wait_for_stderr(takes_calls, 20'000)) << qrvw.err();
  ASSERT_TRUE(qrvw.wait_for_stderr("\n", 1'000));
  const int qrvw_port =
      std::stoi(qrvw.err().substr(qrvw.err().find(takes_calls) + takes_calls.size()));
  host.write("phonebook", "200 = 127.0.0.1:" + std::to_string(qrvw_port) + "\n");
  qrvw_dir.write("phonebook", "100 = 127.0.0.1:" + std::to_string(modem.line_port) + "\n");

  // DOS: QRVR, then a foreground program until the host says the exchange
  // is over, then the removal.
  modem.attach(box);
  box.set("cpu", "cycles", "fixed 3000");
  const std::size_t install = box.run_program("QRVR.EXE");
  const std::size_t waited = box.run_program("DOSAID WAIT DONE");
  box.command("cls");
  const std::size_t removal = box.run_program("QRVR.EXE -R");
  box.capture_screen("REMOVED.BIN");
  std::future<DosBoxResult> dos =
      std::async(std::launch::async, [&box] { return box.run(std::chrono::seconds(240)); });
  // The foreground program ends when the file DONE is there: at the end of
  // the exchange, or when the test gives up (before it waits for DOSBox).
  struct Done {
    DosBox& box;
    ~Done() { box.write_file("DONE", ""); }
  } done_at_the_latest{box};

  // Waits (reading what the programs print meanwhile) until `done`, at most
  // `limit_s` seconds; how long it took, or -1.
  const auto wait_until = [&](const std::function<bool()>& done, double limit_s) {
    const auto from = Clock::now();
    while (seconds_since(from) < limit_s) {
      if (done()) return seconds_since(from);
      if (dos.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
      qrvw.wait_for_stdout("\x01", 250);
      modem.modem.wait_for_stdout("\x01", 0);
    }
    return -1.0;
  };
  const auto log = [&] {
    return "\nqrvw:\n" + qrvw.out() + qrvw.err() + "\nqrv-modem:\n" + modem.error() +
           "\nQRVR's queue:\n" + qrv_msg(c, {"list"}).out;
  };

  // QRVR's calls: its first new-files scan comes about 15 s after its modem
  // start-up.
  const double qrvr_calls_s = wait_until([&] { return queue_empty(c); }, 120);
  EXPECT_GE(qrvr_calls_s, 0) << "QRVR's queue did not empty" << log();
  if (qrvr_calls_s >= 0) {
    ASSERT_EQ(qrv_msg(w, {"upload", "--number", "100", "--label", "TO-QRVR", host.file("to_qrvr")})
                  .status,
              0);
    ASSERT_EQ(
        qrv_msg(w, {"download", "--number", "100", "--user", "GUEST", "--file", "NEWS.TXT"}).status,
        0);
    // QRVW's next new-files scan comes within 15 s.
    const double qrvw_calls_s = wait_until([&] { return queue_empty(w); }, 120);
    EXPECT_GE(qrvw_calls_s, 0) << "QRVW's queue did not empty" << log();
    std::printf(
        "QRVR's calls done %.1f s after DOSBox started, QRVW's %.1f s after they were queued\n",
        qrvr_calls_s, qrvw_calls_s);
  }
  box.write_file("DONE", "");
  const DosBoxResult result = dos.get();
  qrvw.signal(SIGTERM);
  EXPECT_EQ(qrvw.wait_exit(30'000), 0) << log();
  modem.stop();
  std::printf("the whole exchange took %.1f s\n", seconds_since(started));
  const std::string dos_log = dosbox_log(result);
  ASSERT_FALSE(result.timed_out) << dos_log << log();
  EXPECT_EQ(result.exit_codes[install], 0) << dos_log;
  EXPECT_EQ(result.exit_codes[waited], 0);
  EXPECT_EQ(box.screen("REMOVED.BIN").row_text(0), "Resident QRV has been removed from memory.")
      << box.screen("REMOVED.BIN").text();
  EXPECT_EQ(result.exit_codes[removal], 1);

  // Each station received two files: the other's upload and the download it
  // asked for, byte for byte.
  struct Received {
    const std::string& dir;
    const char* name;
    const std::string& content;
    const char* mark;
    const char* label;
  };
  const Received received[] = {
      {w, "I0000", to_qrvw, "0x01", "TO-QRVW"},
      {c, "I0000", report, "0x03", "REPORT.BIN"},
      {c, "I0001", to_qrvr, "0x01", "TO-QRVR"},
      {w, "I0001", news, "0x03", "NEWS.TXT"},
  };
  for (const Received& r : received) {
    SCOPED_TRACE(std::string(r.dir == w ? "QRVW's " : "QRVR's ") + r.name);
    const ToolRun shown = qrv_msg(r.dir, {"show", "--content", r.name});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.out == r.content) << shown.out.size() << " bytes, not " << r.content.size();
    expect_lines("the header", qrv_msg(r.dir, {"show", r.name}).out,
                 {std::string("^attempt_state +") + r.mark,
                  std::string("^log_label +\"") + r.label + " *\"$"});
  }
  for (const std::string& dir : {w, c}) {
    EXPECT_EQ(qrv_msg(dir, {"incoming"}).out.find("I0002"), std::string::npos);
    EXPECT_TRUE(queue_empty(dir));
  }

  // Both callers logged their two calls, delivered; both answerers the
  // download they served.
  const auto send_log = [&](const std::string& dir) { return qrv_msg(dir, {"log", "send"}).out; };
  expect_lines("QRVR's send.log", send_log(c),
               {" ->  OK +200 +[0-9]{2}:[0-9]{2} +TO-QRVW$",
                " <-  OK +200 +[0-9]{2}:[0-9]{2} +REPORT\\.BIN$"});
  expect_lines("QRVW's send.log", send_log(w),
               {" ->  OK +100 +[0-9]{2}:[0-9]{2} +TO-QRVR$",
                " <-  OK +100 +[0-9]{2}:[0-9]{2} +NEWS\\.TXT$"});
  for (const std::string& dir : {w, c}) {
    const std::string records = send_log(dir);
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3) << "a heading and two calls\n"
                                                                   << records;
  }
  expect_lines("QRVR's mailbox.log", qrv_msg(c, {"log", "mailbox"}).out, {" GUEST +NEWS\\.TXT$"});
  expect_lines("QRVW's mailbox.log", qrv_msg(w, {"log", "mailbox"}).out, {" GUEST +REPORT\\.BIN$"});
  // QRVW also logs the calls it answered.
  const std::string calls = qrv_msg(w, {"log", "calls"}).out;
  expect_lines("QRVW's calls log", calls,
               {" rate=9600 request=upload file=I0000 result=received ",
                " rate=9600 request=download user=guest file=report\\.bin result=served "});
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
}

}  // namespace
}  // namespace qrv::testing
