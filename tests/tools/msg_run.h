// qrv-msg run in-process on a ToolDir, at a fixed local time, as the tool
// tests run it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/loop/loop.h"
#include "tests/tools/tool_dir.h"
#include "tools/qrv-msg/msg_command.h"

namespace qrv::tools::testing {

// Noon on 1 May 2024. Tests choose due times around it, such as 12:30 for not yet due and 11:59:58
// for just past.
inline const loop::LocalTime test_now{2024, 5, 1, 12, 0, 0, 0};

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// args is a copy because --dir and the directory are put in front of the subcommand; callers pass
// only what comes after them.
inline ToolRun run_msg(const ToolDir& dir, std::vector<std::string> args,
                       const std::string& input = "", bool input_is_terminal = false,
                       const loop::LocalTime& now = test_now) {
  args.insert(args.begin(), {"--dir", dir.path()});
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = run_msg_tool(args, in, out, err, now, input_is_terminal);
  return {status, out.str(), err.str()};
}

// Packs through the engine's own routine, so expected header times use its encoding. DOS times
// count in steps of two seconds, which is why the tests give even seconds.
inline engine::DosDateTime dos(int year, int month, int day, int hour, int minute, int second) {
  engine::ClockRecord r{};
  r.year = std::uint16_t(year);
  r.month = std::uint8_t(month);
  r.day = std::uint8_t(day);
  r.hour = std::uint8_t(hour);
  r.minute = std::uint8_t(minute);
  r.second = std::uint8_t(second);
  return engine::Engine::pack_dos_date_time(r);
}

}  // namespace qrv::tools::testing
