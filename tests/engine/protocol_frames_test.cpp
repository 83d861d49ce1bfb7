// Numbering, frames, control sequences and the transfer event table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/protocol_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

using Event = Engine::TransferEvent;
using Reply = Engine::TransferReply;

TEST(ProtocolNumbering, ModulusIsTheWindowAndAtLeast32) {
  const std::int16_t cases[][2] = {{8, 32}, {16, 32}, {24, 32}, {32, 32}, {48, 48}};
  for (const auto& c : cases) EXPECT_EQ(Engine::block_modulus(c[0]), c[1]) << c[0];
  static_assert(sizeof(BlockFrame::soh) == 1);
  static_assert(BlockFrame::frame_size == 133 && BlockFrame::held_frame_size == 132);
}

// Windows come from the connect tables, so one of no frames or one beyond the
// frame buffer is a programming error: the engine stops on it instead of
// holding it to a range silently. So does a load of more frames than M.
TEST(ProtocolNumberingDeathTest, AWindowOrLoadBeyondTheBufferStopsTheEngine) {
  const char* const at_check = "engine assertion failed at .*protocol_frames\\.cpp:[0-9]+";
  for (const std::int16_t window : {std::int16_t(0), std::int16_t(-8), std::int16_t(49)}) {
    SCOPED_TRACE(window);
    EXPECT_DEATH(
        {
          Station s;
          s.engine.send_file_blocks("O1", window);
        },
        at_check);
    EXPECT_DEATH(
        {
          Station s;
          s.engine.receive_file_blocks("I0001", window, 0);
        },
        at_check);
  }
  EXPECT_DEATH(
      {
        Station s;
        s.engine.begin_transfer(8);
        s.engine.fill_frames(s.engine.frame_buffer, 33, 0, 0);
      },
      at_check);
}

// Every value a byte read can have is exactly one kind; only the protocol's
// own control bytes are named.
TEST(ProtocolControl, EveryReceivedByteIsOneKind) {
  using B = Engine::LineByte;
  struct Row {
    std::int16_t b;
    B kind;
  };
  const Row named[] = {{-1, B::none}, {1, B::soh},  {4, B::eot},   {6, B::ack},
                       {21, B::nak},  {23, B::etb}, {'W', B::sync}};
  for (const Row& row : named) EXPECT_EQ(Engine::classify_line_byte(row.b), row.kind) << row.b;
  for (std::int16_t b = 0; b <= 255; ++b) {
    if (b == 1 || b == 4 || b == 6 || b == 21 || b == 23 || b == 'W') continue;
    EXPECT_EQ(Engine::classify_line_byte(b), B::other) << b;
  }
}

TEST(ProtocolEvents, TheTableRowByRow) {
  struct Row {
    std::int16_t code;
    Event event;
    const char* message;
    bool ends_line, counted;
    Reply reply;
    std::int16_t result;
  };
  const Row rows[] = {
      {0, Event::cancelled, "\nTransfer canceled from keyboard.", true, false, Reply::cancel, 1},
      {1, Event::input_empty, "Input file is empty\a", true, false, Reply::none, 0},
      {2, Event::ack_timeout, "Timeout waiting for ACK", true, false, Reply::none, 1},
      {4, Event::resending, "resending block", true, true, Reply::none, 0},
      {6, Event::etb_unacknowledged, "\nReceiver did not acknowledge ETB.", true, false,
       Reply::none, 1},
      {7, Event::transmitted, "Successful transmission", false, false, Reply::eot, 5},
      {8, Event::read_failed, "Fatal error reading disk.", true, false, Reply::none, 1},
      {9, Event::soh_timeout, "Timeout waiting for SOH", true, true, Reply::sync_or_nak, 0},
      {10, Event::data_error, "\nData error detected. Requesting retransmission.", true, true,
       Reply::nak, 0},
      {12, Event::not_soh, "\nByte received but not SOH", true, true, Reply::nak, 0},
      {13, Event::block_data_timeout, "\nTimeout waiting for block data", true, true, Reply::nak,
       0},
      {14, Event::bad_block_number, "\nBad block number", true, true, Reply::nak, 0},
      {16, Event::sequence_error, "Block sequence error.", true, true, Reply::nak, 0},
      {17, Event::write_failed, "Fatal error writing disk.", true, false, Reply::cancel, 1},
      {18, Event::received, "Successful reception", false, false, Reply::ack, 18},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(std::int16_t(row.event), row.code);
    const Engine::TransferEventRule& rule = Engine::transfer_event_rule(row.event);
    EXPECT_EQ(rule.event, row.event);
    EXPECT_STREQ(rule.message, row.message);
    EXPECT_EQ(rule.ends_line, row.ends_line);
    EXPECT_EQ(rule.counted, row.counted);
    EXPECT_EQ(rule.reply, row.reply);
    EXPECT_EQ(std::int16_t(rule.result), row.result);
  }
}

