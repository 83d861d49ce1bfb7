// Two engines joined by the in-memory line: whole transfers, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"

#include "testing/protocol_platform.h"

namespace qrv::engine::testing {
namespace {

std::string pattern_file(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = char(i * 31 + i / 251);
  return s;
}

TEST(ProtocolTransfer, SmokeEveryWindow) {
  for (std::int16_t window : {8, 16, 24, 32, 48}) {
    SCOPED_TRACE(window);
    TransferSetup setup;
    setup.window = window;
    setup.file = pattern_file(10000);
    const TransferOutcome outcome = run_transfer(setup);
    bool corrupted = false;
    EXPECT_EQ(check_transfer(setup, outcome, corrupted), "");
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(outcome.sender_result, 0);
    EXPECT_EQ(outcome.receiver_result, 0);
    if (HasFailure()) {
      std::printf("SENDER\n%s\nRECEIVER\n%s\n", outcome.sender_console.c_str(),
                  outcome.receiver_console.c_str());
      break;
    }
  }
}

TEST(ProtocolTransfer, ConsolesOfAThreeBlockTransferByteForByte) {
  TransferSetup setup;
  setup.window = 8;
  setup.file = pattern_file(300);  // three records, the last one padded
  setup.receiver_delay_ticks = 5;  // the receiver's 'W' comes while the sender waits for it
  const TransferOutcome outcome = run_transfer(setup);
  bool corrupted = false;
  EXPECT_EQ(check_transfer(setup, outcome, corrupted), "");
  EXPECT_EQ(outcome.sender_console,
            "\nQRV-send\n\nSynchronizing.\n\nTransmitting.\n1\r2\r3\r\nDisk Read\n"
            "3 blocks sent.\nSending ETB.\nSuccessful transmission of 3 blocks\nEnd of QRV-send");
  EXPECT_EQ(outcome.receiver_console,
            "\nQRV-receive\n\nSynchronizing.\nReceiving.\n1\r2\r3\r"
            "Successful reception of 3 blocks.\nEOT received, transfer completed.\n"
            "End of QRV-receive\n");
  EXPECT_EQ(outcome.received_file.size(), 384u);
}

TEST(ProtocolTransfer, EveryWindowAndTheAwkwardSizes) {
  for (std::int16_t window : {8, 16, 24, 32, 48}) {
    const std::size_t load = std::size_t(Engine::block_modulus(window)) * 128;
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(130), load - 1, load,
                             load + 1, 2 * load, std::size_t(window) * 128 * 3 + 5}) {
      SCOPED_TRACE(::testing::Message() << "window " << window << ", " << size << " bytes");
      TransferSetup setup;
      setup.window = window;
      setup.file = pattern_file(size);
      setup.bits_per_second = 14400;
      const TransferOutcome outcome = run_transfer(setup);
      bool corrupted = false;
      EXPECT_EQ(check_transfer(setup, outcome, corrupted), "");
      EXPECT_FALSE(corrupted);
      EXPECT_EQ(outcome.sender_result, 0);
      const std::size_t stored = std::max<std::size_t>((size + 127) / 128 * 128, 200);
      EXPECT_EQ(outcome.received_file.size(), stored);
    }
  }
}

// The sender deletes its queued file on the final ACK, so the received file
// must be on stable storage under its name before the first byte of that ACK
// is sent.
TEST(ProtocolTransfer, TheFileIsCommittedBeforeTheFinalAck) {
  for (std::int16_t window : {8, 32}) {
    SCOPED_TRACE(window);
    TransferSetup setup;
    setup.window = window;
    setup.file = pattern_file(5000);  // 40 blocks
    const TransferOutcome outcome = run_transfer(setup);
    ASSERT_EQ(outcome.receiver_result, 0);
    const auto& line = outcome.receiver_line;
    using Kind = LinePlatform::LineEvent::Kind;
    // The final ACK: 6, 40 mod 32, complement, the last bytes the receiver sent.
    std::size_t last_sent = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i].kind == Kind::sent) last_sent = i;
    }
    ASSERT_GE(last_sent, 2u);
    std::size_t ack_start = last_sent;
    for (int bytes = 1; bytes < 3; --ack_start) {
      if (line[ack_start - 1].kind == Kind::sent) ++bytes;
    }
    EXPECT_EQ(line[ack_start].byte, 6);
    EXPECT_EQ(line[last_sent].byte, 255 - 8);
    std::size_t last_commit = 0;
    int commits = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i].kind != Kind::commit) continue;
      last_commit = i;
      ++commits;
    }
    // The stamped file, then the rename to its name: both before the ACK.
    EXPECT_EQ(commits, 2);
    EXPECT_LT(last_commit, ack_start) << "the ACK went out before the file was kept";
  }
}

TEST(ProtocolTransfer, AFailingCommitIsAFailedWriteAndNothingIsAcknowledged) {
  TransferSetup setup;
  setup.window = 8;
  setup.file = pattern_file(1000);
  setup.receiver_commit_fails = true;
  const TransferOutcome outcome = run_transfer(setup);
  bool corrupted = false;
  EXPECT_EQ(check_transfer(setup, outcome, corrupted), "");
  EXPECT_EQ(outcome.receiver_result, -1);
  EXPECT_EQ(outcome.sender_result, -1);
  EXPECT_NE(outcome.receiver_console.find("8\rFatal error writing disk.\nEnd of QRV-receive\n"),
            std::string::npos)
      << outcome.receiver_console;
  EXPECT_NE(outcome.sender_console.find("\nReceiver did not acknowledge ETB.\nEnd of QRV-send"),
            std::string::npos);
  EXPECT_FALSE(outcome.received_exists);
}

