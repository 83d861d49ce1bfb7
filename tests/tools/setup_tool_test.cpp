// qrv-setup: the files it writes are read by both programs' read_setup with
// the values asked for; values that do not fit, and files a program would
// refuse, are refused with the program's own words and leave the directory as
// it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/test_platform.h"
#include "tests/tools/tool_dir.h"
#include "tools/qrv-setup/setup_command.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::tools::testing {
namespace {

using engine::Variant;

// Runs the setup tool's command line in-process against a temporary directory and judges it by
// exit status, both output streams and the directory's contents. A file that was written is then
// handed to the engine's own read_setup, once as each program, since the two derive different
// values from the same bytes. A command that was refused is judged by a directory snapshot
// instead, empty or equal to the one taken before. One test goes below the command line and builds
// the image directly, to see a program's console text unaltered.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Takes args by value, so the case tables stay as they are. The first element must be the
// subcommand: an empty list would make begin() + 1 invalid.
ToolRun run_setup(const ToolDir& dir, std::vector<std::string> args) {
  // The directory goes in right behind the subcommand, so {"show"} becomes {"show", "--dir",
  // path}, and the options of the case follow it.
  args.insert(args.begin() + 1, {"--dir", dir.path()});
  std::ostringstream out, err;
  const int status = run_setup_tool(args, out, err);
  return {status, out.str(), err.str()};
}

// What one read leaves behind, taken out of the station because the station ends when
// read_with_engine returns.
struct StationRead {
  std::int16_t result;
  std::string console;
  engine::SetupInfo info;
};

// The engine's read_setup of one program on the file as written, in a station
// directory of its own.
StationRead read_with_engine(const ToolDir& dir, Variant variant) {
  engine::testing::Station s(variant);
  s.platform.write_host_file("setup", dir.read("setup"));
  StationRead r;
  r.result = s.engine.read_setup();
  // Taken after read_setup, since the text of a refusal is written during that call.
  r.console = s.platform.console();
  r.info = s.engine.setup_info;
  return r;
}

// The cases fill this by position, so a field added or moved here shifts the values in every row
// of the table.
struct Expected {
  std::int16_t port_number;
  std::int32_t bit_rate;
  const char* init_command;
  const char* dial_prefix;
  const char* answer_command;
  const char* profile1;
  const char* profile4;
  std::int16_t ring_count;
  // Derived from the options string: in the cases below -n sets long_pause, -b no_flow_control,
  // -f2 makes fax_class 2 and -d sets trace_option.
  std::int16_t long_pause, no_flow_control, fax_class, trace_option;
};

// One command line with two expectations. With --rings 12, for instance, the resident program
// reads a ring count of 12 and the windowed one still has 1.
struct WriteCase {
  const char* name;
  std::vector<std::string> args;
  Expected windowed;
  Expected resident;
};

// Uses EXPECT throughout, so one run reports every field that differs; the trace name tells which
// program's values they were.
void expect_info(const Expected& want, const engine::SetupInfo& got, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.port_number, want.port_number);
  EXPECT_EQ(got.bit_rate, want.bit_rate);
  // The texts are compared with STREQ because the wanted values are pointers, and EXPECT_EQ would
  // compare addresses.
  EXPECT_STREQ(got.init_command, want.init_command);
  EXPECT_STREQ(got.dial_prefix, want.dial_prefix);
  EXPECT_STREQ(got.answer_command, want.answer_command);
  EXPECT_STREQ(got.profile_command[0], want.profile1);
  // Profiles are numbered from 1 on the command line and from 0 in the array, so --profile4 is
  // found at index 3.
  EXPECT_STREQ(got.profile_command[3], want.profile4);
  EXPECT_EQ(got.ring_count, want.ring_count);
  EXPECT_EQ(got.long_pause, want.long_pause);
  EXPECT_EQ(got.no_flow_control, want.no_flow_control);
  EXPECT_EQ(got.fax_class, want.fax_class);
  EXPECT_EQ(got.trace_option, want.trace_option);
}

