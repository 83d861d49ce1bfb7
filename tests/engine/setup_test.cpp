// read_setup for both programs: every message, the order of the checks and
// the fields, against setup files in the station's directory.
#include <gtest/gtest.h>

#include <string>

#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

// A setup file image as the setup tool would write it.
class SetupImage {
 public:
  // Starts from a valid setup: 512 NUL bytes with port 1, rate 9600, no dial prefix and an
  // initialisation text. A test then changes just the fields it is about, and a field left all NUL
  // reads as empty.
  SetupImage() : bytes_(512, '\0') {
    field(0, "1");
    field(2, "9600");
    field(16, "");
    field(28, "&c1 s0=0");
  }
  // Overwrites exactly text.size() bytes and adds no NUL, so a shorter text leaves the tail of the
  // old one: "0" written at 28 over "&c1 s0=0" gives "0c1 s0=0". An offset past the end makes
  // std::string throw, so fields must be set before cut.
  SetupImage& field(std::size_t offset, const std::string& text) {
    bytes_.replace(offset, text.size(), text);
    return *this;
  }
  // The windowed options take the 40 bytes 88 to 127. The resident options start at 78, so a text
  // of more than 10 characters there would run into these.
  SetupImage& windowed_options(const std::string& text) { return field(88, text); }
  SetupImage& resident_options(const std::string& text) { return field(78, text); }
  SetupImage& cut(std::size_t size) {
    bytes_.resize(size);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct SetupRun {
  std::int16_t result;
  std::string console;
  SetupInfo info;
  std::string base_dir;
  std::size_t files_left_open;
};

// Runs read_setup once on a fresh Station, so nothing carries over between runs. The results are
// copied out because the Station ends with this function. A null image means that no setup file is
// written.
SetupRun run_setup(Variant variant, const SetupImage* image) {
  Station s(variant);
  if (image != nullptr) s.platform.write_host_file("setup", image->bytes());
  // Set before the read, so that a test can tell whether read_setup emptied it or left it alone.
  s.engine.set_base_dir("C:\\QRV\\");
  SetupRun run;
  run.result = s.engine.read_setup();
  run.console = s.platform.console();
  run.info = s.engine.setup_info;
  run.base_dir = s.engine.base_dir;
  run.files_left_open = s.platform.host_files().open_count();
  return run;
}

struct MessageCase {
  const char* name;
  bool file_present;
  SetupImage image;
  std::string options;  // put where each program reads its options
  std::int16_t windowed_result;
  std::string windowed_console;
  std::int16_t resident_result;
  std::string resident_console;
};

TEST(ReadSetup, EveryMessageAndTheOrderOfTheChecksInBothPrograms) {
  const std::string not_found = "Setup file not found, please run SETUP.EXE first\n";
  // Rows with two mistakes fix the order of the checks: port 9 with a bad rate reports the port,
  // and port 9 with -q reports the option. For a wrong -f the windowed program prints a small f
  // and the character behind it, so -Fx becomes -fx, while the resident one prints just the letter
  // as written.
  const MessageCase cases[] = {
      {"valid file", true, SetupImage(), "", 1, "", 1, ""},
      {"no file", false, SetupImage(), "", 0, not_found, 0, not_found},
      {"-f1 only for the windowed station", true, SetupImage(), "-f1", 1, "", 0,
       "\nWrong option -f\n"},
      {"-f4", true, SetupImage(), "-f4", 0, "\nWrong option -f4\n", 0, "\nWrong option -f\n"},
      {"-F shown as written", true, SetupImage(), "-Fx", 0, "\nWrong option -fx\n", 0,
       "\nWrong option -F\n"},
      {"-x", true, SetupImage(), "-x", 0, "\nWrong option -x\n", 0, "\nWrong option -x\n"},
      {"-X keeps its case in the message", true, SetupImage(), "-X", 0, "\nWrong option -X\n", 0,
       "\nWrong option -X\n"},
      {"a '-' last: the NUL behind it is the wrong switch", true, SetupImage(), "-d -", 0,
       "\nWrong option -", 0, "\nWrong option -"},
      {"letters without '-' are ignored", true, SetupImage(), "a b d x", 1, "", 1, ""},
      {"wrong port", true, SetupImage().field(0, "5"), "", 0, "Wrong port number.\n", 0,
       "Wrong port number.\n"},
      {"port blank then 0", true, SetupImage().field(0, " 0"), "", 0, "Wrong port number.\n", 0,
       "Wrong port number.\n"},
      {"rate 14400", true, SetupImage().field(2, "14400"), "", 0, "Wrong baudrate.\n", 0,
       "Wrong baudrate.\n"},
      {"rate 57600", true, SetupImage().field(2, "57600"), "", 0, "Wrong baudrate.\n", 0,
       "Wrong baudrate.\n"},
      {"rate 2400 and blanks", true, SetupImage().field(2, "2400  "), "", 1, "", 1, ""},
      {"rate 038400", true, SetupImage().field(2, "038400"), "", 1, "", 1, ""},
      {"port checked before rate", true, SetupImage().field(0, "9").field(2, "1"), "", 0,
       "Wrong port number.\n", 0, "Wrong port number.\n"},
      {"options checked before port", true, SetupImage().field(0, "9"), "-q", 0,
       "\nWrong option -q\n", 0, "\nWrong option -q\n"},
      {"empty file", true, SetupImage().cut(0), "", 0, "Wrong port number.\n", 0,
       "Wrong port number.\n"},
      {"a short file with port and rate works", true, SetupImage().cut(10), "", 1, "", 1, ""},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (Variant variant : {Variant::windowed, Variant::resident}) {
      const bool windowed = variant == Variant::windowed;
      SCOPED_TRACE(windowed ? "windowed" : "resident");
      // A copy, because the case is const and the same option text goes to a different offset for
      // each program.
      SetupImage image = c.image;
      if (!c.options.empty()) {
        windowed ? image.windowed_options(c.options) : image.resident_options(c.options);
      }
      const SetupRun run = run_setup(variant, c.file_present ? &image : nullptr);
      EXPECT_EQ(run.result, windowed ? c.windowed_result : c.resident_result);
      EXPECT_EQ(run.console, windowed ? c.windowed_console : c.resident_console);
      // Holds for the failing rows too: an early return must still close the setup file.
      EXPECT_EQ(run.files_left_open, 0u);
    }
  }
}

TEST(ReadSetup, FieldsOfAFullFile) {
  SetupImage image;
  // The fields carry the edge cases: blanks behind the port, the rate and the texts, blanks before
  // the second profile command, and a NUL inside the third. That one needs its length of 7 spelled
  // out, because a plain literal would end at the NUL.
  image.field(0, "2 ")
      .field(2, "19200 ")
      .field(16, "0W")
      .field(28, "&c1 s0=0   ")
      .field(156, "")
      .field(163, "&F0")
      .field(178, "  X4   ")
      .field(193, std::string("M0\0junk", 7))
      .field(208, "&W");
  const SetupRun run = run_setup(Variant::windowed, &image);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.info.port_number, 2);
  EXPECT_EQ(run.info.bit_rate, 19200);
  // The text is put in upper case, loses its trailing blanks, and gets "AT " in front and a
  // carriage return behind.
  EXPECT_STREQ(run.info.init_command, "AT &C1 S0=0\r");
  EXPECT_STREQ(run.info.dial_prefix, "0W");
  EXPECT_STREQ(run.info.answer_command, "ATA\r");
  EXPECT_STREQ(run.info.profile_command[0], "&F0");
  EXPECT_STREQ(run.info.profile_command[1], "  X4");
  EXPECT_STREQ(run.info.profile_command[2], "M0");
  EXPECT_STREQ(run.info.profile_command[3], "&W");
  EXPECT_EQ(run.info.ring_count, 1);
  EXPECT_EQ(
      run.info.long_pause + run.info.no_flow_control + run.info.fax_class + run.info.trace_option,
      0);
}

struct OptionCase {
  const char* options;
  std::string answer_command;
  std::int16_t no_flow_control, trace_option, long_pause, fax_class;
};

TEST(ReadSetup, SwitchesSetTheirFields) {
  // A switch is a '-' and the letter right behind it, in either case, with or without a blank
  // before the '-'. In "-ab" the b has no '-' of its own, so no_flow_control stays 0. In "-b-n -w"
  // the w is accepted but changes none of the fields compared here. -f takes the digit behind it
  // as fax_class.
  const OptionCase cases[] = {
      {"-A -D", "ATDPR\r", 0, 1, 0, 0},
      {"-ab", "ATDPR\r", 0, 0, 0, 0},  // the search goes on after the letter taken
      {"-b-n -w", "ATS0=1\r", 1, 0, 1, 0},
      {"x-f2", "ATS0=1\r", 0, 0, 0, 2},
      {"-f3-d", "ATS0=1\r", 0, 1, 0, 3},
      {"a b d", "ATS0=1\r", 0, 0, 0, 0},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.options);
    SetupImage image;
    // The answer field is filled so that the rows with -a show the switch winning over it: ATDPR
    // instead of ATS0=1.
    image.field(156, "S0=1").windowed_options(c.options);
    const SetupRun run = run_setup(Variant::windowed, &image);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.info.answer_command, c.answer_command);
    EXPECT_EQ(run.info.no_flow_control, c.no_flow_control);
    EXPECT_EQ(run.info.trace_option, c.trace_option);
    EXPECT_EQ(run.info.long_pause, c.long_pause);
    EXPECT_EQ(run.info.fax_class, c.fax_class);
  }
}