// A code in a gap of the numbering is no event. Only a cast can make one, and
// the engine stops on it rather than let it pass for one that goes on.
TEST(ProtocolEventsDeathTest, ACodeThatIsNoEventStopsTheEngine) {
  for (std::int16_t gap : {-1, 3, 5, 11, 15, 19, 200}) {
    EXPECT_DEATH(Engine::transfer_event_rule(Event(gap)),
                 "engine assertion failed at .*protocol_frames\\.cpp:[0-9]+")
        << gap;
  }
  EXPECT_DEATH(
      {
        Station s;
        std::int16_t count = 0;
        s.engine.transfer_event(Event(3), 0, count, 5);
      },
      "engine assertion failed");
}

TEST(ProtocolEvents, TheLimitRule) {
  struct Case {
    Event event;
    std::int16_t count;
    std::int16_t result;
    bool over_limit;
  };
  const Case cases[] = {
      {Event::data_error, 5, 0, false},  // five counted events are tolerated
      {Event::data_error, 6, 1, true},   // the sixth ends the transfer
      {Event::soh_timeout, 6, 1, true},  // three expired waits, two steps each
      {Event::resending, -3, 0, false},  // signed comparison
      // An event that ends the transfer itself never prints the limit line.
      {Event::ack_timeout, 9, 1, false},
      {Event::transmitted, 9, 5, false},
      {Event::received, 9, 18, false},
      // The rule looks at the count it is given, whatever the event.
      {Event::input_empty, 9, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << std::int16_t(c.event) << " count " << c.count);
    bool over = !c.over_limit;
    EXPECT_EQ(std::int16_t(Engine::transfer_event_result(Engine::transfer_event_rule(c.event),
                                                         c.count, 5, over)),
              c.result);
    EXPECT_EQ(over, c.over_limit);
  }
}

// transfer_event's side effects: console, count, bytes sent.
TEST(ProtocolEvents, SideEffectsInTheirOrder) {
  const std::string nak0 = "\x15\x15" + std::string("\x00\xff", 2);
  struct Case {
    const char* name;
    Event event;
    std::int16_t sync_flag;
    std::int16_t count_before;
    std::string console;
    std::string sent;
    std::int16_t count_after;
    std::int16_t result;
  };
  const std::string limit = "\nToo many errors or waits have occured, terminating transfer.\n";
  const Case cases[] = {
      {"cancel", Event::cancelled, 0, 0, "\nTransfer canceled from keyboard.\n", "\x18", 0, 1},
      {"success of the sender", Event::transmitted, 0, 0, "Successful transmission", "\x04", 0, 5},
      {"success of the receiver", Event::received, 0, 0, "Successful reception", "\x06\x01\xfe", 0,
       18},
      {"wait while synchronising", Event::soh_timeout, 1, 2,
       "Timeout waiting for SOH\n\nAttempting to synchronize.\n", "W", 3, 0},
      {"wait after synchronising", Event::soh_timeout, 0, 0, "Timeout waiting for SOH\n",
       "\x15\x15\x01\xfe", 1, 0},
      {"fifth counted error", Event::bad_block_number, 0, 4, "\nBad block number\n",
       "\x15\x15\x01\xfe", 5, 0},
      {"sixth counted error", Event::sequence_error, 0, 5, "Block sequence error.\n" + limit,
       "\x15\x15\x01\xfe", 6, 1},
      {"disk write", Event::write_failed, 0, 5, "Fatal error writing disk.\n", "\x18", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.engine.transfer_window = 8;
    s.engine.transfer_modulus = 32;
    s.engine.sync_flag = c.sync_flag;
    std::int16_t count = c.count_before;
    // n = 33 is 1 on the line with M = 32.
    EXPECT_EQ(std::int16_t(s.engine.transfer_event(c.event, 33, count, 5)), c.result);
    EXPECT_EQ(s.platform.console(), c.console);
    EXPECT_EQ(s.platform.sent_text(), c.sent);
    EXPECT_EQ(count, c.count_after);
  }
}

TEST(ProtocolControl, NakDrainsBetweenItsTwo21s) {
  Station s;
  s.engine.transfer_window = 8;
  s.engine.transfer_modulus = 32;
  // Frame bytes still in flight: 40 bytes, one a tick, then silence.
  s.platform.arrive_at(0, std::string(40, 'x'), 1);
  EXPECT_EQ(s.engine.send_nak(32), 0);
  const auto& sent = s.platform.sent();
  ASSERT_EQ(s.platform.sent_text(), std::string("\x15\x15\x00\xff", 4));
  EXPECT_EQ(sent[0].tick, 0);
  // The last stray byte came at tick 39; the line is quiet 2 ticks later.
  EXPECT_EQ(sent[1].tick, 41);
  EXPECT_EQ(s.platform.bytes_waiting(), 0u);

  Station ack;
  ack.engine.transfer_modulus = 48;
  EXPECT_EQ(ack.engine.send_ack(48 + 47), 0);
  EXPECT_EQ(ack.platform.sent_text(), "\x06\x2f\xd0");
}

TEST(ProtocolControl, ReadBlockNumber) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t gap_ticks;
    std::int16_t result;
  };
  const Case cases[] = {
      {"number and complement", "\x05\xfa", 0, 5},
      {"complement off by one", "\x05\xfb", 0, -1},
      {"zero", std::string("\x00\xff", 2), 0, 0},
      {"255", std::string("\xff\x00", 2), 0, 255},
      {"second byte 2 ticks late", "\x05\xfa", 2, 5},
      {"second byte 3 ticks late", "\x05\xfa", 3, -1},
      {"first byte only", "\x05", 0, -1},
      {"nothing", "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.platform.arrive_at(0, c.bytes, c.gap_ticks);
    EXPECT_EQ(s.engine.read_block_number(), c.result);
  }
}

