// The sender against a scripted receiver: every answer it can get.
#include <gtest/gtest.h>

#include <string>

#include "testing/protocol_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

std::string records(int blocks) {
  std::string s(std::size_t(blocks) * 128, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 7 + i / 128);
  return s;
}

const std::string nak_start = "\x15";
std::string nak(int n, int m) {
  return nak_start + control(21, n, m);
}

std::string counts(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\r";
  return s;
}

// A sender with its file and a receiver script that starts with the 'W'
// (after the sender's first drain).
struct SendFixture {
  explicit SendFixture(const std::string& file) {
    s.platform.write_host_file("O1", file);
    s.platform.send("W", 5);
  }
  std::int16_t run(std::int16_t window) { return s.engine.send_file_blocks("O1", window); }
  void expect_script_done() {
    EXPECT_TRUE(s.platform.script_done());
    EXPECT_EQ(s.platform.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(s.platform.host_files().open_count(), 0u);
  }
  Station s;
};

// The sender's decision on the answer to a frame, for every kind of answer and
// the numbers around the window's end, the load's end and the wrap.
TEST(ProtocolSendRules, DecisionOnTheAnswerToAFrame) {
  using Kind = Engine::AnswerKind;
  using D = Engine::FrameAnswerDecision;
  struct Row {
    const char* name;
    Kind kind;
    std::int16_t number;
    bool window_end;
    std::int16_t here, m, a;
    D decision;
  };
  const Row rows[] = {
      {"inside a window, nothing", Kind::none, -1, false, 3, 32, 8, D::accept},
      {"inside a window, 21 alone", Kind::nak_incomplete, -1, false, 3, 32, 8, D::wait_again},
      {"inside a window, NAK for this block", Kind::nak, 3, false, 3, 32, 8, D::resend},
      {"inside a window, NAK for the next block", Kind::nak, 4, false, 3, 32, 8, D::ack_lost},
      {"window end, nothing", Kind::none, -1, true, 7, 32, 8, D::wait_again},
      {"window end, its ACK", Kind::ack, 7, true, 7, 32, 8, D::accept},
      {"window end, ACK of another block", Kind::ack, 3, true, 7, 32, 8, D::ack_foreign},
      {"window end, ACK with a damaged number", Kind::ack, -1, true, 7, 32, 8, D::ack_damaged},
      {"window end, 21 alone", Kind::nak_incomplete, -1, true, 7, 32, 8, D::wait_again},
      {"NAK with a damaged number", Kind::nak, -1, true, 7, 32, 8, D::nak_damaged},
      {"NAK for this block", Kind::nak, 7, true, 7, 32, 8, D::resend},
      {"NAK for an earlier block", Kind::nak, 2, true, 7, 32, 8, D::resend},
      {"NAK for block 0 at block 0", Kind::nak, 0, true, 0, 32, 8, D::resend},
      {"NAK for the next block: ACK lost", Kind::nak, 8, true, 7, 32, 8, D::ack_lost},
      {"NAK 0 at the wrap: ACK lost", Kind::nak, 0, true, 31, 32, 8, D::ack_lost},
      {"NAK 0 at a load end inside window 24", Kind::nak, 0, false, 31, 32, 24, D::ack_lost},
      {"NAK 0 after a whole load of window 32", Kind::nak, 0, true, 31, 32, 32, D::out_of_sequence},
      {"NAK 0 after a whole load of window 48", Kind::nak, 0, true, 47, 48, 48, D::out_of_sequence},
      {"NAK two blocks ahead", Kind::nak, 9, true, 7, 32, 8, D::out_of_sequence},
      {"NAK for the earlier load (window 24)", Kind::nak, 28, false, 8, 32, 24, D::out_of_sequence},
      {"NAK for number 255", Kind::nak, 255, true, 7, 32, 8, D::out_of_sequence},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(
        Engine::decide_frame_answer({row.kind, row.number}, row.window_end, row.here, row.m, row.a),
        row.decision)
        << row.name;
  }
}

// NAK 0 after a whole load of window 32 or 48 is taken for a lost ACK only
// once this frame's ACK was seen arriving damaged at the same window end.
TEST(ProtocolSendRules, NakZeroAfterAWholeLoadFollowsADamagedAck) {
  using Kind = Engine::AnswerKind;
  using D = Engine::FrameAnswerDecision;
  struct Row {
    const char* name;
    Kind earlier_kind;  // the answer before, at the same window end
    std::int16_t earlier_number;
    std::int16_t here, m;
    bool damaged_ack;
    D decision;
  };
  const Row rows[] = {
      {"after a 6 with a damaged number", Kind::ack, -1, 31, 32, true, D::ack_lost},
      {"after the ACK's number behind a damaged 6", Kind::stray, 31, 31, 32, true, D::ack_lost},
      {"the same with window 48", Kind::stray, 47, 47, 48, true, D::ack_lost},
      {"after nothing", Kind::none, -1, 31, 32, false, D::out_of_sequence},
      {"after a stray byte with no number behind it", Kind::stray, -1, 31, 32, false,
       D::out_of_sequence},
      {"after a stray byte and the number of NAK 0", Kind::stray, 0, 31, 32, false,
       D::out_of_sequence},
      {"after another block's ACK", Kind::ack, 30, 31, 32, false, D::out_of_sequence},
      {"after a NAK's tail, 21 without its twin", Kind::nak_incomplete, -1, 31, 32, false,
       D::out_of_sequence},
  };
  for (const Row& row : rows) {
    const Engine::ReceiverAnswer earlier{row.earlier_kind, row.earlier_number};
    EXPECT_EQ(Engine::damaged_ack_of(earlier, row.here), row.damaged_ack) << row.name;
    EXPECT_EQ(Engine::decide_frame_answer({Kind::nak, 0}, true, row.here, row.m, row.m,
                                          Engine::damaged_ack_of(earlier, row.here)),
              row.decision)
        << row.name;
  }
  EXPECT_EQ(Engine::decide_frame_answer({Kind::stray, 31}, true, 31, 32, 32), D::wait_again)
      << "a damaged ACK itself is waited past";
  EXPECT_EQ(Engine::decide_frame_answer({Kind::nak, 0}, true, 31, 32, 8, false), D::ack_lost)
      << "a smaller window is not ambiguous at the wrap";
  EXPECT_EQ(Engine::decide_etb_answer({Kind::stray, 5}, 5), Engine::EtbAnswerDecision::try_again);
}

TEST(ProtocolSendRules, DecisionOnTheAnswerToEtb) {
  using Kind = Engine::AnswerKind;
  using D = Engine::EtbAnswerDecision;
  struct Row {
    const char* name;
    Kind kind;
    std::int16_t number;
    std::int16_t here;
    D decision;
  };
  const Row rows[] = {
      {"its ACK", Kind::ack, 5, 5, D::acknowledged},
      {"ACK of another number", Kind::ack, 4, 5, D::ack_foreign},
      {"ACK with a damaged number", Kind::ack, -1, 5, D::ack_foreign},
      {"NAK for the block count", Kind::nak, 5, 5, D::receiver_missed_etb},
      {"NAK beyond the block count", Kind::nak, 200, 5, D::receiver_missed_etb},
      {"NAK 0 when the file fills whole loads", Kind::nak, 0, 0, D::receiver_missed_etb},
      {"NAK for an earlier block", Kind::nak, 3, 5, D::resend},
      {"NAK for block 0", Kind::nak, 0, 5, D::resend},
      {"NAK with a damaged number", Kind::nak, -1, 5, D::nak_damaged},
      {"21 alone", Kind::nak_incomplete, -1, 5, D::try_again},
      {"nothing", Kind::none, -1, 5, D::try_again},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Engine::decide_etb_answer({row.kind, row.number}, row.here), row.decision)
        << row.name;
  }
}

