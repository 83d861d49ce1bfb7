// The receiver against a scripted sender: frame checks, waits, the end.
#include <gtest/gtest.h>

#include <string>

#include "engine/message_header.h"
#include "testing/protocol_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

std::string records(int blocks) {
  std::string s(std::size_t(blocks) * 128, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 13 + i / 128 + 1);
  return s;
}

std::string nak(int n, int m) {
  return "\x15" + control(21, n, m);
}

// The receiver's checks of a frame read whole, in their order: a frame with
// several faults is judged by the first check it fails.
TEST(ProtocolReceiveRules, CheckOfAHeldFrame) {
  using C = Engine::HeldFrameCheck;
  // A frame as the receiver holds it: without its SOH.
  const auto held = [](std::int16_t number, const std::string& record) {
    return block_frame(number, record).substr(1);
  };
  const auto with = [](std::string frame, std::size_t at, char byte) {
    frame[at] = byte;
    return frame;
  };
  const std::string data = records(1);
  const std::string five = held(5, data);
  struct Row {
    const char* name;
    std::string frame;
    std::int16_t expected;
    C check;
  };
  const Row rows[] = {
      {"the block expected", five, 5, C::good},
      {"block 0 of zeros", held(0, ""), 0, C::good},
      {"block 47 with M = 48", held(47, data), 47, C::good},
      {"the block before (a resend)", held(4, data), 5, C::out_of_sequence},
      {"a data byte damaged", with(five, 2 + 17, char(five[2 + 17] ^ 0x10)), 5, C::data_error},
      {"the check's high byte damaged", with(five, 131, char(five[131] ^ 1)), 5, C::data_error},
      {"check and number damaged", with(with(five, 130, char(five[130] ^ 1)), 0, 9), 5,
       C::data_error},
      {"complement damaged", with(five, 1, char(0xfb)), 5, C::bad_number},
      {"number damaged, complement kept", with(five, 0, 7), 5, C::bad_number},
      {"complement and sequence wrong", with(held(9, data), 1, 0), 5, C::bad_number},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(row.frame.size(), 132u) << row.name;
    EXPECT_EQ(Engine::check_held_frame(reinterpret_cast<const std::uint8_t*>(row.frame.data()),
                                       row.expected),
              row.check)
        << row.name;
  }
}

const std::string receive_head = "\nQRV-receive\n\nSynchronizing.\n";
const std::string limit_line = "\nToo many errors or waits have occured, terminating transfer.\n";

struct ReceiveFixture {
  ReceiveFixture() { s.platform.expect("W"); }
  std::int16_t run(std::int16_t window, std::int16_t download = 0) {
    return s.engine.receive_file_blocks("I0001", window, download);
  }
  void expect_script_done() {
    EXPECT_TRUE(s.platform.script_done());
    EXPECT_EQ(s.platform.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(s.platform.host_files().open_count(), 0u);
  }
  Station s;
};

TEST(ProtocolReceive, ThreeBlocksStoredStampedAndAcknowledged) {
  const std::string file = records(3);
  for (std::int16_t download : {0, 1}) {
    SCOPED_TRACE(download);
    ReceiveFixture f;
    f.s.platform.send(file_frames(file, 0, 3, 32), 1)
        .send(control(23, 3, 32), 1)
        .expect(control(6, 3, 32))
        .send("\x04", 1);
    EXPECT_EQ(f.run(8, download), 0);
    f.expect_script_done();
    EXPECT_EQ(f.s.platform.console(),
              receive_head +
                  "Receiving.\n1\r2\r3\rSuccessful reception of 3 blocks.\n"
                  "EOT received, transfer completed.\nEnd of QRV-receive\n");
    const std::string got = f.s.platform.read_host_file("I0001");
    ASSERT_EQ(got.size(), 384u);
    // The stamp changes bytes 36..40 only.
    std::string want = file;
    want[36] = char(download ? 3 : 1);
    want.replace(37, 4, got.substr(37, 4));
    EXPECT_EQ(got, want);
    const DosDateTime stamp =
        DosDateTime(std::uint8_t(got[37])) | DosDateTime(std::uint8_t(got[38])) << 8 |
        DosDateTime(std::uint8_t(got[39])) << 16 | DosDateTime(std::uint8_t(got[40])) << 24;
    EXPECT_EQ(stamp, 0x1AB173C0u);  // 1993-05-17 14:30:00, the virtual clock's start
  }
}

TEST(ProtocolReceive, EmptyFileIsStampedTo200Bytes) {
  ReceiveFixture f;
  f.s.platform.send(control(23, 0, 32), 1).expect(control(6, 0, 32)).send("\x04", 1);
  EXPECT_EQ(f.run(16), 0);
  f.expect_script_done();
  const std::string got = f.s.platform.read_host_file("I0001");
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got[36], 1);
  EXPECT_EQ(got.substr(0, 36), std::string(36, '\0'));
}

