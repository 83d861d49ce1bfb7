// The block check: CRC-16/XMODEM through the identity check_table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/engine.h"

namespace qrv::engine {
namespace {

// The bit-at-a-time definition, to hold the table-driven form against.
std::uint16_t crc_by_bits(const std::vector<std::uint8_t>& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    // The byte enters at the top because bits are taken highest first. For byte 1 the register is
    // 0x0100, seven shifts make it 0x8000, and the eighth gives 0x1021.
    crc ^= std::uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
  }
  return crc;
}

TEST(BlockCheck, CheckValueOfTheStandardText) {
  // This value does not come from crc_by_bits, so an error shared by both forms would still show.
  EXPECT_EQ(Engine::block_check("123456789", 9), 0x31C3);
}

TEST(BlockCheck, EmptyDataGivesCheckTableOfZeroInBothBytes) {
  EXPECT_EQ(Engine::block_check("", 0),
            std::uint16_t(Engine::check_table[0] << 8 | Engine::check_table[0]));
}

TEST(BlockCheck, CheckTableIsTheIdentity) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Engine::check_table[i], i);
}

TEST(BlockCheck, TableDrivenFormEqualsTheBitwiseDefinition) {
  // The fixed seed gives the same data on each run.
  std::mt19937 random(7);
  // The lengths straddle 128, and 300 would expose a length kept in eight bits.
  for (std::size_t length : {1u, 2u, 127u, 128u, 129u, 300u}) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = std::uint8_t(random());
    EXPECT_EQ(Engine::block_check(data.data(), std::uint16_t(length)), crc_by_bits(data))
        << "length " << length;
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(Engine::crc16_update(std::uint8_t(b), 0), crc_by_bits({std::uint8_t(b)}));
  }
}

TEST(BlockCheck, EveryChangedBitOfAFrameIsSeen) {
  std::uint8_t data[128];
  // 7 is odd, so the 128 bytes all differ modulo 256.
  for (int i = 0; i < 128; ++i) data[i] = std::uint8_t(i * 7);
  const std::uint16_t check = Engine::block_check(data, 128);
  for (int bit = 0; bit < 128 * 8; ++bit) {
    data[bit / 8] ^= std::uint8_t(1 << (bit % 8));
    EXPECT_NE(Engine::block_check(data, 128), check) << "bit " << bit;
    // Flipping the bit back keeps each round exactly one bit away from the original; bit 13, for
    // example, is bit 5 of data[1].
    data[bit / 8] ^= std::uint8_t(1 << (bit % 8));
  }
}

}  // namespace
}  // namespace qrv::engine