TEST(ProtocolFrames, FillFramesCutsRecordsPadsAndZeroesTheRest) {
  struct Case {
    std::size_t file_bytes;
    std::int16_t count, first, modulus;
    std::int16_t built;
  };
  const Case cases[] = {
      {130, 32, 0, 32, 2},       // the second frame carries 2 bytes and 126 zeros
      {0, 32, 0, 32, 0},         // an empty file builds nothing
      {128 * 5, 3, 0, 32, 3},    // stops at count
      {128 * 3, 48, 47, 48, 3},  // numbers wrap: 47, 0, 1
      {128 * 2, 32, 32, 32, 2},  // block 32 goes as number 0, complement 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_bytes << " bytes from block " << c.first);
    Station s;
    s.engine.transfer_modulus = c.modulus;
    std::string file(c.file_bytes, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = char(1 + i % 200);
    s.platform.write_host_file("F", file);
    const std::int16_t handle = s.engine.file_open("F");
    ASSERT_EQ(s.engine.file_error, 0);
    std::memset(s.engine.frame_buffer, 0xAA, sizeof s.engine.frame_buffer);
    EXPECT_EQ(s.engine.fill_frames(s.engine.frame_buffer, c.count, c.first, handle), c.built);
    s.engine.file_close(handle);
    // The frames as they go on the line, numbered from `first` (the records
    // are the file's first ones: fill_frames reads on from where the file is).
    std::string want;
    for (int i = 0; i < c.built; ++i) {
      const std::size_t at = std::size_t(i) * 128;
      want += block_frame(std::int16_t((c.first + i) % c.modulus),
                          at < file.size() ? file.substr(at, 128) : "");
    }
    const std::string got(reinterpret_cast<const char*>(s.engine.frame_buffer), want.size());
    EXPECT_EQ(got, want);
    const std::size_t zeroed_end = c.built > 0 ? std::size_t(c.modulus) * 133 : 0;
    for (std::size_t i = want.size(); i < sizeof s.engine.frame_buffer; ++i) {
      const std::uint8_t expected = i < zeroed_end ? 0 : 0xAA;
      if (s.engine.frame_buffer[i] != expected) {
        ADD_FAILURE() << "buffer byte " << i << " is " << int(s.engine.frame_buffer[i]);
        break;
      }
    }
  }
}

TEST(ProtocolFrames, ZeroPaddingOfTheLastRecord) {
  const std::string frame = block_frame(1, "ab");
  ASSERT_EQ(frame.size(), 133u);
  EXPECT_EQ(frame.substr(3, 2), "ab");
  EXPECT_EQ(frame.substr(5, 126), std::string(126, '\0'));
  const std::string frame32 = file_frames(std::string(128 * 33, 'z'), 32, 1, 32);
  EXPECT_EQ(frame32.substr(0, 3), std::string("\x01\x00\xff", 3));
}

}  // namespace
}  // namespace qrv::engine::testing
