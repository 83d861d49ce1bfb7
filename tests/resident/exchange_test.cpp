// Acceptance: a QRVR station (the resident program on the host model of a
// PC, its COM1 on a virtual modem) and a QRVW station (the whole windowed
// program), on virtual time and the in-process phone exchange, each driven
// only by its own timer, exchange files both ways. First QRVW calls QRVR: an
// upload into QRVR's station and a download from its mailbox; then QRVR
// calls QRVW: an upload from its queue and a download request. Checked
// through the delivered files (byte for byte), both stations' send.log and
// mailbox.log, and their queues; and both end cleanly (QRVW closes, QRVR is
// removed with "QRVR -R").
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/resident_rig.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"

namespace qrv::testing {
namespace {

using engine::Engine;
using engine::MessageHeader;
using engine::testing::message_file;
using engine::testing::padded_to_records;
using win::testing::setup_file;
using win::testing::StationRig;

std::string content_of(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = char((i * 37 + seed * 11) % 256);
  return text;
}

// What a station keeps of a file it received: the file padded to whole
// records, with its reception mark and the time of reception (taken from
// `received`) in the header.
std::string as_received(const std::string& sent, std::uint8_t mark, const std::string& received) {
  std::string expected = padded_to_records(sent);
  expected[MessageHeader::attempt_state_offset] = char(mark);
  if (received.size() >= MessageHeader::received_at_offset + MessageHeader::date_time_size)
    expected.replace(MessageHeader::received_at_offset, MessageHeader::date_time_size, received,
                     MessageHeader::received_at_offset, MessageHeader::date_time_size);
  return expected;
}

// Each send.log record as "DIRECTION RESULT NUMBER LABEL" ("-> OK 200 NOTE").
std::vector<std::string> send_log_calls(const std::string& log) {
  std::vector<std::string> calls;
  for (std::size_t at = 0; at + Engine::SendLogRecord::size <= log.size();
       at += Engine::SendLogRecord::size) {
    const std::string record = log.substr(at, Engine::SendLogRecord::size);
    // The text: date, time, number, duration, label.
    std::istringstream text(record.substr(0, Engine::SendLogRecord::text_size));
    std::string date, time, number, duration, label;
    text >> date >> time >> number >> duration >> label;
    calls.push_back(record.substr(Engine::SendLogRecord::direction_offset, 6) + number + " " +
                    label);
  }
  return calls;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool queue_empty(const TempDir& dir) {
  for (const char* name : {"O1", "O2"})
    if (dir.has(name)) return false;
  return true;
}

// A QRVR station on number 100 and a QRVW station on number 200, each on its
// modem at the virtual exchange.
struct TwoStations {
  explicit TwoStations(std::uint64_t seed) : world{loop::VirtualWorld::Options{seed}} {}

  static modem::HayesModemOptions named(const char* name) {
    modem::HayesModemOptions options;
    options.name = name;
    return options;
  }
  ResidentRig::Options on_resident_modem() {
    ResidentRig::Options options;
    options.com1 = &resident_modem;
    return options;
  }
  StationRig::Options on_windowed_modem() {
    StationRig::Options options;
    options.com[0] = &windowed_modem;
    return options;
  }

  loop::VirtualWorld world;
  modem::VirtualExchange exchange{world, world.rng().fork()};
  modem::HayesModem resident_modem{world, exchange.add_line("100"), named("modem 100")};
  modem::HayesModem windowed_modem{world, exchange.add_line("200"), named("modem 200")};
  ResidentRig qrvr{world, "QRVR 100", on_resident_modem()};
  StationRig qrvw{world, "QRVW 200", on_windowed_modem()};
};

TEST(QrvrAndQrvw, ExchangeUploadsAndDownloadsBothWaysDrivenByTheirTimers) {
  TwoStations stations(loop::test_seed(41));
  loop::VirtualWorld& world = stations.world;
  ResidentRig& qrvr = stations.qrvr;
  StationRig& qrvw = stations.qrvw;

  // The same setup file for both: each reads its own part of it.
  for (const TempDir* dir : {&qrvr.dir(), &qrvw.dir()}) {
    dir->write("setup", setup_file({}));
    dir->write("user", "* who may download\nguest   \n");
  }
  const std::string news = message_file({.number = "999", .content = content_of(4000, 1)});
  qrvr.dir().write("mailbox/NEWS.TXT", news);
  const std::string report = message_file({.number = "999", .content = content_of(2500, 2)});
  qrvw.dir().write("mailbox/REPORT.DAT", report);

  // QRVW calls QRVR.
  const std::string to_qrvr = message_file({.number = "100",
                                            .attempt_state = 3,
                                            .log_label = "TO-QRVR",
                                            .content = content_of(6000, 3)});
  qrvw.dir().write("O1", to_qrvr);
  qrvw.dir().write("O2", message_file({.number = "100",
                                       .download = true,
                                       .request_user = "guest",
                                       .request_name = "NEWS.TXT"}));

  qrvr.start();
  qrvw.start();
  const auto consoles = [&] {
    return "\nQRVR:\n" + qrvr.console() + "\nQRVW:\n" + qrvw.console() + "\nseed " +
           std::to_string(world.seed());
  };
  const auto run_until = [&](const std::function<bool()>& done) {
    for (int minute = 0; minute < 15 && !done(); ++minute) world.run_for(loop::s_to_us(60));
    return done();
  };
  ASSERT_TRUE(run_until([&] { return queue_empty(qrvw.dir()) && qrvr.dir().has("mailbox.log"); }))
      << consoles();
  ASSERT_TRUE(qrvr.installed());

  // Then QRVR calls QRVW, once QRVW's calls are over.
  const std::string to_qrvw = message_file({.number = "200",
                                            .attempt_state = 3,
                                            .log_label = "TO-QRVW",
                                            .content = content_of(7000, 4)});
  qrvr.dir().write("O1", to_qrvw);
  qrvr.dir().write("O2", message_file({.number = "200",
                                       .download = true,
                                       .request_user = "guest",
                                       .request_name = "REPORT.DAT"}));
  ASSERT_TRUE(run_until([&] { return queue_empty(qrvr.dir()) && qrvw.dir().has("mailbox.log"); }))
      << consoles();
  // The last call's hangup.
  world.run_for(loop::s_to_us(30));

  // QRVR's incoming files: QRVW's upload, then REPORT.DAT from QRVW's mailbox.
  const std::string qrvr_upload = qrvr.dir().read("I0000");
  EXPECT_EQ(qrvr_upload, as_received(to_qrvr, MessageHeader::received_upload, qrvr_upload))
      << consoles();
  const std::string qrvr_download = qrvr.dir().read("I0001");
  EXPECT_EQ(
      qrvr_download,
      as_received(report, MessageHeader::received_upload | MessageHeader::received_download_bit,
                  qrvr_download));
  EXPECT_FALSE(qrvr.dir().has("I0002"));
  // QRVW's: NEWS.TXT from QRVR's mailbox, then QRVR's upload.
  const std::string qrvw_download = qrvw.dir().read("I0000");
  EXPECT_EQ(qrvw_download,
            as_received(news, MessageHeader::received_upload | MessageHeader::received_download_bit,
                        qrvw_download));
  const std::string qrvw_upload = qrvw.dir().read("I0001");
  EXPECT_EQ(qrvw_upload, as_received(to_qrvw, MessageHeader::received_upload, qrvw_upload));
  EXPECT_FALSE(qrvw.dir().has("I0002"));

  // Each caller logged its two calls, delivered; each answerer the download
  // it served from its mailbox. Nothing is left in either queue.
  EXPECT_EQ(send_log_calls(qrvw.dir().read("send.log")),
            (std::vector<std::string>{"-> OK 100 TO-QRVR", "<- OK 100 NEWS.TXT"}));
  EXPECT_EQ(send_log_calls(qrvr.dir().read("send.log")),
            (std::vector<std::string>{"-> OK 200 TO-QRVW", "<- OK 200 REPORT.DAT"}));
  EXPECT_NE(qrvr.dir().read("mailbox.log").find("GUEST    NEWS.TXT\r\n"), std::string::npos)
      << qrvr.dir().read("mailbox.log");
  EXPECT_NE(qrvw.dir().read("mailbox.log").find("GUEST    REPORT.DAT\r\n"), std::string::npos)
      << qrvw.dir().read("mailbox.log");
  EXPECT_TRUE(queue_empty(qrvr.dir()));
  EXPECT_TRUE(queue_empty(qrvw.dir()));
  EXPECT_EQ(qrvr.open_files(), 0u);
  EXPECT_EQ(qrvw.station().platform().host_files().open_count(), 0u);
  // QRVR answered two calls and made two, each in its window.
  EXPECT_EQ(occurrences(qrvr.console(), "\nAnswering call."), 2) << consoles();
  EXPECT_EQ(occurrences(qrvr.console(), "\nOriginating call."), 2) << consoles();

  qrvw.close_and_finish();
  EXPECT_EQ(qrvw.exit_code, 0);
  qrvr.close_and_finish();
  EXPECT_TRUE(qrvr.finished());
  EXPECT_EQ(qrvr.exit_code, 0) << "removed, every vector put back\n" << qrvr.screen_text();
}

// Glare: each station has a file queued for the other and their scans come
// at almost the same moment, so each dials while the other's call rings or
// is being dialled. Each caller then hears busy (neither connects to a modem
// that is dialling, which would end in a failed call logged as an error), and
// the stations' scans drift apart until one call gets through and then the
// other. Whichever starts first, and by whatever margin, both files arrive
// intact and each send.log holds just the one delivered call.
TEST(QrvrAndQrvw, CallsThatMeetEachOtherEndWithBothFilesDelivered) {
  struct Case {
    loop::micros qrvw_later_us;  // negative: QRVW starts first
  };
  const Case cases[] = {{0},
                        {loop::ms_to_us(200)},
                        {loop::ms_to_us(1000)},
                        {loop::ms_to_us(2500)},
                        {-loop::ms_to_us(100)},
                        {-loop::ms_to_us(500)},
                        {-loop::ms_to_us(2000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE("QRVW starts " + std::to_string(c.qrvw_later_us / 1000) + " ms after QRVR");
    TwoStations stations(loop::test_seed(43));
    loop::VirtualWorld& world = stations.world;
    ResidentRig& qrvr = stations.qrvr;
    StationRig& qrvw = stations.qrvw;
    for (const TempDir* dir : {&qrvr.dir(), &qrvw.dir()}) dir->write("setup", setup_file({}));
    // Enough attempts for the scans to drift apart (each meeting costs
    // both an attempt).
    const std::string to_qrvw = message_file({.number = "200",
                                              .attempt_state = 20,
                                              .log_label = "TO-QRVW",
                                              .content = content_of(3000, 5)});
    const std::string to_qrvr = message_file({.number = "100",
                                              .attempt_state = 20,
                                              .log_label = "TO-QRVR",
                                              .content = content_of(3000, 6)});
    qrvr.dir().write("O1", to_qrvw);
    qrvw.dir().write("O1", to_qrvr);

    const loop::micros lead_us = c.qrvw_later_us < 0 ? -c.qrvw_later_us : c.qrvw_later_us;
    if (c.qrvw_later_us < 0) {
      qrvw.start();
      world.run_for(lead_us);
      qrvr.start();
    } else {
      qrvr.start();
      world.run_for(lead_us);
      qrvw.start();
    }
    for (int minute = 0; minute < 40 && !(queue_empty(qrvr.dir()) && queue_empty(qrvw.dir()));
         ++minute)
      world.run_for(loop::s_to_us(60));
    world.run_for(loop::s_to_us(30));  // the last call's hangup
    const std::string consoles = "\nQRVR:\n" + qrvr.console() + "\nQRVW:\n" + qrvw.console() +
                                 "\nseed " + std::to_string(world.seed());

    EXPECT_TRUE(queue_empty(qrvr.dir()) && queue_empty(qrvw.dir())) << consoles;
    const std::string at_qrvw = qrvw.dir().read("I0000");
    EXPECT_TRUE(at_qrvw == as_received(to_qrvw, MessageHeader::received_upload, at_qrvw));
    const std::string at_qrvr = qrvr.dir().read("I0000");
    EXPECT_TRUE(at_qrvr == as_received(to_qrvr, MessageHeader::received_upload, at_qrvr));
    EXPECT_FALSE(qrvw.dir().has("I0001"));
    EXPECT_FALSE(qrvr.dir().has("I0001"));
    EXPECT_EQ(send_log_calls(qrvr.dir().read("send.log")),
              std::vector<std::string>{"-> OK 200 TO-QRVW"})
        << consoles;
    EXPECT_EQ(send_log_calls(qrvw.dir().read("send.log")),
              std::vector<std::string>{"-> OK 100 TO-QRVR"})
        << consoles;

    qrvw.close_and_finish();
    qrvr.close_and_finish();
    EXPECT_EQ(qrvw.exit_code, 0);
    EXPECT_EQ(qrvr.exit_code, 0);
  }
}

}  // namespace
}  // namespace qrv::testing
