// The receiver against a scripted sender: frame checks, waits, the end.
#include <gtest/gtest.h>

#include <string>

#include "engine/message_header.h"
#include "testing/forwarding_platform.h"
#include "testing/protocol_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

// The i / 128 term keeps blocks distinct. 13 * 256 is a multiple of 256, so i * 13 alone would
// repeat after two blocks and a block stored in the wrong place could go unseen. With the term,
// block 0 starts with byte 1, block 1 with 130 and block 2 with 3.
std::string records(int blocks) {
  std::string s(std::size_t(blocks) * 128, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 13 + i / 128 + 1);
  return s;
}

// A NAK is four bytes on the line: 21 twice, then the block number and its complement. control()
// supplies the last three, so the first 21 is put in front here.
std::string nak(int n, int m) {
  return "\x15" + control(21, n, m);
}

// The receiver's checks of a frame read whole, in their order: a frame with
// several faults is judged by the first check it fails.
TEST(ProtocolReceiveRules, CheckOfAHeldFrame) {
  using C = Engine::HeldFrameCheck;
  // A frame as the receiver holds it: without its SOH.
  const auto held = [](std::int16_t number, const std::string& record) {
    // Dropping the SOH moves the offsets down by one: the number is at 0, its complement at 1, the
    // data at 2..129 and the check at 130 and 131.
    return block_frame(number, record).substr(1);
  };
  // The frame is taken by value, so the shared frame stays intact from row to row, and calls can
  // be nested to put two faults into one frame.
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
  // The two-fault rows fix the order of the checks: data first, then number against complement,
  // then sequence. A changed number with good data gives bad_number and not data_error, so the
  // check value does not cover the two number bytes. For block 5 the complement is 0xfa, which
  // makes 0xfb a fault.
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
    // The function gets a bare pointer and no length, so a frame of any size but 2 + 128 + 2 = 132
    // bytes must stop the test before the call.
    ASSERT_EQ(row.frame.size(), 132u) << row.name;
    EXPECT_EQ(Engine::check_held_frame(reinterpret_cast<const std::uint8_t*>(row.frame.data()),
                                       row.expected),
              row.check)
        << row.name;
  }
}

// These texts are compared character for character with the console, so a change of the engine's
// wording has to be made here too.
const std::string receive_head = "\nQRV-receive\n\nSynchronizing.\n";
const std::string limit_line = "\nToo many errors or waits have occured, terminating transfer.\n";

struct ReceiveFixture {
  // The receiver speaks first. With its 'W' at the head of the script, the first thing a test
  // sends is timed from that 'W' and not from the start of the run.
  ReceiveFixture() { s.platform.expect("W"); }
  std::int16_t run(std::int16_t window, std::int16_t download = 0) {
    return s.engine.receive_file_blocks("I0001", window, download);
  }
  // To be called after run(). The open count is checked on failed transfers too, so an error path
  // that leaves the file open fails its test.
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
    // Three blocks do not reach the end of a window of 8, so the one ACK in this script answers
    // the ETB and carries the block count, 3.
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
    // The size is asserted because the substr and index reads below need at least 41 bytes.
    ASSERT_EQ(got.size(), 384u);
    // The stamp changes bytes 36..40 only.
    std::string want = file;
    // Byte 36 tells the two kinds of reception apart, 1 without download and 3 with it. The four
    // time bytes are copied from the result so that this comparison covers the other bytes; the
    // time itself is checked afterwards.
    want[36] = char(download ? 3 : 1);
    want.replace(37, 4, got.substr(37, 4));
    EXPECT_EQ(got, want);
    // The time is stored low byte first: C0 73 B1 1A. The casts to an unsigned byte are needed
    // where char is signed, since C0 or B1 would otherwise be sign-extended and its one bits would
    // spoil the bytes above it.
    const DosDateTime stamp =
        DosDateTime(std::uint8_t(got[37])) | DosDateTime(std::uint8_t(got[38])) << 8 |
        DosDateTime(std::uint8_t(got[39])) << 16 | DosDateTime(std::uint8_t(got[40])) << 24;
    EXPECT_EQ(stamp, 0x1AB173C0u);  // 1993-05-17 14:30:00, the virtual clock's start
  }
}