// Switches go into setup_info from left to right as they are met, and the failure at -z does not
// undo them. A caller that gets 0 must not take the fields as untouched.
TEST(ReadSetup, SwitchesBeforeAWrongOneStaySet) {
  SetupImage image;
  image.windowed_options("-b -d -z");
  const SetupRun run = run_setup(Variant::windowed, &image);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.info.no_flow_control, 1);
  EXPECT_EQ(run.info.trace_option, 1);
}

TEST(ReadSetup, EachProgramReadsItsOwnOptionsString) {
  SetupImage image;
  // The resident string ends at its NUL before the windowed one begins.
  image.resident_options("-d").windowed_options("-n");
  const SetupRun windowed = run_setup(Variant::windowed, &image);
  const SetupRun resident = run_setup(Variant::resident, &image);
  EXPECT_EQ(windowed.info.long_pause, 1);
  EXPECT_EQ(windowed.info.trace_option, 0);
  EXPECT_EQ(resident.info.long_pause, 0);
  EXPECT_EQ(resident.info.trace_option, 1);
}

TEST(ReadSetup, TheWindowedOptionsEndAtByte127) {
  SetupImage image;
  // 39 blanks, then a '-' at 127 and an 'x' at 128: the 'x' lies outside
  // the string, so the '-' is followed by its end.
  image.windowed_options(std::string(39, ' ')).field(127, "-x");
  const SetupRun run = run_setup(Variant::windowed, &image);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "\nWrong option -");
}