const std::string send_head = "\nQRV-send\n\nSynchronizing.\n\nTransmitting.\n";

TEST(ProtocolSend, ThreeBlocksConsoleAndLine) {
  const std::string file = records(3);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 3, 32))
      .expect(control(23, 3, 32))
      .send(control(6, 3, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(), send_head +
                                        "1\r2\r3\r\nDisk Read\n3 blocks sent.\nSending ETB.\n"
                                        "Successful transmission of 3 blocks\nEnd of QRV-send");
}

TEST(ProtocolSend, EmptyFile) {
  SendFixture f("");
  f.s.platform.expect(control(23, 0, 32)).send(control(6, 0, 32), 1).expect("\x04");
  EXPECT_EQ(f.run(16), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(),
            "\nQRV-send\n\nInput file is empty\a\nSynchronizing.\n\nTransmitting.\n"
            "\nDisk Read\n0 blocks sent.\nSending ETB.\nSuccessful transmission of 0 blocks\n"
            "End of QRV-send");
}

TEST(ProtocolSend, MissingFile) {
  Station s;
  EXPECT_EQ(s.engine.send_file_blocks("NONE", 8), -1);
  EXPECT_EQ(s.platform.console(), "\nQRV-send\n\ncouldn't open input file\n");
  EXPECT_EQ(s.platform.sent_text(), "");
}

