// Figures of a large outgoing queue, in CPU seconds (and wall seconds):
//
//  - one full queue scan of the engine (scan_queue(0)) over 1 000 and 10 000
//    held files, each a message due only in 2099: the scan finds every file,
//    opens it and reads its header, and sends nothing;
//  - `qrv-msg list` and one `qrv-msg upload` (which picks the next queue
//    name) in a directory of 2 000 queued files.
//
//   bench_queue_scan [scan-files...]     (default 1000 10000)
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/test_platform.h"
#include "tools/qrv-msg/message_file.h"
#include "tools/qrv-msg/msg_command.h"

namespace {

using qrv::engine::testing::Station;

// The scan's CPU time is mostly the host's system calls (a directory pass,
// and a status, open, status, read and close per file), so the figures say
// how much of it the program spends itself (user) and how much the kernel.
struct Clocks {
  double cpu;
  double wall;
  double user;
  double system;
};

double seconds_of(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

Clocks now() {
  timespec cpu;
  timespec wall;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  clock_gettime(CLOCK_MONOTONIC, &wall);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9,
          double(wall.tv_sec) + double(wall.tv_nsec) * 1e-9, seconds_of(usage.ru_utime),
          seconds_of(usage.ru_stime)};
}

Clocks since(const Clocks& start) {
  const Clocks end = now();
  return {end.cpu - start.cpu, end.wall - start.wall, end.user - start.user,
          end.system - start.system};
}

// A queued upload that is due only at the end of 2099.
std::string held_message() {
  qrv::tools::QueuedMessage message;
  message.number = "0123456";
  qrv::engine::ClockRecord when{};
  when.year = 2099;
  when.month = 12;
  when.day = 31;
  message.send_after = qrv::engine::Engine::pack_dos_date_time(when);
  const std::string content(200, 'x');
  return qrv::tools::build_message_header(message, std::uint32_t(content.size())) + content;
}

std::string queue_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "O%07d", n);
  return name;
}

void scan_figure(int files) {
  Station station;
  const std::string message = held_message();
  for (int i = 1; i <= files; ++i) station.platform.write_host_file(queue_name(i), message);
  const Clocks start = now();
  station.engine.scan_queue(0);
  const Clocks took = since(start);
  const bool quiet = station.platform.console().empty() && station.platform.sent_text().empty();
  std::printf("queue scan, %6d held files: %8.4f CPU s %8.4f s  (user %.3f, system %.3f)%s\n",
              files, took.cpu, took.wall, took.user, took.system,
              quiet ? "" : "  (the scan said or sent something: not a held queue)");
}

int run_tool(const std::string& dir, std::vector<std::string> args, const std::string& input,
             std::string& out) {
  args.insert(args.begin(), {"--dir", dir});
  std::istringstream in(input);
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  const int status =
      qrv::tools::run_msg_tool(args, in, out_stream, err_stream, {2024, 5, 1, 12, 0, 0, 0});
  out = out_stream.str() + err_stream.str();
  return status;
}

void tool_figures(int files) {
  qrv::testing::TempDir dir("qrv-bench-queue");
  const std::string message = held_message();
  for (int i = 1; i <= files; ++i) dir.write(queue_name(i), message);
  std::string out;
  Clocks start = now();
  int status = run_tool(dir.path(), {"list"}, "", out);
  Clocks took = since(start);
  std::printf("qrv-msg list, %6d files:     %8.4f CPU s %8.4f s%s\n", files, took.cpu, took.wall,
              status == 0 ? "" : "  (failed)");
  start = now();
  status = run_tool(dir.path(), {"upload", "--number", "1", "-"}, "content", out);
  took = since(start);
  const bool named = out.find(queue_name(files + 1)) != std::string::npos;
  std::printf("qrv-msg upload, %6d files:   %8.4f CPU s %8.4f s%s\n", files, took.cpu, took.wall,
              status == 0 && named ? "" : "  (failed or misnamed)");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> scans;
  for (int i = 1; i < argc; ++i) scans.push_back(std::atoi(argv[i]));
  if (scans.empty()) scans = {1000, 10000};
  for (int files : scans) scan_figure(files);
  tool_figures(2000);
  return 0;
}
