// The DOS build in real DOS: PCTEST.EXE (pc_test_dos.cpp) runs its cases in
// DOSBox, and this test checks the exit codes, the reports and the files it
// left on drive C:, and the screen.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/dosbox/dosbox.h"
#include "tests/platform/pc/engine_cases.h"

namespace qrv::testing {
namespace {

struct CaseRun {
  DosBoxResult result;
  std::string report;
};

// The report and what DOSBox printed, without its line for every redirection.
std::string diagnosis(const CaseRun& run) {
  std::string log;
  std::istringstream lines(run.result.log);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("SHELL:Redirect")) log += line + "\n";
  return "report:\n" + run.report + "\ndosbox:\n" + log;
}

// Runs PCTEST.EXE with `argument` in a DOSBox of its own; `before` and
// `after` add lines around it (a screen capture).
CaseRun run_case(DosBox& box, const std::string& argument, const std::string& report_file,
                 void (*after)(DosBox&) = nullptr, void (*before)(DosBox&) = nullptr) {
  box.copy_in(dos_executable("PCTEST.EXE"));
  if (before) before(box);
  box.run_program("PCTEST.EXE " + argument);
  if (after) after(box);
  CaseRun run;
  run.result = box.run(std::chrono::seconds(60));
  run.report = box.read_file(report_file);
  return run;
}

void expect_passed(const CaseRun& run) {
  EXPECT_FALSE(run.result.timed_out) << diagnosis(run);
  EXPECT_FALSE(run.result.dosbox_failed) << diagnosis(run);
  EXPECT_EQ(run.result.exit_codes, std::vector<int>{0}) << diagnosis(run);
}

bool has_line(const std::string& report, const std::string& line) {
  return report.find(line + "\r\n") != std::string::npos;
}

TEST(PcMachineInDosBox, EngineCodeGivesTheSameResultsAsOnTheHost) {
  DosBox box;
  const CaseRun run = run_case(box, "ENGINE", "ENGINE.TXT");
  expect_passed(run);
  std::string expected;
  tests::engine_cases(
      [](void* context, const char* line) {
        *static_cast<std::string*>(context) += std::string(line) + "\r\n";
      },
      &expected);
  EXPECT_EQ(run.report, expected);
  // Known values, in case both builds were wrong the same way.
  EXPECT_NE(expected.find("block_check 123456789 31C3"), std::string::npos) << expected;
  EXPECT_NE(expected.find("date_time 1B9FBF7D ticks 36"), std::string::npos) << expected;
}

TEST(PcMachineInDosBox, StartUpBiosDataMemoryPortsVectorsDosTheInterruptFlagAndTheDelayLoop) {
  DosBox box;
  // The free memory filled with FFh first, so that uninitialised data that the
  // start-up code failed to clear shows.
  const CaseRun run = run_case(box, "MACHINE", "MACHINE.TXT", nullptr,
                               [](DosBox& b) { b.command("PCTEST.EXE DIRTY"); });
  expect_passed(run);
  EXPECT_TRUE(has_line(run.report, "video mode 3 columns 80")) << run.report;
  EXPECT_TRUE(has_line(run.report, "open missing: carry 1 error 2")) << run.report;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  EXPECT_EQ(box.read_file("SEAM.DAT"), bytes);
}

TEST(PcMachineInDosBox, VideoMemoryWritesShowOnTheCapturedScreen) {
  DosBox box;
  const CaseRun run =
      run_case(box, "SCREEN", "SCREEN.TXT", [](DosBox& b) { b.capture_screen("SCREEN.BIN"); });
  expect_passed(run);
  const TextScreen screen = box.screen("SCREEN.BIN");
  ASSERT_TRUE(screen.valid()) << box.read_file("SCREEN.BIN").size();
  EXPECT_EQ(screen.columns, 80);
  EXPECT_EQ(screen.rows, 25);
  EXPECT_EQ(screen.row_text(10), "     QRV text in video memory") << screen.text();
  EXPECT_EQ(screen.attribute(5, 10), 0x1E);
  EXPECT_EQ(screen.attribute(28, 10), 0x1E);
  EXPECT_EQ(screen.row_text(24).substr(77), "end") << screen.text();
  EXPECT_EQ(screen.attribute(79, 24), 0x4F);
}

TEST(PcMachineInDosBox, InterruptsReachCxxHandlersFromAnyStack) {
  DosBox box;
  const CaseRun run = run_case(box, "ENTRIES", "ENTRIES.TXT");
  expect_passed(run);
  EXPECT_NE(run.report.find("timer: chained 5, called first 5"), std::string::npos) << run.report;
}

TEST(PcMachineInDosBox, TasksRunSuspendAndResumeOnTheirOwnStack) {
  DosBox box;
  const CaseRun run = run_case(box, "TASK", "TASK.TXT");
  expect_passed(run);
  EXPECT_TRUE(has_line(run.report, "trace abcdeT")) << run.report;
}

TEST(DosBoxHarness, CapturesEveryExitCodeOfTheBatch) {
  DosBox box;
  box.copy_in(dos_executable("PCTEST.EXE"));
  for (int code : {0, 1, 7, 200, 255}) box.run_program("PCTEST.EXE EXIT " + std::to_string(code));
  const DosBoxResult result = box.run(std::chrono::seconds(60));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_codes, (std::vector<int>{0, 1, 7, 200, 255})) << result.log;
}

TEST(DosBoxHarness, AHungProgramEndsTheRunAtItsTimeLimit) {
  DosBox box;
  box.copy_in(dos_executable("PCTEST.EXE"));
  box.run_program("PCTEST.EXE HANG");
  box.run_program("PCTEST.EXE EXIT 0");
  const DosBoxResult result = box.run(std::chrono::seconds(3));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_codes, (std::vector<int>{-1, -1}));
  EXPECT_LT(result.wall_seconds, 10);
}

}  // namespace
}  // namespace qrv::testing