TEST(ProtocolSend, SynchronisationShowsOtherBytesAndGivesUpAfter20SilentTries) {
  Station s;
  s.platform.write_host_file("O1", records(1));
  s.platform.send("ab", 5);
  EXPECT_EQ(s.engine.send_file_blocks("O1", 8), -1);
  EXPECT_EQ(s.platform.console(),
            "\nQRV-send\n\nSynchronizing.\n??\nTransfer canceled from keyboard.\nEnd of QRV-send");
  EXPECT_EQ(s.platform.sent_text(), "\x18");
  // The bytes come at tick 5; then 20 silent tries of 18 ticks.
  EXPECT_EQ(s.platform.sent()[0].tick, 5 + 20 * 18);
}

TEST(ProtocolSend, WindowEndsWithoutWaitsInside) {
  const std::string file = records(17);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32))
      .send(control(6, 7, 32), 3)
      .expect(file_frames(file, 8, 8, 32))
      .send(control(6, 15, 32), 3)
      .expect(file_frames(file, 16, 1, 32))
      .expect(control(23, 17, 32))
      .send(control(6, 17, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  // Frames inside a window follow each other in the same tick; the sender only
  // waits at blocks 7 and 15, here for 3 ticks each.
  const auto& sent = f.s.platform.sent();
  EXPECT_EQ(sent[7 * 133 + 132].tick, sent[0].tick);
  EXPECT_EQ(sent[8 * 133].tick, sent[7 * 133 + 132].tick + 3);
}

TEST(ProtocolSend, LostAckAtAWindowEnd) {
  struct Case {
    std::int16_t window;
    int blocks;
    int window_end;
    std::string message;
  };
  const Case cases[] = {
      {8, 10, 7, "ACK[7] lost, sending next block.\n"},
      {16, 18, 15, "ACK[15] lost, sending next block.\n"},
      {24, 26, 23, "ACK[23] lost, sending next block.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const std::string file = records(c.blocks);
    const int m = Engine::block_modulus(c.window);
    SendFixture f(file);
    f.s.platform.expect(file_frames(file, 0, c.window_end + 1, m))
        .send(nak(c.window_end + 1, m), 1)
        .expect(file_frames(file, c.window_end + 1, c.blocks - c.window_end - 1, m))
        .expect(control(23, c.blocks, m))
        .send(control(6, c.blocks, m), 1)
        .expect("\x04");
    EXPECT_EQ(f.run(c.window), 0);
    f.expect_script_done();
    const std::string& console = f.s.platform.console();
    EXPECT_NE(console.find(std::to_string(c.window_end) + "\r" + c.message +
                           std::to_string(c.window_end + 1) + "\r"),
              std::string::npos)
        << console;
  }
}

// With window 32 or 48 the window is the whole load, so a NAK for block 0
// after its last frame comes alike from a receiver whose ACK was lost and from
// one that has none of the load (its first frame damaged, the NAK's first byte
// lost). Taking it for a lost ACK sent the next load under the same numbers:
// the receiver took blocks 32..63 for 0..31 and kept a file with a whole load
// missing, the sender deleted its message. The transfer now ends instead, and
// the message stays queued.
TEST(ProtocolSend, NakForBlockZeroAfterAWholeLoadWindowEndsTheTransfer) {
  for (const std::int16_t window : {std::int16_t(32), std::int16_t(48)}) {
    SCOPED_TRACE(window);
    const int m = Engine::block_modulus(window);
    const std::string file = records(m + 1);
    SendFixture f(file);
    f.s.platform.expect(file_frames(file, 0, m, m)).send(nak(m, m), 1);
    EXPECT_EQ(f.run(window), -1);
    const std::string& console = f.s.platform.console();
    EXPECT_NE(
        console.find(std::to_string(m - 1) + "\rFatal: requested block number out of sequence.\n"),
        std::string::npos)
        << console;
    EXPECT_EQ(console.find("lost, sending next block"), std::string::npos) << console;
    // Nothing of the next load went out.
    EXPECT_EQ(f.s.platform.sent_text().find(file_frames(file, m, 1, m)), std::string::npos);
  }
}

// The same NAK for block 0, but after this frame's ACK arrived damaged at the
// window end (a receiver with none of the load sends no ACK there): the ACK
// was lost, and the sender goes on with the next load. Bytes that are not the
// ACK's (the tail of a NAK whose first 21 was lost names block 0) leave the
// NAK as ambiguous as before.
TEST(ProtocolSend, NakForBlockZeroAfterADamagedAckAtAWholeLoadWindowEnd) {
  struct Case {
    const char* name;
    std::string (*answer)(int m);  // what comes first at the window end
    bool lost_ack;
    const char* console;  // between the last count of the load and the NAK's line
  };
  const Case cases[] = {
      {"6 with a damaged number",
       [](int m) {
         return std::string{6, char(m - 1), char(m)};
       },
       true, "False ACK received\nTimeout waiting for ACK\n"},
      {"the ACK's number behind a damaged 6",
       [](int m) {
         return std::string{char(0x46), char(m - 1), char(256 - m)};
       },
       true, "Timeout waiting for ACK\n"},
      {"a NAK's tail behind a damaged 21",
       [](int) {
         return std::string{char(0x35), 0, char(255)};
       },
       false, "Timeout waiting for ACK\n"},
  };
  for (const Case& c : cases) {
    for (const std::int16_t window : {std::int16_t(32), std::int16_t(48)}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      const int m = Engine::block_modulus(window);
      const std::string file = records(m + 1);
      SendFixture f(file);
      // The receiver's wait for the next frame runs out 36 ticks later.
      f.s.platform.expect(file_frames(file, 0, m, m)).send(c.answer(m), 3).send(nak(m, m), 40);
      if (c.lost_ack) {
        f.s.platform.expect(file_frames(file, m, 1, m))
            .expect(control(23, m + 1, m))
            .send(control(6, m + 1, m), 1)
            .expect("\x04");
      }
      EXPECT_EQ(f.run(window), c.lost_ack ? 0 : -1);
      f.expect_script_done();
      const std::string tail =
          c.lost_ack ? "ACK[" + std::to_string(m - 1) + "] lost, sending next block.\n" +
                           std::to_string(m) + "\r"
                     : std::string("Fatal: requested block number out of sequence.\n");
      const std::string& console = f.s.platform.console();
      EXPECT_NE(console.find(std::to_string(m - 1) + "\r" + c.console + tail), std::string::npos)
          << console;
    }
  }
}

TEST(ProtocolSend, LateAckInsideAWindowIsDropped) {
  const std::string file = records(3);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 1, 32))
      .send(control(6, 31, 32), 0)
      .expect(file_frames(file, 1, 2, 32))
      .expect(control(23, 3, 32))
      .send(control(6, 3, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(), send_head +
                                        "1\r2\r3\r\nDisk Read\n3 blocks sent.\nSending ETB.\n"
                                        "Successful transmission of 3 blocks\nEnd of QRV-send");
}

TEST(ProtocolSend, NakResendsFromTheNamedBlock) {
  const std::string file = records(8);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32))
      .send(nak(5, 32), 1)
      .expect(file_frames(file, 5, 3, 32))
      .send(control(6, 7, 32), 1)
      .expect(control(23, 8, 32))
      .send(control(6, 8, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find("7\rNAK[5] received, resending block\n6\r7\r8\r"),
            std::string::npos)
      << f.s.platform.console();
}

