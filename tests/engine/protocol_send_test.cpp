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
// the numbers around the window's end, the load's end and the wrap. n is the
// block just sent.
TEST(ProtocolSendRules, DecisionOnTheAnswerToAFrame) {
  using Kind = Engine::AnswerKind;
  using D = Engine::FrameAnswerDecision;
  struct Row {
    const char* name;
    Kind kind;
    std::int16_t number;
    bool window_end;
    std::int16_t n, m, a;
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
      {"NAK for number 255", Kind::nak, 255, true, 7, 32, 8, D::out_of_sequence},
      {"NAK 0 after a load end of window 8", Kind::nak, 0, true, 63, 32, 8, D::ack_lost},
      {"NAK 0 after a load end of window 16", Kind::nak, 0, true, 63, 32, 16, D::ack_lost},
      // Window 24: the window 24..47 begins in load 0 and goes on in load 1.
      {"NAK for the earlier load (window 24)", Kind::nak, 28, false, 40, 32, 24, D::resend},
      {"NAK for the window's first block (window 24)", Kind::nak, 24, true, 47, 32, 24, D::resend},
      {"NAK for a block before the window (window 24)", Kind::nak, 20, false, 40, 32, 24,
       D::out_of_sequence},
      {"NAK for an earlier block of this load (window 24)", Kind::nak, 3, false, 40, 32, 24,
       D::resend},
      {"NAK ahead in the first load (window 24)", Kind::nak, 28, false, 8, 32, 24,
       D::out_of_sequence},
      {"NAK 28 in the window 48..71 at block 66", Kind::nak, 28, false, 66, 32, 24, D::resend},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(
        Engine::decide_frame_answer({row.kind, row.number}, row.window_end, row.n, row.m, row.a),
        row.decision)
        << row.name;
  }
}