TEST(ProtocolTransfer, AFullDiskEndsTheTransferWithCan) {
  TransferSetup setup;
  setup.window = 32;
  setup.file = pattern_file(10000);
  setup.receiver_disk_bytes = 2000;  // the first 4096-byte write does not fit
  const TransferOutcome outcome = run_transfer(setup);
  bool corrupted = false;
  EXPECT_EQ(check_transfer(setup, outcome, corrupted), "");
  EXPECT_EQ(outcome.receiver_result, -1);
  EXPECT_EQ(outcome.sender_result, -1);
  EXPECT_NE(outcome.receiver_console.find("\nDisk write\nFatal error writing disk.\n"
                                          "End of QRV-receive\n"),
            std::string::npos)
      << outcome.receiver_console;
  EXPECT_FALSE(outcome.received_exists);
}

// Window 24 (7200 bit/s) spans two loads of 32 frames. One byte damaged on
// the line, at a data position of each block's stretch of the sender's stream
// in turn (block b x 133 + 3 + ...), makes the receiver ask for a block
// again, also when the sender has already gone on into the next load (from
// the sender's queue of 256 bytes, and from one of 8000 that holds a whole
// window); every transfer succeeds with the file whole. With the deep queue
// only the stretches of the last third of each window are damaged.
TEST(ProtocolTransfer, Window24SurvivesOneDamagedByteInAnyBlock) {
  const int blocks = 4 * 32;
  const std::string file = pattern_file(std::size_t(blocks) * 128 - 77);
  std::vector<std::string> failed;
  int cases = 0;
  int naked = 0;  // cases in which the damage hit a frame the receiver kept and checked
  for (const std::size_t queue : {std::size_t(256), std::size_t(8000)}) {
    for (int block = 0; block < blocks; ++block) {
      if (queue > 256 && block % 24 < 16) continue;
#ifdef QRV_SANITIZE
      // The sanitizers make each case ten times dearer: the blocks at the
      // ends of loads and windows only.
      if (block % (queue > 256 ? 24 : 32) < (queue > 256 ? 20 : 28)) continue;
#endif
      TransferSetup setup;
      setup.window = 24;
      setup.bits_per_second = 7200;
      setup.file = file;
      setup.record_line = false;
      setup.sender_queue_bytes = queue;
      setup.damaged_sender_byte = std::int64_t(block) * 133 + 3 + (block * 29) % 128;
      const TransferOutcome outcome = run_transfer(setup);
      ++cases;
      bool corrupted = false;
      const std::string problem = check_transfer(setup, outcome, corrupted);
      if (outcome.receiver_console.find("Data error detected") != std::string::npos) ++naked;
      if (!problem.empty() || corrupted || outcome.receiver_result != 0) {
        failed.push_back("queue " + std::to_string(queue) + ", block " + std::to_string(block) +
                         ": " + (problem.empty() ? "" : problem + "; ") + "sender " +
                         std::to_string(outcome.sender_result) + ", receiver " +
                         std::to_string(outcome.receiver_result));
      }
    }
  }
  EXPECT_EQ(failed, std::vector<std::string>{}) << failed.size() << " of " << cases << " failed";
  std::printf("window 24, one damaged byte: %d cases, %d NAKed for a data error\n", cases, naked);
}

// A small seeded soak: every transfer holds to the invariants. The full one
// (2 000 transfers and more) is bench_transfer_soak.
TEST(ProtocolSoak, SeededTransfersOverNoisyLines) {
  SoakOptions options;
  options.seed = loop::test_seed(6);
#ifdef QRV_SANITIZE
  options.transfers = 60;
#else
  options.transfers = 150;
#endif
  if (const char* count = std::getenv("QRV_SOAK_TRANSFERS")) options.transfers = std::atoi(count);
  const SoakFigures figures = run_soak(options);
  std::printf("soak seed %llu\n%s", (unsigned long long)options.seed, describe(figures).c_str());
  EXPECT_EQ(figures.invariant_violations, 0) << describe(figures);
  EXPECT_EQ(figures.undetected_corruptions, 0);
  EXPECT_GT(figures.successes, figures.transfers * 8 / 10);
  EXPECT_GT(figures.failures, 0) << "the lines should be noisy enough to make some transfers fail";
}

// The same with window 24 alone, whose windows span two loads, so that the
// sender often goes back into the load before.
TEST(ProtocolSoak, Window24OverNoisyLines) {
  SoakOptions options;
  options.seed = loop::test_seed(24);
  options.window = 24;
#ifdef QRV_SANITIZE
  options.transfers = 20;
#else
  options.transfers = 60;
#endif
  if (const char* count = std::getenv("QRV_SOAK_TRANSFERS")) options.transfers = std::atoi(count);
  const SoakFigures figures = run_soak(options);
  std::printf("window 24 soak seed %llu\n%s", (unsigned long long)options.seed,
              describe(figures).c_str());
  EXPECT_EQ(figures.invariant_violations, 0) << describe(figures);
  EXPECT_EQ(figures.undetected_corruptions, 0);
  EXPECT_GT(figures.successes, figures.transfers * 8 / 10);
}

}  // namespace
}  // namespace qrv::engine::testing