TEST(ReadSetup, TextFieldsInitAnswerAndPrefix) {
  struct Case {
    const char* name;
    SetupImage image;
    std::string init_command, answer_command, dial_prefix;
  };
  // The full-length rows fill a field to its last byte, so no NUL parts it from the next one: the
  // initialisation text ends at 77 before the resident options, the prefix at 25 before the ring
  // count, the answer at 162 before the first profile command.
  const Case cases[] = {
      {"empty init", SetupImage().field(28, std::string(50, ' ')), "AT\r", "ATA\r", ""},
      {"init of 50 characters", SetupImage().field(28, std::string(50, 'm')),
       "AT " + std::string(50, 'M') + "\r", "ATA\r", ""},
      {"init ends at a NUL", SetupImage().field(28, std::string("x1\0y2", 5)), "AT X1\r", "ATA\r",
       ""},
      // The whole 10-character prefix and 7-character answer are kept.
      {"full prefix and answer fields", SetupImage().field(16, "0W,,9W,,1*").field(156, "S0=1DT9"),
       "AT &C1 S0=0\r", "ATS0=1DT9\r", "0W,,9W,,1*"},
      {"answer with trailing blanks", SetupImage().field(156, "A  "), "AT &C1 S0=0\r", "ATA\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupRun run = run_setup(Variant::windowed, &c.image);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.info.init_command, c.init_command);
    EXPECT_EQ(run.info.answer_command, c.answer_command);
    EXPECT_EQ(run.info.dial_prefix, c.dial_prefix);
  }
}

TEST(ReadSetup, RingCountOnlyInTheResidentStation) {
  struct Case {
    const char* field;
    const char* init;
    std::int16_t resident_rings;
  };
  // The field is the two bytes 26 and 27, directly before the initialisation text. Zero, negative
  // and blank counts become 1. With blanks before "5E0", a number read that ran on past the field
  // would pick up the 5.
  const Case cases[] = {
      {"3", "&c1", 3},
      {"12", "&c1", 12},
      {"0", "&c1", 1},
      {"-4", "&c1", 1},
      {"  ", "&c1", 1},
      // Digits of the initialisation text behind the field do not count.
      {"  ", "5E0", 1},
      {"2", "0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SetupImage image;
    image.field(26, c.field).field(28, c.init);
    EXPECT_EQ(run_setup(Variant::resident, &image).info.ring_count, c.resident_rings);
    EXPECT_EQ(run_setup(Variant::windowed, &image).info.ring_count, 1);
  }
}

TEST(ReadSetup, OnlyTheWindowedStationEmptiesBaseDir) {
  SetupImage image;
  EXPECT_EQ(run_setup(Variant::windowed, &image).base_dir, "");
  EXPECT_EQ(run_setup(Variant::resident, &image).base_dir, "C:\\QRV\\");
}

TEST(ReadSetup, AShortFileReadsAsEmptyFields) {
  SetupImage image;
  // The answer text is written and then cut away, since 150 bytes end before offset 156. The
  // default ATA below shows that bytes the file lacks read as an empty field, not as an error.
  image.field(156, "S0=2").cut(150);
  const SetupRun run = run_setup(Variant::windowed, &image);
  ASSERT_EQ(run.result, 1);
  EXPECT_STREQ(run.info.answer_command, "ATA\r");
  for (const auto& profile : run.info.profile_command) EXPECT_STREQ(profile, "");
}

}  // namespace
}  // namespace qrv::engine::testing