// What a receiver that is killed at some moment leaves under the file's name:
// at every ACK of a 40-block transfer (the window ends, then the final one)
// the station directory is looked at as a crash would leave it. Before the
// final ACK nothing is under the name; at the final ACK the file is there,
// whole and stamped, and the partial file is gone.
TEST(ProtocolReceive, AFileUnderItsNameIsAlwaysWholeAndStamped) {
  struct Snapshot {
    bool named;
    std::string content;
    bool partial;
  };
  // Sits between the engine and the test platform and looks at the files at the moment an ACK
  // starts, before the byte is passed on. The state recorded is therefore what the sender's side
  // may rely on once it sees that ACK.
  struct Watched final : ForwardingPlatform {
    explicit Watched(TestPlatform& base) : base(base) {}
    std::int16_t com_put_byte(std::int16_t byte) override {
      // A plain comparison is enough here because no number or complement in this script is 6: the
      // ACKs carry 7, 15, 23, 31, 7 and 8. Other block counts or windows could add false
      // snapshots.
      if (byte == 6) {
        snapshots.push_back({base.host_file_exists("I0001"), base.read_host_file("I0001"),
                             base.host_file_exists(Engine::partial_file_name)});
      }
      return base.com_put_byte(byte);
    }
    Platform& inner() override { return base; }
    TestPlatform& base;
    std::vector<Snapshot> snapshots;
  };
  loop::VirtualWorld world;
  TestPlatform base(world);
  Watched watched(base);
  Engine engine(watched, Variant::windowed);
  const std::string file = records(40);
  base.expect("W");
  // Five windows of 8 make the 40 blocks. The last one, blocks 32..39, is acknowledged with 39,
  // which goes over the line as 39 mod 32 = 7.
  for (int w = 0; w < 5; ++w) {
    base.send(file_frames(file, w * 8, 8, 32), 1).expect(control(6, w * 8 + 7, 32));
  }
  base.send(control(23, 40, 32), 1).expect(control(6, 40, 32)).send("\x04", 1);
  EXPECT_EQ(engine.receive_file_blocks("I0001", 8, 0), 0);
  EXPECT_TRUE(base.script_done());
  EXPECT_EQ(base.mismatches(), std::vector<std::string>{});
  // Five window ACKs and the one for the ETB. The count is asserted because the snapshots are
  // indexed below.
  ASSERT_EQ(watched.snapshots.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(watched.snapshots[i].named) << "window ACK " << i;
    EXPECT_TRUE(watched.snapshots[i].partial) << "window ACK " << i;
  }
  const Snapshot& at_final_ack = watched.snapshots[5];
  EXPECT_TRUE(at_final_ack.named);
  EXPECT_FALSE(at_final_ack.partial);
  ASSERT_EQ(at_final_ack.content.size(), file.size());
  EXPECT_EQ(at_final_ack.content[36], 1);
  EXPECT_TRUE(at_final_ack.content == expected_received_file(file, 0, at_final_ack.content));
  // The file after the transfer equals the one seen at the final ACK, so nothing is written to it
  // once the sender has been told that it arrived.
  EXPECT_TRUE(base.read_host_file("I0001") == at_final_ack.content);
  EXPECT_FALSE(base.host_file_exists(Engine::partial_file_name));
  EXPECT_EQ(base.host_files().open_count(), 0u);
}

// A name taken while the file came in (by another program) is not replaced:
// the transfer fails as a failed write, the older file stays, the partial
// file goes.
TEST(ProtocolReceive, ANameTakenMeanwhileIsNotReplaced) {
  ReceiveFixture f;
  const std::string file = records(3);
  f.s.platform.send(file_frames(file, 0, 3, 32), 1);
  // The order in time is what matters: the frames are in at tick 3, the other program takes the
  // name at tick 10 and the ETB comes at tick 20. That is still within the 36-tick wait for the
  // next frame, so no NAK disturbs the script.
  f.s.platform.arrive_at(20, control(23, 3, 32));
  // CAN takes the place of the final ACK, so the sender is not told that the file arrived.
  f.s.platform.expect("\x18");
  f.s.world.spawn("other program", [&] {
    f.s.world.sleep_for(10 * tick_us);
    f.s.platform.write_host_file("I0001", "older message");
  });
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  // The count reaches 3 first: the blocks were received without trouble, and the failure belongs
  // to the step that gives the file its name.
  EXPECT_NE(f.s.platform.console().find("3\rFatal error writing disk.\nEnd of QRV-receive\n"),
            std::string::npos)
      << f.s.platform.console();
  EXPECT_EQ(f.s.platform.read_host_file("I0001"), "older message");
  EXPECT_FALSE(f.s.platform.host_file_exists(Engine::partial_file_name));
}

