// The status file's text: every field on its own line whatever its value
// holds, read back as written, and written in one step under a name no
// station search finds.
#include "hosted/station_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dosfs/dos_fs.h"
#include "testing/temp_dir.h"

namespace qrv::hosted {
namespace {

TEST(StationStatus, FieldsComeBackAsWrittenWithControlBytesReplaced) {
  const StatusFields fields = {{"format", "1"},
                               {"state", "call"},
                               {"number", "2\rATH\nx=y"},
                               {"label", "caf\xE9"},
                               {"empty", ""}};
  const std::string text = format_station_status(fields);
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "format=1\nstate=call\nnumber=2?ATH?x=y\nlabel=caf?\nempty=\n");
  const StatusFields back = parse_station_status(text);
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(status_value(back, "number"), "2?ATH?x=y") << "split at the first =";
  EXPECT_EQ(status_value(back, "missing"), "");
  // Lines that are no fields, and CRLF line ends.
  const StatusFields odd =
      parse_station_status("# note\r\n\r\nno equals\n=x\nstate=idle\r\nlast=1");
  EXPECT_EQ(odd, (StatusFields{{"state", "idle"}, {"last", "1"}}));
}

TEST(StationStatus, WrittenInOneStepUnderANameNoSearchFinds) {
  ::qrv::testing::TempDir dir("qrv-station-status");
  ASSERT_EQ(write_station_status(dir.path(), {{"state", "idle"}}), "");
  ASSERT_EQ(write_station_status(dir.path(), {{"state", "call"}}), "");
  EXPECT_EQ(status_value(parse_station_status(dir.read(station_status_name)), "state"), "call");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), station_status_name) << "no temporary file is left";
    ++files;
  }
  EXPECT_EQ(files, 1u);
  dosfs::DosFs fs(dir.path());
  dosfs::FindRecord record{};
  EXPECT_NE(fs.find_first("*.*", 0, record), 0) << record.name();
  EXPECT_NE(write_station_status(dir.file("missing"), {{"state", "idle"}}), "");
}

}  // namespace
}  // namespace qrv::hosted
