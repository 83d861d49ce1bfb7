// The built qrv-setup and qrv-msg binaries, run as a user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/test_platform.h"
#include "tests/tools/tool_dir.h"

namespace qrv::tools::testing {
namespace {

// Runs the real executables through a shell and judges them by exit status, printed text and the
// files they leave in a temporary directory. Each test builds a command line around that
// directory, passes it to the shell helper and gets this pair back, with both output streams
// merged in out. A status of -1 means that there was no exit code to report. What the setup tool
// writes is also handed to engine stations of both variants, so the file is checked by its reader
// and not just by its writer.
struct Result {
  int status;
  std::string out;
};

// Runs a shell command line; standard error goes with standard output.
Result shell(const std::string& command) {
  // The -1 stands if popen fails, and no exit code can equal it, since those run from 0 to 255.
  Result result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The count is kept because the buffer is not terminated: appending exactly n bytes also
  // preserves zero bytes in the output.
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // pclose waits for the command, so it follows the read to end of file; closing earlier could
  // break the pipe under a tool still writing. WEXITSTATUS has a meaning only after a normal exit,
  // hence -1 for a shell ended by a signal.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ToolBinaries, SetupWrittenByTheBinaryIsAcceptedAndShown) {
  ToolDir dir;
  const std::string setup = std::string(QRV_SETUP_BINARY) + " ";
  const Result write = shell(setup + "write --dir " + dir.path() +
                             " --port 2 --rate 9600 --init '&c1 s0=0' --options -d");
  ASSERT_EQ(write.status, 0) << write.out;
  // The same bytes must satisfy both variants, because the tool does not ask which station will
  // read them.
  for (const auto variant : {engine::Variant::windowed, engine::Variant::resident}) {
    engine::testing::Station s(variant);
    s.platform.write_host_file("setup", dir.read("setup"));
    EXPECT_EQ(s.engine.read_setup(), 1) << s.platform.console();
    EXPECT_EQ(s.engine.setup_info.trace_option, 1);
  }
  // A refused change must leave the file as it was: the show below still finds 9600.
  const Result refused = shell(setup + "change --dir " + dir.path() + " --rate 14400");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "qrv-setup: the windowed station (QRVW) would refuse this file: Wrong baudrate.\n");
  // Without --dir the tool works on the current directory, which the cd sets.
  const Result show = shell("cd " + dir.path() + " && " + setup + "show");
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("  bit_rate          9600\n"), std::string::npos) << show.out;
}

TEST(ToolBinaries, MessageQueuedFromStandardInputIsListed) {
  ToolDir dir;
  const std::string msg = std::string(QRV_MSG_BINARY) + " --dir " + dir.path() + " ";
  const Result queued =
      shell("printf 'hello' | " + msg + "upload --number 555 --label HELLO --attempts 4");
  ASSERT_EQ(queued.status, 0) << queued.out;
  // The header takes the first 256 bytes, so the five bytes of content follow it and the listing
  // below gives the size as 261.
  EXPECT_EQ(dir.read("O0000001").substr(256), "hello");
  const Result list = shell(msg + "list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("O0000001     555                  upload   DATA   now                "
                          "    4 no         261  HELLO         new-files scan\n1 file in the "
                          "queue\n"),
            std::string::npos)
      << list.out;
  const Result bad = shell(msg + "upload --number 555 --after '2024-13-01 10:00' /dev/null");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "qrv-msg: --after: \"2024-13-01 10:00\" is not a date and time that exists\n");
  // The refused upload has left no file: the one entry is the message queued first.
  EXPECT_EQ(dir.snapshot().size(), 1u);
}

TEST(ToolBinaries, UploadWithATerminalForInputAndNoFileDoesNotWait) {
  ToolDir dir;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // grantpt and unlockpt must both succeed before the shell can open the other side by its name.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // Nothing is ever typed: a tool that read the terminal would wait until
  // the time-out ends it.
  const Result forgot = shell("timeout 20 " + std::string(QRV_MSG_BINARY) + " --dir " + dir.path() +
                              " upload --number 555 < " + terminal);
  // The master side stays open until the tool has ended; closed earlier, it would end the
  // terminal's input and a tool that reads it would no longer wait.
  close(master);
  // timeout itself exits with 124 when the time runs out, so 2 shows that the tool gave up by its
  // own decision.
  EXPECT_EQ(forgot.status, 2) << forgot.out;
  EXPECT_NE(forgot.out.find("name the content file"), std::string::npos) << forgot.out;
  EXPECT_TRUE(dir.snapshot().empty());
}

}  // namespace
}  // namespace qrv::tools::testing