// The start-up removes the partial file an interrupted reception left, and
// nothing else; without one it does nothing.
TEST(ProtocolReceive, StartUpRemovesTheLeftoverOfAnInterruptedReception) {
  Station s;
  s.platform.write_host_file(Engine::partial_file_name, "half a message");
  s.platform.write_host_file("I0000", "a whole message");
  s.platform.write_host_file("O1", "queued");
  s.engine.remove_partial_file();
  EXPECT_FALSE(s.platform.host_file_exists(Engine::partial_file_name));
  EXPECT_EQ(s.platform.read_host_file("I0000"), "a whole message");
  EXPECT_EQ(s.platform.read_host_file("O1"), "queued");
  // The second call finds no partial file and must be just as silent, which the empty console
  // below confirms for both calls.
  s.engine.remove_partial_file();
  EXPECT_EQ(s.platform.console(), "");
  EXPECT_EQ(s.platform.host_files().open_count(), 0u);
}

// A sender that goes on past block 32766, the last a 16-bit count holds,
// with frames numbered as the line numbers them, and then ends with the ETB
// of the wrapped count. It starts on the receiver's 'W' and waits at every
// window end for an ACK, as a sender does, and takes no notice of anything
// else the receiver says.
class EndlessSender final : public ForwardingPlatform {
 public:
  // The number on the line repeats after 32 blocks and the data does not matter, so 32 frames
  // built once serve for the whole run of more than 32,000 blocks.
  EndlessSender(TestPlatform& base, int window, int blocks)
      : base_(base), window_(window), blocks_(blocks) {
    for (int number = 0; number < 32; ++number)
      frames_[number] = block_frame(std::int16_t(number), "");
  }
  // Returns the next byte, or -1 when there is nothing to read. The wait asked for is ignored: the
  // call comes back at once and does not itself move the virtual clock.
  std::int16_t com_get_byte(std::int16_t) override {
    if (!started_ || waiting_for_ack_ || finished_) return -1;
    // Reached after the last frame, and after its ACK if that frame closed a window. at_ was set
    // to 0 at the frame's end and now counts through the ETB and the EOT. A count of 32768 goes
    // over the line as number 0.
    if (block_ == blocks_) {
      const std::string end = control(23, blocks_, 32) + "\x04";
      if (at_ == end.size()) {
        finished_ = true;
        return -1;
      }
      return std::uint8_t(end[at_++]);
    }
    const std::string& frame = frames_[block_ % 32];
    // The cast keeps a data byte from looking like "nothing there": the complement of block 0 is
    // 255, which as a signed char would be returned as -1.
    const std::uint8_t byte = std::uint8_t(frame[at_++]);
    if (at_ == frame.size()) {
      at_ = 0;
      // Must be worked out before block_ moves on. With a window of 32 the sender stops after
      // block 31, since 31 % 32 is 31, and goes on when a 6 arrives.
      waiting_for_ack_ = block_ % window_ == window_ - 1;
      ++block_;
    }
    return byte;
  }
  // Bytes are judged one by one, without following the ACK's structure. With a window of 32 the
  // ACKs carry 31 and 224, so their number bytes cannot pass for a 6 or a 24. Nothing is passed on
  // to the base platform, so its script plays no part here.
  std::int16_t com_put_byte(std::int16_t byte) override {
    if (byte == 'W') started_ = true;
    if (byte == 6) waiting_for_ack_ = false;
    if (byte == 24) cancelled_ = true;
    return 1;
  }
  bool cancelled() const { return cancelled_; }
  int blocks_sent() const { return block_; }

