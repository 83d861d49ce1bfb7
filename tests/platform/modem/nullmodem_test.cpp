// DOSBox's nullmodem stream: its coding as a table, and virtual modems on
// NullmodemPorts driven by clients that behave like DOSBox's COM port, in one
// process on 127.0.0.1: the AT dialogue, a call through the phonebook with
// 0xFF data both ways, BUSY, CTS and RTS, a DTR drop and DOSBox going away.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/rng.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/nullmodem_code.h"
#include "platform/modem/nullmodem_port.h"
#include "platform/modem/tcp_line.h"
#include "testing/temp_dir.h"
#include "tests/platform/modem/dosbox_client.h"

namespace qrv::modem {
namespace {

using nullmodem::Item;
using Kind = nullmodem::Item::Kind;

std::vector<Item> decode(nullmodem::Decoder& decoder, const std::string& bytes) {
  std::vector<Item> items;
  for (char c : bytes) {
    if (auto item = decoder.take(static_cast<std::uint8_t>(c))) items.push_back(*item);
  }
  return items;
}

TEST(NullmodemCode, DecodesDataAndLineStatesWhereverTheReadsSplit) {
  struct Case {
    std::string wire;
    std::vector<Item> items;
  };
  const std::vector<Case> cases = {
      {"AB", {{Kind::data, 'A'}, {Kind::data, 'B'}}},
      {std::string("\xff\xff", 2), {{Kind::data, 0xff}}},
      {std::string("\xff\x00", 2), {{Kind::lines, 0x00}}},
      {std::string("\xff\x03", 2), {{Kind::lines, 0x03}}},
      {std::string("\xff\x07", 2), {{Kind::lines, 0x07}}},  // a break with DTR and RTS
      {std::string("\xff\xff\xff\xff", 4), {{Kind::data, 0xff}, {Kind::data, 0xff}}},
      {std::string("\x00\xff\xff\xff\x01\x42\xff\xfe", 8),
       {{Kind::data, 0x00},
        {Kind::data, 0xff},
        {Kind::lines, 0x01},
        {Kind::data, 0x42},
        {Kind::lines, 0xfe}}},
      // DOSBox's greeting, then DTR and RTS on.
      {std::string("\xff\x00\xff\x00\xff\x00\xff\x03", 8),
       {{Kind::lines, 0}, {Kind::lines, 0}, {Kind::lines, 0}, {Kind::lines, 3}}},
  };
  for (const Case& c : cases) {
    // In one read, and in two reads split at every place.
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
      nullmodem::Decoder decoder;
      std::vector<Item> items = decode(decoder, c.wire.substr(0, split));
      for (const Item& item : decode(decoder, c.wire.substr(split))) items.push_back(item);
      EXPECT_EQ(items, c.items) << "case of " << c.wire.size() << " bytes split at " << split;
      EXPECT_FALSE(decoder.in_escape());
    }
  }
  nullmodem::Decoder decoder;
  EXPECT_TRUE(decode(decoder, "\xff").empty());
  EXPECT_TRUE(decoder.in_escape());
}

TEST(NullmodemCode, EncodesAndRoundTripsEveryByteAmongLineStates) {
  std::string out;
  for (std::uint8_t b : {0x00, 0x41, 0xff, 0xfe}) nullmodem::encode_data(b, out);
  nullmodem::encode_lines(nullmodem::line_bit::rts_cts | nullmodem::line_bit::dtr_dsr, out);
  EXPECT_EQ(out, std::string("\x00\x41\xff\xff\xfe\xff\x03", 7));

  loop::Rng rng(5);
  std::vector<Item> sent;
  std::string wire;
  for (int i = 0; i < 20000; ++i) {
    if (rng.chance(0.05)) {
      const auto bits = static_cast<std::uint8_t>(rng.below(8));
      nullmodem::encode_lines(bits, wire);
      sent.push_back({Kind::lines, bits});
    } else {
      const auto byte = static_cast<std::uint8_t>(rng.chance(0.2) ? 0xff : rng.below(256));
      nullmodem::encode_data(byte, wire);
      sent.push_back({Kind::data, byte});
    }
  }
  nullmodem::Decoder decoder;
  EXPECT_EQ(decode(decoder, wire), sent);
}

constexpr loop::micros reply_us = loop::s_to_us(5);
const std::string ok = "\r\nOK\r\n";
constexpr std::uint8_t cts_dsr = nullmodem::line_bit::rts_cts | nullmodem::line_bit::dtr_dsr;

TcpLineOptions taking_calls() {
  TcpLineOptions options;
  options.listen = "127.0.0.1:0";
  return options;
}
TcpLineOptions dialling_from(const std::string& phonebook) {
  TcpLineOptions options;
  options.phonebook_path = phonebook;
  return options;
}

// A virtual modem whose station side is a NullmodemPort on 127.0.0.1.
struct DosboxModem {
  DosboxModem(loop::RealLoop& loop, TcpLineOptions line_options, std::uint32_t line_rate = 14400)
      : line(loop, line_options),
        modem(loop, line,
              [&] {
                HayesModemOptions options;
                options.pace_port = false;
                options.dialect.handshake_us = loop::ms_to_us(200);
                options.dialect.max_line_rate = line_rate;
                options.trace_max_entries = 100000;
                return options;
              }()),
        port(loop, modem, "127.0.0.1:0") {
    EXPECT_EQ(line.error(), "");
    EXPECT_EQ(port.error(), "");
    port.set_notice_listener([this](const std::string& text) { notices.push_back(text); });
  }
  TcpLine line;
  HayesModem modem;
  NullmodemPort port;
  std::vector<std::string> notices;
};

// A client as DOSBox is once the DOS program has set MCR = 03h, with the
// modem's echo off.
std::unique_ptr<DosboxClient> open_station(loop::RealLoop& loop, DosboxModem& m) {
  auto client = std::make_unique<DosboxClient>(loop, m.port.listen_port());
  EXPECT_TRUE(client->expect_lines(cts_dsr, reply_us)) << "CTS and DSR are told at once";
  client->set_lines(true, true);
  client->type("ATE0\r");
  EXPECT_TRUE(client->expect(ok, reply_us));
  return client;
}

TEST(NullmodemPort, AtDialogueRtsHoldsRepliesAndASecondDosboxIsRefused) {
  loop::RealLoop loop;
  DosboxModem m(loop, {});
  DosboxClient dosbox(loop, m.port.listen_port());
  ASSERT_TRUE(dosbox.expect_lines(cts_dsr, reply_us));
  dosbox.pause_ms(50);
  EXPECT_FALSE(m.modem.dtr()) << "DOSBox says all lines are off until the program sets MCR";

  dosbox.set_lines(true, true);
  dosbox.type("AT\r");
  ASSERT_TRUE(dosbox.expect("AT\r\r\nOK\r\n", reply_us)) << "echo, then the result";
  EXPECT_TRUE(m.modem.dtr());
  dosbox.type("ATE0 V0\r");
  ASSERT_TRUE(dosbox.expect("ATE0 V0\r0\r", reply_us));
  dosbox.type("ATV1 I0\r");
  ASSERT_TRUE(dosbox.expect("QRV virtual modem", reply_us));
  ASSERT_TRUE(dosbox.expect(ok, reply_us));

  // With RTS off (and &K3) the modem holds its reply until RTS comes back.
  dosbox.data().clear();
  dosbox.set_lines(true, false);
  dosbox.type("AT\r");
  EXPECT_FALSE(dosbox.expect(ok, loop::ms_to_us(300)));
  dosbox.set_lines(true, true);
  EXPECT_TRUE(dosbox.expect(ok, reply_us));

  // DOSBox never reconnects, so the port keeps the first one; a second is
  // closed and the first goes on.
  {
    DosboxClient second(loop, m.port.listen_port());
    EXPECT_TRUE(second.expect_closed(reply_us));
    EXPECT_TRUE(second.data().empty());
  }
  dosbox.type("AT\r");
  EXPECT_TRUE(dosbox.expect(ok, reply_us));
  ASSERT_EQ(m.notices.size(), 2u);
  EXPECT_EQ(m.notices[0].rfind("connected from 127.0.0.1:", 0), 0u) << m.notices[0];
  EXPECT_EQ(m.notices[1].rfind("refused a second connection from 127.0.0.1:", 0), 0u)
      << m.notices[1];
}

// Three DOS programs, each on its own modem: A calls B through the phonebook,
// C meets BUSY; data with every byte value passes both ways; A's modem drops
// CTS while its line buffer fills; A's DTR drop hangs up under &D2.
TEST(NullmodemPort, CallThroughPhonebookWithFfDataBusyCtsAndDtrDrop) {
  const qrv::testing::TempDir dir("qrv-nullmodem-test");
  const std::string book = dir.file("phonebook");
  loop::RealLoop loop;
  DosboxModem b(loop, taking_calls());
  std::ofstream(book) << "200 = 127.0.0.1:" << b.line.listen_port() << "\n";
  DosboxModem a(loop, dialling_from(book));
  DosboxModem c(loop, dialling_from(book));
  auto station_a = open_station(loop, a);
  auto station_b = open_station(loop, b);
  auto station_c = open_station(loop, c);
  station_b->type("ATS10=1\r");  // B hangs up 0.1 s after A's carrier goes
  ASSERT_TRUE(station_b->expect(ok, reply_us));

  station_a->type("ATD200\r");
  ASSERT_TRUE(station_b->expect("\r\nRING\r\n", reply_us));
  station_b->type("ATA\r");
  ASSERT_TRUE(station_a->expect("\r\nCONNECT 14400\r\n", reply_us));
  ASSERT_TRUE(station_b->expect("\r\nCONNECT 14400\r\n", reply_us));

  // C dials while A and B exchange data, and meets BUSY.
  station_c->type("ATD200\r");

  std::string all_bytes;
  for (int round = 0; round < 4; ++round) {
    for (int v = 0; v < 256; ++v) all_bytes += static_cast<char>(v);
  }
  const std::string back(all_bytes.rbegin(), all_bytes.rend());
  station_a->data().clear();
  station_b->data().clear();
  const std::size_t raw_before = station_b->raw().size();
  const std::size_t b_states_before = station_b->line_states().size();
  station_a->type(all_bytes);
  station_b->type(back);
  ASSERT_TRUE(station_b->expect_count(all_bytes.size(), reply_us));
  ASSERT_TRUE(station_a->expect_count(back.size(), reply_us));
  EXPECT_TRUE(station_b->data() == all_bytes);
  EXPECT_TRUE(station_a->data() == back);
  // On the wire each 0xFF came doubled, and nothing else was added but the
  // two bytes of each change of CTS (B's modem holds B back while it sends).
  const std::size_t b_changes = station_b->line_states().size() - b_states_before;
  EXPECT_EQ(station_b->raw().size() - raw_before, all_bytes.size() + 4 + 2 * b_changes);
  EXPECT_NE(station_b->raw().find(std::string("\xfe\xff\xff\x00", 4), raw_before),
            std::string::npos);
  EXPECT_TRUE(station_c->expect("\r\nBUSY\r\n", reply_us));

  // A program that writes faster than the line carries sees CTS go off once
  // its modem holds a stretch of line time and come back once it drained.
  const std::size_t states_before = station_a->line_states().size();
  station_a->type(std::string(2000, 'x'));
  EXPECT_TRUE(station_a->expect_lines(nullmodem::line_bit::dtr_dsr, reply_us)) << "CTS off";
  EXPECT_TRUE(station_a->expect_lines(cts_dsr, reply_us)) << "CTS on again";
  EXPECT_EQ(station_a->line_states().size(), states_before + 2);
  EXPECT_EQ(a.modem.counts().line_buffer_overflow, 0u);

  // DTR off under &D2 (the default): the call ends on both sides.
  station_a->set_lines(false, true);
  EXPECT_TRUE(station_a->expect("\r\nNO CARRIER\r\n", reply_us));
  EXPECT_TRUE(station_b->expect("\r\nNO CARRIER\r\n", reply_us));
  EXPECT_EQ(a.modem.mode(), Mode::command);
  station_a->set_lines(true, true);
  station_a->type("AT\r");
  EXPECT_TRUE(station_a->expect(ok, reply_us));
}

// DOSBox quitting in a call is the cable pulled: DTR drops, the call ends,
// and a DOSBox started again finds the modem in command mode.
TEST(NullmodemPort, DosboxGoingAwayDropsDtrAndANewOneIsServed) {
  loop::RealLoop loop;
  DosboxModem b(loop, taking_calls());
  DosboxModem a(loop, {});
  auto station_a = open_station(loop, a);
  auto station_b = open_station(loop, b);
  station_b->type("ATS0=1 S10=1\r");
  ASSERT_TRUE(station_b->expect(ok, reply_us));
  station_a->type("ATD127.0.0.1:" + std::to_string(b.line.listen_port()) + "\r");
  ASSERT_TRUE(station_a->expect("\r\nCONNECT 14400\r\n", reply_us));
  ASSERT_TRUE(station_b->expect("\r\nCONNECT 14400\r\n", reply_us));

  station_a->close_connection();
  EXPECT_TRUE(station_b->expect("\r\nNO CARRIER\r\n", reply_us));
  EXPECT_FALSE(a.port.connected());
  EXPECT_FALSE(a.modem.dtr());
  EXPECT_EQ(a.modem.mode(), Mode::command);

  auto again = open_station(loop, a);
  again->type("ATI0\r");
  EXPECT_TRUE(again->expect("QRV virtual modem", reply_us));
  ASSERT_GE(a.notices.size(), 3u);
  EXPECT_NE(a.notices[1].find(" closed"), std::string::npos) << a.notices[1];
}

}  // namespace
}  // namespace qrv::modem