// The block a NAK sends the sender back to: the one of the window under way
// with the number named, which with window 24 may lie in the load before.
TEST(ProtocolSendRules, BlockANakNames) {
  struct Row {
    std::int16_t k, n, m, a;
    std::int16_t window_block, nak_block;
  };
  const Row rows[] = {
      {3, 7, 32, 8, 3, 3},      {7, 7, 32, 8, 7, 7},      {5, 15, 32, 8, -1, 5},
      {13, 45, 32, 8, 45, 45},  {9, 45, 32, 8, 41, 41},   {0, 31, 32, 32, 0, 0},
      {28, 40, 32, 24, 28, 28}, {3, 40, 32, 24, 35, 35},  {20, 40, 32, 24, -1, 52},
      {24, 47, 32, 24, 24, 24}, {31, 50, 32, 24, -1, 63}, {30, 66, 32, 24, 62, 62},
      {40, 40, 48, 48, 40, 40}, {41, 40, 48, 48, -1, 41}, {32, 40, 32, 24, -1, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "k " << row.k << " n " << row.n << " a " << row.a);
    EXPECT_EQ(Engine::window_block(row.k, row.n, row.m, row.a), row.window_block);
    // A number beyond M never names a block; the decisions do not ask.
    if (row.k < row.m) {
      EXPECT_EQ(Engine::nak_block(row.k, row.n, row.m, row.a), row.nak_block);
    }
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
  EXPECT_EQ(Engine::decide_etb_answer({Kind::stray, 5}, 5, 32, 8),
            Engine::EtbAnswerDecision::try_again);
}

TEST(ProtocolSendRules, DecisionOnTheAnswerToEtb) {
  using Kind = Engine::AnswerKind;
  using D = Engine::EtbAnswerDecision;
  struct Row {
    const char* name;
    Kind kind;
    std::int16_t number;
    std::int16_t n, a;  // the block count, the window (M 32 for both)
    D decision;
  };
  const Row rows[] = {
      {"its ACK", Kind::ack, 5, 5, 8, D::acknowledged},
      {"ACK of another number", Kind::ack, 4, 5, 8, D::ack_foreign},
      {"ACK with a damaged number", Kind::ack, -1, 5, 8, D::ack_foreign},
      {"NAK for the block count", Kind::nak, 5, 5, 8, D::receiver_missed_etb},
      {"NAK beyond the block count", Kind::nak, 200, 5, 8, D::receiver_missed_etb},
      {"NAK 0 when the file fills whole loads", Kind::nak, 0, 32, 8, D::receiver_missed_etb},
      {"NAK 5 when the file fills whole loads", Kind::nak, 5, 64, 32, D::receiver_missed_etb},
      {"NAK for an earlier block", Kind::nak, 3, 5, 8, D::resend},
      {"NAK for block 0", Kind::nak, 0, 5, 8, D::resend},
      {"NAK with a damaged number", Kind::nak, -1, 5, 8, D::nak_damaged},
      {"21 alone", Kind::nak_incomplete, -1, 5, 8, D::try_again},
      {"nothing", Kind::none, -1, 5, 8, D::try_again},
      // Window 24: the last window 24..39 of a 40-block file begins in load 0,
      // that of a 64-block file (48..63) lies wholly in the load the buffer
      // holds though the count is at the next load.
      {"NAK for the load before (window 24)", Kind::nak, 28, 40, 24, D::resend},
      {"NAK before the last window (window 24)", Kind::nak, 20, 40, 24, D::receiver_missed_etb},
      {"NAK in a whole last load (window 24)", Kind::nak, 20, 64, 24, D::resend},
      {"NAK 0 at whole loads (window 24)", Kind::nak, 0, 64, 24, D::receiver_missed_etb},
      {"NAK at whole windows (window 24)", Kind::nak, 8, 72, 24, D::receiver_missed_etb},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Engine::decide_etb_answer({row.kind, row.number}, row.n, 32, row.a), row.decision)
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

// The block count is 16-bit: a file of more than 32767 records would fail at
// block 32768, after an hour on the line, every time. It is refused before
// anything is sent; a file of exactly 32767 records is sent.
TEST(ProtocolSend, FileOfMoreBlocksThanTheCountHoldsIsRefused) {
  Station s;
  s.platform.write_host_file("O1", std::string(BlockFrame::file_bytes_max + 1, 'x'));
  EXPECT_EQ(s.engine.send_file_blocks("O1", 48), -1);
  EXPECT_EQ(s.platform.console(), "\nQRV-send\n\nFile too large for the QRV protocol.\n");
  EXPECT_EQ(s.platform.sent_text(), "");
  EXPECT_EQ(s.platform.host_files().open_count(), 0u);

  Station largest;
  largest.platform.write_host_file("O1", std::string(BlockFrame::file_bytes_max, 'x'));
  EXPECT_EQ(largest.engine.send_file_blocks("O1", 48), -1);  // nobody answers
  EXPECT_EQ(largest.platform.console().find("too large"), std::string::npos);
  EXPECT_NE(largest.platform.console().find("Synchronizing.\n"), std::string::npos);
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
      // At the wrap the NAK names block 0: with windows below M that can only
      // be the next block (the ambiguity of windows 32 and 48 is theirs).
      {8, 34, 31, "ACK[31] lost, sending next block.\n"},
      {16, 34, 31, "ACK[31] lost, sending next block.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const std::string file = records(c.blocks);
    const int m = Engine::block_modulus(c.window);
    SendFixture f(file);
    // The windows before are acknowledged.
    int first = 0;
    for (; first + c.window - 1 < c.window_end; first += c.window) {
      f.s.platform.expect(file_frames(file, first, c.window, m))
          .send(control(6, first + c.window - 1, m), 1);
    }
    f.s.platform.expect(file_frames(file, first, c.window_end + 1 - first, m))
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

// With a = 24 (M = 32) the load ends at block 31 inside the window 24..47, and
// the sender reloads and goes on without waiting. A NAK that then names a
// block of the earlier load (28 while n mod M is 0) sends it back there: it
// reads that load again and resends from block 28, on through the next load.
// A NAK for a block before the window (20) is one it cannot follow.
TEST(ProtocolSend, Window24GoesBackIntoTheEarlierLoad) {
  const std::string file = records(40);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 24, 32))
      .send(control(6, 23, 32), 1)
      .expect(file_frames(file, 24, 9, 32))  // blocks 24..31, reload, block 32
      .send(nak(28, 32), 0)
      .expect(file_frames(file, 28, 12, 32))  // blocks 28..31 again, reload, 32..39
      .expect(control(23, 40, 32))
      .send(control(6, 40, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(24), 0);
  f.expect_script_done();
  const std::string& console = f.s.platform.console();
  EXPECT_NE(console.find("31\r32\r\nDisk Read\nNAK[28] received, resending block\n"
                         "\nDisk Read\n29\r30\r31\r32\r\nDisk Read\n33\r"),
            std::string::npos)
      << console;

  SendFixture g(file);
  g.s.platform.expect(file_frames(file, 0, 24, 32))
      .send(control(6, 23, 32), 1)
      .expect(file_frames(file, 24, 9, 32))
      .send(nak(20, 32), 0);
  EXPECT_EQ(g.run(24), -1);
  g.expect_script_done();
  EXPECT_NE(g.s.platform.console().find("32\r\nDisk Read\nFatal: requested block number out of "
                                        "sequence.\nEnd of QRV-send"),
            std::string::npos)
      << g.s.platform.console();
}

// The last window of a 40-block file with window 24 (blocks 24..39) begins in
// the earlier load: a NAK for block 28 in answer to ETB goes back there
// rather than being taken for a receiver that missed the ETB.
TEST(ProtocolSend, Window24NakAtTheEndGoesBackIntoTheEarlierLoad) {
  const std::string file = records(40);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 24, 32))
      .send(control(6, 23, 32), 1)
      .expect(file_frames(file, 24, 16, 32))
      .expect(control(23, 40, 32))
      .send(nak(28, 32), 1)
      .expect(file_frames(file, 28, 12, 32))
      .expect(control(23, 40, 32))
      .send(control(6, 40, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(24), 0);
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console().find("Receiver missed ETB."), std::string::npos)
      << f.s.platform.console();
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

// The error count goes back to 0 at every accepted frame, and so does the
// count of returns without progress once the sender gets further: five NAKs
// for the end of one window and five for the end of the next leave the
// transfer running, where six in a row end it.
TEST(ProtocolSend, ProgressClearsTheCountsOfNaksAndReturns) {
  const std::string file = records(16);
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 8, 32));
  for (int i = 0; i < 5; ++i) f.s.platform.send(nak(7, 32), 1).expect(file_frames(file, 7, 1, 32));
  f.s.platform.send(control(6, 7, 32), 1).expect(file_frames(file, 8, 8, 32));
  for (int i = 0; i < 5; ++i) {
    f.s.platform.send(nak(15, 32), 1).expect(file_frames(file, 15, 1, 32));
  }
  f.s.platform.send(control(6, 15, 32), 1)
      .expect(control(23, 16, 32))
      .send(control(6, 16, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0) << f.s.platform.console();
  f.expect_script_done();
  EXPECT_EQ(f.s.platform.console().find("Too many errors"), std::string::npos);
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

// The second 21 of a NAK is waited for 36 ticks: at 36 the NAK is read and
// the frame goes again at once; at 37 the sender has given the NAK up as a
// failed wait, and only waits again.
TEST(ProtocolSend, SecondByteOfANakIsAwaited36Ticks) {
  for (const std::int64_t gap : {36, 37}) {
    SCOPED_TRACE(gap);
    const std::string file = records(8);
    SendFixture f(file);
    f.s.platform.expect(file_frames(file, 0, 8, 32)).send("\x15", 1).send(control(21, 5, 32), gap);
    if (gap == 36) {
      f.s.platform.expect(file_frames(file, 5, 3, 32)).send(control(6, 7, 32), 1);
    } else {
      f.s.platform.send(control(6, 7, 32), 5);
    }
    f.s.platform.expect(control(23, 8, 32)).send(control(6, 8, 32), 1).expect("\x04");
    EXPECT_EQ(f.run(8), 0);
    f.expect_script_done();
    const std::string& console = f.s.platform.console();
    EXPECT_EQ(console.find("NAK[5] received, resending block\n") != std::string::npos, gap == 36)
        << console;
    EXPECT_EQ(console.find("7\rTimeout waiting for ACK\n") != std::string::npos, gap == 37)
        << console;
    if (gap == 36) {
      // The resent frame follows the NAK's last byte in the same tick.
      const auto& sent = f.s.platform.sent();
      const std::int64_t first_byte_of_nak = sent[8 * 133 - 1].tick + 1;
      EXPECT_EQ(sent[8 * 133].tick, first_byte_of_nak + 36);
    }
  }
}

// The answer to ETB is waited for 90 ticks; ACKs and NAKs that cannot be
// followed there each cost a try: an ACK of another number ("False ETB-ACK
// received") and a NAK with a damaged number ("False NAK received.").
TEST(ProtocolSend, AnswerToEtbIsAwaited90TicksAndFalseOnesCostATry) {
  const std::string file = records(3);
  {
    SendFixture f(file);
    f.s.platform.expect(file_frames(file, 0, 3, 32))
        .expect(control(23, 3, 32))
        .send(control(6, 3, 32), 90)
        .expect("\x04");
    EXPECT_EQ(f.run(8), 0);
    f.expect_script_done();
    EXPECT_EQ(f.s.platform.console().find("Timeout waiting for ETB-ACK"), std::string::npos);
  }
  {
    SendFixture f(file);
    f.s.platform.expect(file_frames(file, 0, 3, 32))
        .expect(control(23, 3, 32))
        .send(control(6, 3, 32), 91)
        .expect(control(23, 3, 32))
        .send(control(6, 3, 32), 1)
        .expect("\x04");
    EXPECT_EQ(f.run(8), 0);
    f.expect_script_done();
    EXPECT_NE(f.s.platform.console().find(
                  "Sending ETB.\nTimeout waiting for ETB-ACK\nSending ETB.\nSuccessful"),
              std::string::npos)
        << f.s.platform.console();
  }
  SendFixture f(file);
  f.s.platform.expect(file_frames(file, 0, 3, 32))
      .expect(control(23, 3, 32))
      .send(control(6, 2, 32), 1)
      .expect(control(23, 3, 32))
      .send("\x15\x15\x05\x05", 1)
      .expect(control(23, 3, 32))
      .send(control(6, 3, 32), 1)
      .expect("\x04");
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find(
                "3 blocks sent.\nSending ETB.\nFalse ETB-ACK received\n"
                "Timeout waiting for ETB-ACK\nSending ETB.\nFalse NAK received.\n"
                "Timeout waiting for ETB-ACK\nSending ETB.\nSuccessful transmission of 3 blocks\n"),
            std::string::npos)
      << f.s.platform.console();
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
