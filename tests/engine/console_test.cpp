// The console helpers, compared character by character with the captured
// console.
#include <gtest/gtest.h>

#include <string>

#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

TEST(Console, WriteLineAndNumbersReachTheConsoleExactly) {
  Station s;
  EXPECT_EQ(s.engine.con_write("Modem reset."), 0);
  EXPECT_EQ(s.engine.con_line(""), 0);
  EXPECT_EQ(s.engine.con_line("\nHangup successful."), 0);
  s.engine.con_print_int(-32768);
  s.engine.con_print_int(0);
  s.engine.con_print_int(32767);
  s.engine.con_write("\r");
  EXPECT_EQ(s.platform.console(), "Modem reset.\n\nHangup successful.\n-32768032767\r");
}

TEST(Console, PrintfReturnsTheCountFormattedAndKeepsBelow142Characters) {
  Station s;
  EXPECT_EQ(s.engine.con_printf("\nWrong option -%c\n", 'x'), 17);
  EXPECT_EQ(s.platform.console(), "\nWrong option -x\n");

  s.platform.clear_console();
  const std::string long_text(300, 'y');
  EXPECT_EQ(s.engine.con_printf("%s", long_text.c_str()), 141);
  EXPECT_EQ(s.platform.console(), std::string(141, 'y'));
}

TEST(Console, PrintfOfANulCharacterEndsTheTextThere) {
  // A C string ends at its NUL: what was formatted behind it is not shown.
  Station s;
  EXPECT_EQ(s.engine.con_printf("\nWrong option -%c\n", 0), 17);
  EXPECT_EQ(s.platform.console(), "\nWrong option -");
}

}  // namespace
}  // namespace qrv::engine::testing