TEST(SetupToolWrite, BothProgramsReadTheValuesAskedFor) {
  // The programs put "AT " before the init text, raise it to capitals and end it with CR: 50 times
  // 'x' is read as 3 + 50 + 1 = 54 characters. It is a named string because the table keeps its
  // c_str() pointer, which must stay valid through the loop.
  const std::string full_init = "AT " + std::string(50, 'X') + "\r";
  // The last two rows depend on where the strings lie: the resident one starts at byte 78 and the
  // windowed one at byte 88. "-b -d -n " is 9 characters, so with its terminating zero it fills
  // bytes 78 to 87 and leaves the windowed string empty. "-b", 8 spaces and "-d" put the "-d" at
  // 78 + 10 = 88, where the windowed program finds it as its whole string.
  const WriteCase cases[] = {
      {"plain",
       {"write", "--port", "1", "--rate", "9600"},
       {1, 9600, "AT\r", "", "ATA\r", "", "", 1, 0, 0, 0, 0},
       {1, 9600, "AT\r", "", "ATA\r", "", "", 1, 0, 0, 0, 0}},
      {"every field full",
       {"write", "--port", "4", "--rate", "38400", "--prefix", "0123456789", "--rings", "12",
        "--init", std::string(50, 'x'), "--answer", "S0=2A;X", "--profile1", "&F1&C1&D2X4W2E0",
        "--profile4", "Z"},
       {4, 38400, full_init.c_str(), "0123456789", "ATS0=2A;X\r", "&F1&C1&D2X4W2E0", "Z", 1, 0, 0,
        0, 0},
       {4, 38400, full_init.c_str(), "0123456789", "ATS0=2A;X\r", "&F1&C1&D2X4W2E0", "Z", 12, 0, 0,
        0, 0}},
      {"each program its own options",
       {"write", "--port", "2", "--rate", "2400", "--init", "&c1 s0=0", "--windowed-options",
        "-d -f2 -n", "--resident-options", "-b -a"},
       {2, 2400, "AT &C1 S0=0\r", "", "ATA\r", "", "", 1, 1, 0, 2, 1},
       {2, 2400, "AT &C1 S0=0\r", "", "ATDPR\r", "", "", 1, 0, 1, 0, 0}},
      {"one string for both",
       {"write", "--port", "3", "--rate", "300", "--options", "-B -D"},
       {3, 300, "AT\r", "", "ATA\r", "", "", 1, 0, 1, 0, 1},
       {3, 300, "AT\r", "", "ATA\r", "", "", 1, 0, 1, 0, 1}},
      {"resident string of 10 and no windowed string",
       {"write", "--port", "1", "--rate", "1200", "--resident-options", "-b -d -n "},
       {1, 1200, "AT\r", "", "ATA\r", "", "", 1, 0, 0, 0, 0},
       {1, 1200, "AT\r", "", "ATA\r", "", "", 1, 1, 1, 0, 1}},
      {"windowed string as the resident string's tail",
       {"write", "--port", "1", "--rate", "19200", "--resident-options", "-b        -d",
        "--windowed-options", "-d"},
       {1, 19200, "AT\r", "", "ATA\r", "", "", 1, 0, 0, 0, 1},
       {1, 19200, "AT\r", "", "ATA\r", "", "", 1, 0, 1, 0, 1}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, because write without --replace refuses when a setup file is
    // already there.
    ToolDir dir;
    const ToolRun run = run_setup(dir, c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("setup").size(), engine::SetupFile::read_size);
    const StationRead windowed = read_with_engine(dir, Variant::windowed);
    const StationRead resident = read_with_engine(dir, Variant::resident);
    // Both reads must succeed before any field is compared; otherwise the differences listed would
    // only be consequences of the refusal.
    ASSERT_EQ(windowed.result, 1) << windowed.console;
    ASSERT_EQ(resident.result, 1) << resident.console;
    EXPECT_EQ(windowed.console, "");
    expect_info(c.windowed, windowed.info, "windowed");
    expect_info(c.resident, resident.info, "resident");
  }
}

TEST(SetupToolWrite, RefusesWhatDoesNotFitOrWhatAProgramWouldRefuse) {
  struct RefusalCase {
    std::vector<std::string> args;
    const char* message;  // a part of the one line on stderr
  };
  // Accepted as it stands, so in the cases made by `with` the added arguments alone cause the
  // refusal.
  const std::vector<std::string> base = {"write", "--port", "1", "--rate", "9600"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Two kinds of refusal are mixed here. Port "123" is too long for its field, while port "5" fits
  // and is turned down only by read_setup. The lengths are one above those that the write test
  // shows accepted: 11 against 10 for the prefix, 51 against 50 for the init text, 8 against 7 for
  // the answer text, 16 against 15 for a profile. "-b -d -n -w" has 11 characters and so reaches
  // from byte 78 to 88, the first byte of the windowed string.
  const RefusalCase cases[] = {
      {{"write", "--port", "5", "--rate", "9600"},
       "the windowed station (QRVW) would refuse this file: Wrong port number."},
      {{"write", "--port", "0", "--rate", "9600"}, "Wrong port number."},
      {{"write", "--port", "1", "--rate", "14400"}, "Wrong baudrate."},
      {{"write", "--port", "123", "--rate", "9600"}, "port: \"123\" has 3 digits"},
      {{"write", "--port", "1x", "--rate", "9600"}, "port: \"1x\" is not a decimal number"},
      {{"write", "--port", "1", "--rate", "1234567"}, "bit rate: \"1234567\" has 7 digits"},
      {with({"--windowed-options", "-x"}), "would refuse this file: Wrong option -x"},
      {with({"--windowed-options", "-f4"}), "Wrong option -f4"},
      {with({"--resident-options", "-f1"}),
       "the resident station (QRVR) would refuse this file: Wrong option -f"},
      {with({"--windowed-options", "-d -"}), "Wrong option -"},
      {with({"--prefix", "01234567890"}), "dial prefix: \"01234567890\" has 11 characters"},
      {with({"--init", std::string(51, 'a')}), "init text:"},
      {with({"--answer", "12345678"}), "answer text:"},
      {with({"--profile3", std::string(16, 'a')}), "profile 3:"},
      {with({"--rings", "0"}), "ring count"},
      {with({"--rings", "100"}), "ring count: \"100\" has 3 digits"},
      {with({"--windowed-options", std::string(41, ' ')}), "windowed options:"},
      {with({"--init", "&c1\ts0=0"}), "init text: only printable ASCII"},
      {with({"--resident-options", "-b -d -n -w", "--windowed-options", "-d"}),
       "the two options strings share bytes 88..117"},
      {with({"--resident-options", "-b -d -n -w"}), "the two options strings share"},
      {with({"--options", "-d", "--windowed-options", "-b"}), "not both"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolDir dir;
    const ToolRun run = run_setup(dir, c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The programs' option messages have a line end on both sides, as in "\nWrong option -x\n",
    // yet the tool must report them in a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Neither a setup file nor a temporary one may be left by a refusal.
    EXPECT_TRUE(dir.snapshot().empty());
  }
}

// Builds the image without the command line, whose refusal would stop these values before a file
// existed. Here the exact text counts, with its line ends, and not just a part of it.
TEST(SetupToolWrite, ReportsTheProgramsOwnConsoleTexts) {
  struct TextCase {
    const char* windowed_options;
    const char* resident_options;
    const char* port;
    const char* rate;
    const char* windowed_console;
    const char* resident_console;
  };
  // In the first row only the windowed string is wrong, so the resident console stays empty: each
  // program looks at its own options. Port and rate are shared, so both complain about those.
  const TextCase cases[] = {
      {"-x", "", "1", "9600", "\nWrong option -x\n", ""},
      {"-f4", "-f1", "1", "9600", "\nWrong option -f4\n", "\nWrong option -f\n"},
      {"", "", "5", "9600", "Wrong port number.\n", "Wrong port number.\n"},
      {"", "", "1", "7200", "Wrong baudrate.\n", "Wrong baudrate.\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.windowed_console);
    SetupValues values;
    values.port = c.port;
    values.rate = c.rate;
    values.windowed_options = c.windowed_options;
    values.resident_options = c.resident_options;
    std::vector<std::uint8_t> image;
    // An empty return means that the values fit their fields. Port "5" and rate "7200" do fit, and
    // only the reading programs reject them.
    ASSERT_EQ(build_setup_image(values, image), "");
    EXPECT_EQ(read_as_station(image, Variant::windowed).console, c.windowed_console);
    EXPECT_EQ(read_as_station(image, Variant::resident).console, c.resident_console);
  }
}

TEST(SetupToolWrite, KeepsAnExistingFileUnlessToldToReplaceIt) {
  ToolDir dir;
  ASSERT_EQ(run_setup(dir, {"write", "--port", "1", "--rate", "9600"}).status, 0);
  const auto before = dir.snapshot();
  // Port and rate both differ from the first file, so an overwrite would show in the snapshot.
  const ToolRun again = run_setup(dir, {"write", "--port", "2", "--rate", "2400"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos);
  EXPECT_EQ(dir.snapshot(), before);

  ASSERT_EQ(run_setup(dir, {"write", "--replace", "--port", "2", "--rate", "2400"}).status, 0);
  EXPECT_EQ(read_with_engine(dir, Variant::windowed).info.port_number, 2);
  EXPECT_EQ(dir.snapshot().size(), 1u);  // no temporary file left behind
}

TEST(SetupToolChange, ChangesOnlyTheFieldsGiven) {
  ToolDir dir;
  // Gives each program a different option, so that the checks after the change can tell whether
  // both strings survived.
  ASSERT_EQ(run_setup(dir, {"write", "--port", "3", "--rate", "4800", "--init", "&c1",
                            "--windowed-options", "-d", "--resident-options", "-n", "--rings", "4"})
                .status,
            0);
  // The new rate replaces a stored one and profile 2 fills a field that was empty; nothing else is
  // named and must stay.
  ASSERT_EQ(run_setup(dir, {"change", "--rate", "19200", "--profile2", "M0"}).status, 0);
  const StationRead windowed = read_with_engine(dir, Variant::windowed);
  const StationRead resident = read_with_engine(dir, Variant::resident);
  EXPECT_EQ(windowed.info.port_number, 3);
  EXPECT_EQ(windowed.info.bit_rate, 19200);
  EXPECT_STREQ(windowed.info.init_command, "AT &C1\r");
  EXPECT_STREQ(windowed.info.profile_command[1], "M0");
  EXPECT_EQ(windowed.info.trace_option, 1);
  // Comes from the resident "-n", as trace_option above comes from the windowed "-d".
  EXPECT_EQ(resident.info.long_pause, 1);
  EXPECT_EQ(resident.info.ring_count, 4);

  const auto before = dir.snapshot();
  // The new rate fits its field but no program accepts it, so the good file must remain byte for
  // byte.
  const ToolRun bad = run_setup(dir, {"change", "--rate", "14400"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Wrong baudrate."), std::string::npos);
  EXPECT_EQ(dir.snapshot(), before);

  // A change needs a file to start from; without one it fails and must not create it.
  ToolDir empty;
  EXPECT_EQ(run_setup(empty, {"change", "--rate", "9600"}).status, 1);
  EXPECT_TRUE(empty.snapshot().empty());
}

TEST(SetupToolShow, ShowsFieldsAndWhatEachProgramDerives) {
  ToolDir dir;
  ASSERT_EQ(run_setup(dir, {"write", "--port", "2", "--rate", "2400", "--init", "&c1 s0=0",
                            "--windowed-options", "-a -f1", "--rings", "3"})
                .status,
            0);
  const ToolRun show = run_setup(dir, {"show"});
  EXPECT_EQ(show.status, 0);
  // Each text is searched for anywhere in the output. The two answer commands differ because only
  // the windowed options contain -a: "ATDPR\r" belongs to the windowed program and "ATA\r" to the
  // resident one.
  for (const char* line :
       {"init text             28   50  \"&c1 s0=0\"", "windowed station (QRVW): accepted",
        "resident station (QRVR): accepted", "  init_command      \"AT &C1 S0=0\\r\"",
        "  answer_command    \"ATDPR\\r\"", "  answer_command    \"ATA\\r\"",
        "  fax_class         1", "  ring_count        3", "  port_number       2 (COM2)"}) {
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
  }

  // A file another tool wrote, which the resident program refuses.
  ToolDir other;
  // Each replace below puts in as many characters as it takes out, so the image stays 512 bytes
  // long and the later offsets hold. The "-f1" at byte 78 is the resident program's string, and
  // that program does not know -f.
  std::string image(512, '\0');
  image.replace(0, 1, "1");
  image.replace(2, 4, "9600");
  image.replace(78, 3, "-f1");
  // Written in capitals, while the tool's own file is "setup": show has to find it under this
  // spelling too.
  other.write("SETUP", image);
  // One refusing program is enough for status 1, but the report still goes to standard output,
  // with the line ends of the console text shown as \n.
  const ToolRun refused = run_setup(other, {"show"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("resident station (QRVR): refused\n  read_setup prints "
                             "\"\\nWrong option -f\\n\""),
            std::string::npos)
      << refused.out;

  ToolDir none;
  const ToolRun missing = run_setup(none, {"show"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qrv-setup: there is no setup file in " + none.path() +
                             "; write one with qrv-setup write --port N --rate BPS\n");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace qrv::tools::testing
