// The console's text as log lines: a table of console texts and the lines a
// journal gets for them.
#include "win/console_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrv::win::testing {
namespace {

// Feeds `text`; "|" in it stands for a window end and "$" for the end of the
// piece of work. Each line is stamped with its number.
std::string log_of(const std::string& text) {
  int stamps = 0;
  ConsoleLog log([&stamps] { return "[" + std::to_string(++stamps) + "] "; });
  std::string out;
  for (const char c : text) {
    if (c == '|') {
      log.window_done(out);
    } else if (c == '$') {
      log.end(out);
    } else {
      log.put(c, out);
    }
  }
  return out;
}

TEST(ConsoleLog, LinesAndBlockCounts) {
  struct Case {
    const char* what;
    std::string console;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"lines, and no empty ones", "\nRing.\n\nAnswering call.\n",
       "[1] Ring.\n[2] Answering call.\n"},
      {"the counts of a reception: each window's last, then the text over the last count",
       "Receiving.\n1\r2\r3\r|4\r5\r|6\r7\rSuccessful reception of 7 blocks.\n",
       "[1] Receiving.\n[2] 3\n[3] 5\n[4] 7\n[5] Successful reception of 7 blocks.\n"},
      {"a count at a window end is not written again before the text",
       "1\r2\r|Successful reception of 2 blocks.\n",
       "[1] 2\n[2] Successful reception of 2 blocks.\n"},
      {"the counts of a send, ended by a line end", "Transmitting.\n1\r2\r3\r\nDisk Read\n",
       "[1] Transmitting.\n[2] 3\n[3] Disk Read\n"},
      {"a message between counts comes after the count before it",
       "1\r2\rNAK[1] received, resending block\n1\r2\r|",
       "[1] 2\n[2] NAK[1] received, resending block\n[3] 2\n"},
      {"a CR LF line end", "Hangup\r\nHangup successful.\r\n",
       "[1] Hangup\n[2] Hangup successful.\n"},
      {"the same count in the next transfer is written again", "1\r|\n1\r|", "[1] 1\n[2] 1\n"},
      {"what is pending at the end of the work", "3\rEnd of QRV-send$",
       "[1] 3\n[2] End of QRV-send\n"},
      {"a held count at the end", "1\r2\r$", "[1] 2\n"},
      {"a window end without a count", "|Hangup\n", "[1] Hangup\n"},
      {"control characters of a line stay", "Unknown Response:\n\aX\n",
       "[1] Unknown Response:\n[2] \aX\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_of(c.console), c.log) << c.what;
}

}  // namespace
}  // namespace qrv::win::testing