TEST(ProtocolReceive, OneBadFrameRaisesExactlyOneEvent) {
  const std::string good = file_frames(records(1), 0, 1, 32);
  auto damaged = [&](auto change) {
    std::string frame = good;
    change(frame);
    return frame;
  };
  struct Case {
    const char* name;
    std::string frame;
    std::string message;
  };
  const Case cases[] = {
      {"wrong check and wrong number", damaged([](std::string& f) {
         f[1] = 5;
         f[2] = char(250);
         f[40] ^= 1;
       }),
       "\nData error detected. Requesting retransmission.\n"},
      {"number and complement disagree", damaged([](std::string& f) { f[2] = 0; }),
       "\nBad block number\n"},
      {"another block's number", block_frame(31, records(1).substr(0, 128)),
       "Block sequence error.\n"},
      {"not SOH", "\x02", "\nByte received but not SOH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveFixture f;
    f.s.platform.send(c.frame, 1)
        .expect(nak(0, 32))
        .send(good, 1)
        .send(control(23, 1, 32), 1)
        .expect(control(6, 1, 32))
        .send("\x04", 1);
    EXPECT_EQ(f.run(8), 0);
    f.expect_script_done();
    const std::string receiving = c.frame == "\x02" ? "" : "Receiving.\n";
    const std::string after = c.frame == "\x02" ? "Receiving.\n" : "";
    EXPECT_EQ(f.s.platform.console(),
              receive_head + receiving + c.message + after +
                  "1\rSuccessful reception of 1 blocks.\nEOT received, transfer completed.\n"
                  "End of QRV-receive\n");
  }
}

TEST(ProtocolReceive, MissingFrameBytesTimeOutAfter54Ticks) {
  ReceiveFixture f;
  const std::string frame = file_frames(records(1), 0, 1, 32);
  f.s.platform.send(frame.substr(0, 100), 1).expect(nak(0, 32));
  f.s.platform.send(frame, 1).send(control(23, 1, 32), 1).expect(control(6, 1, 32));
  f.s.platform.send("\x04", 1);
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find("Receiving.\n\nTimeout waiting for block data\n1\r"),
            std::string::npos);
  // The 100 bytes arrive at tick 3; the NAK starts 54 ticks later.
  const auto& sent = f.s.platform.sent();
  EXPECT_EQ(sent[1].byte, 21);
  EXPECT_EQ(sent[1].tick, 3 + 54);
}

TEST(ProtocolReceive, ThreeExpiredWaitsEndIt) {
  Station s;
  EXPECT_EQ(s.engine.receive_file_blocks("I0001", 8, 0), -1);
  std::string waits;
  for (int i = 0; i < 3; ++i) waits += "Timeout waiting for SOH\n\nAttempting to synchronize.\n";
  EXPECT_EQ(s.platform.console(), receive_head + waits + limit_line + "End of QRV-receive\n");
  EXPECT_EQ(s.platform.sent_text(), "WWWW");
  EXPECT_FALSE(s.platform.host_file_exists("I0001"));
  // A 2-tick first drain, three waits of 36 ticks and the last drain.
  EXPECT_EQ(s.platform.now_ticks(), 2 + 3 * 36 + 2);
}

TEST(ProtocolReceive, SixBadFramesInARowEndIt) {
  ReceiveFixture f;
  const std::string wrong = block_frame(9, "x");
  for (int i = 0; i < 6; ++i) f.s.platform.send(wrong, 1).expect(nak(0, 32));
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  std::string errors;
  for (int i = 0; i < 6; ++i) errors += "Block sequence error.\n";
  EXPECT_EQ(f.s.platform.console(),
            receive_head + "Receiving.\n" + errors + limit_line + "End of QRV-receive\n");
  EXPECT_FALSE(f.s.platform.host_file_exists("I0001"));
}

TEST(ProtocolReceive, WaitsAfterSynchronisingSendNaks) {
  ReceiveFixture f;
  const std::string file = records(1);
  // One frame, then silence: the wait expires and the receiver asks for block 1.
  f.s.platform.send(file_frames(file, 0, 1, 32), 1)
      .expect(nak(1, 32))
      .send(control(23, 1, 32), 1)
      .expect(control(6, 1, 32))
      .send("\x04", 1);
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find("1\rTimeout waiting for SOH\nSuccessful reception"),
            std::string::npos)
      << f.s.platform.console();
}

TEST(ProtocolReceive, FalseEtbIsIgnoredAndARepeatedEtbIsAcknowledgedAgain) {
  ReceiveFixture f;
  f.s.platform.send(control(23, 4, 32), 1)
      .send(control(23, 0, 32), 1)
      .expect(control(6, 0, 32))
      .send(control(23, 0, 32), 10)
      .expect(control(6, 0, 32))
      .send("\x04", 1);
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(),
            receive_head +
                "False ETB received.\nSuccessful reception of 0 blocks.\n"
                "Sender missed ETB-ACK.\nEOT received, transfer completed.\n"
                "End of QRV-receive\n");
}

TEST(ProtocolReceive, NoEotAfterTheAckIsStillASuccess) {
  ReceiveFixture f;
  f.s.platform.send(control(23, 0, 32), 1).expect(control(6, 0, 32));
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  std::string waits;
  for (int i = 0; i < 10; ++i) waits += "Timeout waiting for ETB-EOT\n";
  EXPECT_NE(f.s.platform.console().find("0 blocks.\n" + waits + "End of QRV-receive\n"),
            std::string::npos);
  EXPECT_TRUE(f.s.platform.host_file_exists("I0001"));
}

TEST(ProtocolReceive, FileThatCannotBeCreatedOrNoPath) {
  for (const char* path : {"NODIR\\I0001", ""}) {
    SCOPED_TRACE(path);
    Station s;
    EXPECT_EQ(s.engine.receive_file_blocks(path, 8, 0), -1);
    EXPECT_EQ(s.platform.console(), "\nQRV-receive\nfile open error\n");
    EXPECT_EQ(s.platform.sent_text(), "");
  }
  Station s;
  EXPECT_EQ(s.engine.receive_file_blocks(nullptr, 8, 0), -1);
  EXPECT_EQ(s.platform.console(), "\nQRV-receive\nfile open error\n");
}

TEST(ProtocolReceive, EscapeCancels) {
  ReceiveFixture f;
  f.s.platform.key_at(0, 27);
  f.s.platform.expect("\x18");
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(),
            receive_head + "\nTransfer canceled from keyboard.\nEnd of QRV-receive\n");
  EXPECT_FALSE(f.s.platform.host_file_exists("I0001"));
}

}  // namespace
}  // namespace qrv::engine::testing