TEST(ProtocolSend, Window24ReloadsInsideAWindowAndRefusesANakOfTheEarlierLoad) {
  const std::string file = records(40);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 24, 32))
      .send(control(6, 23, 32), 1)
      .expect(file_frames(file, 24, 9, 32))  // blocks 24..31, reload, block 32
      .send(nak(28, 32), 0);
  EXPECT_EQ(f.run(24), -1);
  f.expect_script_done();
  const std::string& console = f.s.platform.console();
  EXPECT_NE(console.find("31\r32\r\nDisk Read\nFatal: requested block number out of sequence.\n"
                         "End of QRV-send"),
            std::string::npos)
      << console;
}

TEST(ProtocolSend, FiveSilentWaitsAtAWindowEnd) {
  const std::string file = records(8);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32));
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  std::string tail;
  for (int i = 0; i < 6; ++i) tail += "Timeout waiting for ACK\n";
  EXPECT_EQ(f.s.platform.console(), send_head + counts(1, 7) + tail + "End of QRV-send");
  // Five waits of 90 ticks, each followed by a 2-tick drain, and the final one.
  const std::int64_t last_frame_tick = f.s.platform.sent().back().tick;
  EXPECT_EQ(f.s.platform.now_ticks() - last_frame_tick, 5 * (90 + 2) + 2);
}

