// Acceptance: two QRVW stations on virtual time, each a whole program on its
// own machine, driven only by their window timers, exchange an upload and a
// download through the in-process phone exchange.
#include <gtest/gtest.h>

#include <memory>

#include "engine/message_header.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"

namespace qrv::win::testing {
namespace {

using engine::MessageHeader;
using engine::testing::message_file;
using engine::testing::MessageSpec;
using engine::testing::padded_to_records;

std::string content_of(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 31 + seed * 7) % 251);
  return text;
}

TEST(TwoStations, ExchangeAnUploadAndADownloadDrivenByTheirTimers) {
  SetupSpec b_setup;
  b_setup.port = 2;  // B's modem is on its second port
  StationPair pair({.seed = loop::test_seed(21), .b_setup = b_setup, .b_port = 2});
  loop::VirtualWorld& world = pair.world;
  StationRig& a = *pair.a;
  StationRig& b = *pair.b;

  const std::string upload = message_file(
      {.number = "200", .attempt_state = 3, .log_label = "WEEKLY", .content = content_of(5000, 1)});
  a.dir().write("O1", upload);
  a.dir().write("O2", message_file({.number = "200",
                                    .download = true,
                                    .request_user = "guest",
                                    .request_name = "REPORT.DAT"}));
  const std::string wanted = message_file({.number = "999", .content = content_of(3000, 2)});
  b.dir().write("user", "* who may download\nguest   \n");
  b.dir().write("mailbox/REPORT.DAT", wanted);

  a.start();
  b.start();
  // Long enough for the start-ups, the first new-files scan and both calls.
  world.run_for(loop::s_to_us(600));
  const std::string report = pair.report();

  ASSERT_FALSE(a.finished()) << report;
  ASSERT_FALSE(b.finished()) << report;
  // The upload: in B's first incoming file, stamped as received.
  ASSERT_TRUE(b.dir().has("I0000")) << report;
  std::string expected = padded_to_records(upload);
  const std::string received = b.dir().read("I0000");
  ASSERT_EQ(received.size(), expected.size()) << report;
  expected[MessageHeader::attempt_state_offset] = 1;
  expected.replace(MessageHeader::received_at_offset, 4, received,
                   MessageHeader::received_at_offset, 4);
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(a.dir().has("O1")) << "delivered files leave the queue";

  // The download: the mailbox file in A's first incoming file.
  ASSERT_TRUE(a.dir().has("I0000")) << report;
  const std::string downloaded = a.dir().read("I0000");
  std::string expected_download = padded_to_records(wanted);
  expected_download[MessageHeader::attempt_state_offset] = 3;
  ASSERT_EQ(downloaded.size(), expected_download.size());
  expected_download.replace(MessageHeader::received_at_offset, 4, downloaded,
                            MessageHeader::received_at_offset, 4);
  EXPECT_EQ(downloaded, expected_download);
  EXPECT_FALSE(a.dir().has("O2"));

  // Both calls in A's send.log, delivered; the download in B's mailbox.log.
  const std::string send_log = a.dir().read("send.log");
  ASSERT_EQ(send_log.size(), 160u) << send_log;
  EXPECT_EQ(send_log.substr(72, 8), "-> OK \r\n");
  EXPECT_EQ(send_log.substr(80 + 72, 8), "<- OK \r\n");
  EXPECT_NE(b.dir().read("mailbox.log").find("GUEST    REPORT.DAT"), std::string::npos);

  // Driven by the timers: A's work was a new-files scan, B's two answers.
  const auto scans = work_of(a.work, Work::scan_new);
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans[0].idle_ticks, 5);
  EXPECT_EQ(work_of(b.work, Work::answer).size(), 2u) << report;
  EXPECT_TRUE(a.station().main_window()->IsIconic());
  EXPECT_TRUE(b.station().main_window()->IsIconic());

  a.close_and_finish();
  b.close_and_finish();
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(b.exit_code, 0);
}

}  // namespace
}  // namespace qrv::win::testing
