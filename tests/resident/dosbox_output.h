// What the resident station's DOSBox tests read back, and the virtual modem
// they put behind DOSBox's COM1.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/dosbox/dosbox.h"
#include "testing/temp_dir.h"

namespace qrv::testing {

// What DOSBox printed, without its line for every redirection.
inline std::string dosbox_log(const DosBoxResult& result) {
  std::string log;
  std::istringstream lines(result.log);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("SHELL:Redirect")) log += line + "\n";
  return log;
}

// The lines of a file that a DOS program wrote, without their CRs.
inline std::vector<std::string> lines_of(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The foreground screen of RESTEST FILL and DOSAID LINE: cell i holds
// character i mod 256 and attribute (i * 7 + 3) mod 256.
inline TextScreen filled_screen() {
  TextScreen s;
  s.columns = 80;
  s.rows = 25;
  for (int i = 0; i < 80 * 25; ++i) {
    s.cells.push_back(std::uint8_t(i));
    s.cells.push_back(std::uint8_t(i * 7 + 3));
  }
  return s;
}

// Cells that differ, for failure messages.
inline std::string differences(const TextScreen& got, const TextScreen& want) {
  if (!got.valid()) return "no screen captured";
  std::ostringstream out;
  int shown = 0;
  for (int row = 0; row < want.rows; ++row)
    for (int column = 0; column < want.columns; ++column)
      if (got.character(column, row) != want.character(column, row) ||
          got.attribute(column, row) != want.attribute(column, row)) {
        if (shown++ < 12)
          out << "(" << column << "," << row << ") got "
              << int(std::uint8_t(got.character(column, row))) << "/"
              << int(got.attribute(column, row)) << " want "
              << int(std::uint8_t(want.character(column, row))) << "/"
              << int(want.attribute(column, row)) << "\n";
      }
  out << shown << " cells differ\n" << got.text();
  return out.str();
}

// The commands a station sent to the modem, from qrv-modem's trace (lines
// "12.345678 >> 41 'A'" for each byte from the station).
inline std::vector<std::string> commands_in_trace(const std::string& trace) {
  std::vector<std::string> commands;
  std::string current;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" >> ");
    if (at == std::string::npos) continue;
    const char c = char(std::stoi(line.substr(at + 4, 2), nullptr, 16));
    current += c;
    if (c == '\r') commands.push_back(std::exchange(current, ""));
  }
  return commands;
}

// qrv-modem serving DOSBox's COM1 (started before DOSBox, which connects
// once at its start), with its port trace and any `more` options of
// qrv-modem. `ready` is false when it did not come up; `error` says why.
// With "--listen" among them, `line_port` is the port it takes calls on.
struct DosBoxModem {
  DosBoxModem(const std::string& exe, const char* name, const std::vector<std::string>& more = {})
      : dir(name), trace_path(dir.file("modem.trace")), modem(arguments(exe, more), dir.path()) {
    port = port_after("dosbox listening ");
    if (std::find(more.begin(), more.end(), "--listen") != more.end())
      line_port = port_after("\nlistening ");
    ready = port > 0 && line_port != -1;
  }
  ~DosBoxModem() { stop(); }
  // COM1 of `box` on this modem.
  void attach(DosBox& box) const {
    box.set("serial", "serial1", "nullmodem server:127.0.0.1 port:" + std::to_string(port));
  }
  void stop() {
    if (stopped) return;
    stopped = true;
    modem.signal(SIGTERM);
    modem.wait_exit(5'000);
  }
  std::string trace() const { return dir.read("modem.trace"); }
  std::string error() const { return modem.err(); }

  std::vector<std::string> arguments(const std::string& exe, const std::vector<std::string>& more) {
    std::vector<std::string> args = {exe, "--dosbox-listen", "127.0.0.1:0", "--trace", trace_path};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The number of the line of its start-up that begins with `label`, once
  // the whole line has come; -1 when it does not come within 10 s.
  int port_after(const std::string& label) {
    for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 50) {
      const std::size_t at = modem.out().find(label);
      if (at != std::string::npos && modem.out().find('\n', at + label.size()) != std::string::npos)
        return std::stoi(modem.out().substr(at + label.size()));
      modem.wait_for_stdout("\n\n", 50);  // what has come, read meanwhile
    }
    return -1;
  }

  TempDir dir;
  std::string trace_path;
  ChildProcess modem;
  bool ready = false;
  bool stopped = false;
  int port = 0;
  int line_port = 0;
};

}  // namespace qrv::testing