 private:
  Platform& inner() override { return base_; }
  TestPlatform& base_;
  const int window_;
  const int blocks_;
  std::string frames_[32];
  int block_ = 0;
  std::size_t at_ = 0;
  bool started_ = false;
  bool waiting_for_ack_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
};

TEST(ProtocolReceive, BlocksBeyondTheCountEndTheTransfer) {
  loop::VirtualWorld world;
  TestPlatform base(world);
  // One block more than the count holds: 32768 blocks, or 1024 windows of 32. The last window can
  // therefore be complete only if the receiver accepts a block it has no number for.
  EndlessSender sender(base, 32, BlockFrame::blocks_max + 1);
  Engine engine(sender, Variant::windowed);
  EXPECT_EQ(engine.receive_file_blocks("I0001", 32, 0), -1);
  EXPECT_TRUE(sender.cancelled());
  const std::string& console = base.console();
  // The count shows 32767 for block 32766, the last one accepted; the next frame brings the
  // message.
  EXPECT_NE(console.find("32767\rFile too large for the QRV protocol.\nEnd of QRV-receive\n"),
            std::string::npos)
      << console.substr(console.size() > 300 ? console.size() - 300 : 0);
  EXPECT_FALSE(base.host_file_exists("I0001"));
  EXPECT_FALSE(base.host_file_exists(Engine::partial_file_name));
}

TEST(ProtocolReceive, EmptyFileIsStampedTo200Bytes) {
  ReceiveFixture f;
  f.s.platform.send(control(23, 0, 32), 1).expect(control(6, 0, 32)).send("\x04", 1);
  EXPECT_EQ(f.run(16), 0);
  f.expect_script_done();
  const std::string got = f.s.platform.read_host_file("I0001");
  // No block came, yet the file must reach past byte 40 to hold its stamp, so its 200 bytes come
  // from the stamping alone.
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
         // These offsets include the SOH: the number is at 1, its complement at 2 and the data
         // from 3. 5 and 250 add up to 255, so the pair agrees with itself but names the wrong
         // block. Along with the damaged data byte that makes two faults, of which one may be
         // reported.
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
    // Whatever the fault, the answer is a NAK for block 0, because the receiver still expects that
    // block. The good frame that follows is then taken as usual.
    f.s.platform.send(c.frame, 1)
        .expect(nak(0, 32))
        .send(good, 1)
        .send(control(23, 1, 32), 1)
        .expect(control(6, 1, 32))
        .send("\x04", 1);
    EXPECT_EQ(f.run(8), 0);
    f.expect_script_done();
    // "Receiving." is printed at the first SOH. A damaged frame still has one, so the line comes
    // before the error; the lone 2 has none, so the line waits for the good frame.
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
  // The SOH and 99 more of the 133 bytes arrive, so the receiver is inside a frame when the line
  // falls silent.
  f.s.platform.send(frame.substr(0, 100), 1).expect(nak(0, 32));
  f.s.platform.send(frame, 1).send(control(23, 1, 32), 1).expect(control(6, 1, 32));
  f.s.platform.send("\x04", 1);
  EXPECT_EQ(f.run(8), 0);
  f.expect_script_done();
  EXPECT_NE(f.s.platform.console().find("Receiving.\n\nTimeout waiting for block data\n1\r"),
            std::string::npos);
  // The 100 bytes arrive at tick 3; the NAK starts 54 ticks later.
  const auto& sent = f.s.platform.sent();
  // Entry 0 is the 'W', so entry 1 is the first byte of the NAK.
  EXPECT_EQ(sent[1].byte, 21);
  EXPECT_EQ(sent[1].tick, 3 + 54);
}

TEST(ProtocolReceive, ThreeExpiredWaitsEndIt) {
  Station s;
  EXPECT_EQ(s.engine.receive_file_blocks("I0001", 8, 0), -1);
  std::string waits;
  for (int i = 0; i < 3; ++i) waits += "Timeout waiting for SOH\n\nAttempting to synchronize.\n";
  EXPECT_EQ(s.platform.console(), receive_head + waits + limit_line + "End of QRV-receive\n");
  // One 'W' at the start and one after each of the three expired waits: even the last wait sends
  // its 'W' before the limit ends the transfer.
  EXPECT_EQ(s.platform.sent_text(), "WWWW");
  EXPECT_FALSE(s.platform.host_file_exists("I0001"));
  // A 2-tick first drain, three waits of 36 ticks and the last drain.
  EXPECT_EQ(s.platform.now_ticks(), 2 + 3 * 36 + 2);
}