TEST(ProtocolSend, TheSixthNakInARowEndsTheTransfer) {
  const std::string file = records(8);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32));
  for (int i = 0; i < 5; ++i) f.s.platform.send(nak(7, 32), 1).expect(file_frames(file, 7, 1, 32));
  f.s.platform.send(nak(7, 32), 1);
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  std::string naks;
  for (int i = 0; i < 6; ++i) naks += "NAK[7] received, resending block\n";
  EXPECT_EQ(f.s.platform.console(),
            send_head + counts(1, 7) + naks +
                "\nToo many errors or waits have occured, terminating transfer.\n"
                "End of QRV-send");
}

// A receiver that sends the sender back again and again, but each time for a
// later block than before, is climbing back (an honest receiver on a noisy
// line after a NAK the sender missed): more returns than the error limit
// without the sender getting past where it had been do not end the transfer.
TEST(ProtocolSend, NaksForLaterAndLaterBlocksAreProgress) {
  const std::string file = records(40);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 32, 32)).send(nak(1, 32), 1);
  for (int k = 1; k <= 7; ++k) {
    f.s.platform.expect(file_frames(file, k, 32 - k, 32)).send(nak(k + 1, 32), 1);
  }
  f.s.platform.expect(file_frames(file, 8, 24, 32))
      .send(control(6, 31, 32), 1)
      .expect(file_frames(file, 32, 8, 32))
      .expect(control(23, 40, 32))
      .send(control(6, 40, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(32), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console().find("Too many errors"), std::string::npos);
}

TEST(ProtocolSend, FalseAndForeignAnswers) {
  const std::string file = records(8);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32))
      .send(control(6, 3, 32), 1)     // ACK of another block
      .send("\x06\x07\x07", 10)       // ACK with a damaged number
      .send("\x15\x15\x07\x07", 100)  // NAK with a damaged number: the frame goes again
      .expect(file_frames(file, 7, 1, 32))
      .send(control(6, 7, 32), 1)
      .expect(control(23, 8, 32))
      .send(control(6, 8, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console(), send_head + counts(1, 7) +
                                        "ACK[3] received, ignored.\nTimeout waiting for ACK\n"
                                        "False ACK received\nTimeout waiting for ACK\n"
                                        "Timeout waiting for ACK\n"
                                        "False NAK received, resending block\n"
                                        "8\r\nDisk Read\n8 blocks sent.\nSending ETB.\n"
                                        "Successful transmission of 8 blocks\nEnd of QRV-send");
}

TEST(ProtocolSend, ReceiverMissedEtbWhenTheFileFillsWholeLoads) {
  const std::string file = records(32);
  SendFixture f(file);
  for (int w = 0; w < 4; ++w) {
    f.s.platform.expect(file_frames(file, w * 8, 8, 32)).send(control(6, w * 8 + 7, 32), 1);
  }
  f.s.platform.expect(control(23, 32, 32))
      .send(nak(0, 32), 1)
      .expect(control(23, 32, 32))
      .send(control(6, 32, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find("32 blocks sent.\nSending ETB.\nReceiver missed ETB.\n"
                                        "Timeout waiting for ETB-ACK\nSending ETB.\n"
                                        "Successful transmission of 32 blocks\n"),
            std::string::npos)
      << f.s.platform.console();
}

TEST(ProtocolSend, NakAtTheEndSendsFramesAgainAndFiveEtbTriesEndIt) {
  const std::string file = records(5);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 5, 32))
      .expect(control(23, 5, 32))
      .send(nak(3, 32), 1)
      .expect(file_frames(file, 3, 2, 32));
  for (int i = 0; i < 5; ++i) f.s.platform.expect(control(23, 5, 32));
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  std::string tries;
  for (int i = 0; i < 5; ++i) tries += "Sending ETB.\nTimeout waiting for ETB-ACK\n";
  EXPECT_EQ(f.s.platform.console(),
            send_head + counts(1, 5) +
                "\nDisk Read\n5 blocks sent.\nSending ETB.\nNAK[3] received, resending block\n" +
                counts(4, 5) + "\nDisk Read\n5 blocks sent.\n" + tries +
                "\nReceiver did not acknowledge ETB.\nEnd of QRV-send");
}

}  // namespace
}  // namespace qrv::engine::testing