TEST(ProtocolReceive, SixBadFramesInARowEndIt) {
  ReceiveFixture f;
  // The frame is sound in itself but has number 9 where 0 is expected, so it fails on sequence
  // alone.
  const std::string wrong = block_frame(9, "x");
  // The sixth bad frame still gets its NAK before the transfer ends. The script has nothing after
  // it, so no CAN is sent here, unlike after Escape.
  for (int i = 0; i < 6; ++i) f.s.platform.send(wrong, 1).expect(nak(0, 32));
  EXPECT_EQ(f.run(8), -1);
  f.expect_script_done();
  std::string errors;
  for (int i = 0; i < 6; ++i) errors += "Block sequence error.\n";
  EXPECT_EQ(f.s.platform.console(),
            receive_head + "Receiving.\n" + errors + limit_line + "End of QRV-receive\n");
  EXPECT_FALSE(f.s.platform.host_file_exists("I0001"));
}

// Progress clears the receiver's counts: the error count at every good
// frame, the count of expired waits at every SOH. Five bad frames, a good one
// and five more bad ones, and two expired waits, a frame and two more, leave
// the transfer running, where six bad frames or three waits in a row end it.
TEST(ProtocolReceive, ProgressClearsTheCountsOfErrorsAndWaits) {
  const std::string file = records(2);
  const std::string wrong = block_frame(9, "x");
  ReceiveFixture f;
  for (int i = 0; i < 5; ++i) f.s.platform.send(wrong, 1).expect(nak(0, 32));
  f.s.platform.send(file_frames(file, 0, 1, 32), 1);
  // Block 0 is in, so the NAKs now ask for block 1. Ten errors occur in this transfer, but never
  // more than five in a row.
  for (int i = 0; i < 5; ++i) f.s.platform.send(wrong, 1).expect(nak(1, 32));
  f.s.platform.send(file_frames(file, 1, 1, 32), 1)
      .send(control(23, 2, 32), 1)
      .expect(control(6, 2, 32))
      .send("\x04", 1);
  EXPECT_EQ(f.run(8), 0) << f.s.platform.console();
  f.expect_script_done();

  ReceiveFixture g;
  // With the fixture's own 'W' this makes three: the first call and one for each of the two waits
  // that expire before a frame comes. After block 0 the expired waits are answered with NAKs for
  // block 1 instead. The four waits together exceed the limit of three, but no three come in a
  // row.
  g.s.platform.expect("W").expect("W").send(file_frames(file, 0, 1, 32), 1);
  g.s.platform.expect(nak(1, 32)).expect(nak(1, 32));
  g.s.platform.send(file_frames(file, 1, 1, 32), 1)
      .send(control(23, 2, 32), 1)
      .expect(control(6, 2, 32))
      .send("\x04", 1);
  EXPECT_EQ(g.run(8), 0) << g.s.platform.console();
  g.expect_script_done();
  EXPECT_EQ(g.s.platform.console().find("Too many errors"), std::string::npos);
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
  // An ETB whose count of 4 does not match the 0 blocks received gets no answer at all. The right
  // one is acknowledged, and its repeat 10 ticks later brings the same ACK again without a second
  // success line.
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
  // Ten waits for the EOT expire before the receiver stops. The result is still 0 and the file
  // stays, because the ACK has already gone out.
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
    // Nothing is sent, not even the 'W': the file is opened first, so a sender is not started for
    // a file that cannot be stored.
    EXPECT_EQ(s.platform.sent_text(), "");
  }
  Station s;
  EXPECT_EQ(s.engine.receive_file_blocks(nullptr, 8, 0), -1);
  EXPECT_EQ(s.platform.console(), "\nQRV-receive\nfile open error\n");
}

TEST(ProtocolReceive, EscapeCancels) {
  ReceiveFixture f;
  // Escape (27) is pending from tick 0. The 'W' still goes out before the key is acted on, and CAN
  // follows it.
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
