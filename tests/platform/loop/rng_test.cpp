/*
 * Checks that the seeded generator repeats itself, that forks and other seeds diverge, and that
 * bounded draws, doubles and chances stay in range with plausible statistics. Generators start
 * from literal seeds or are forked from one that does, so the statistical checks see the same
 * sample on each run. Drawing advances the generator, which makes the order of draws part of each
 * test.
 */
#include "platform/loop/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qrv::loop {
namespace {

std::vector<std::uint64_t> draw(Rng& rng, int count) {
  std::vector<std::uint64_t> values;
  for (int i = 0; i < count; ++i) values.push_back(rng.next_u64());
  return values;
}

TEST(RngTest, SameSeedSameSequenceOtherSeedOtherSequence) {
  Rng a(42), b(42), c(43), zero(0);
  const auto first = draw(a, 100);
  EXPECT_EQ(draw(b, 100), first);
  EXPECT_NE(draw(c, 100), first);
  // Seed 0 must not give the all-zero state that xoshiro cannot leave.
  const auto from_zero = draw(zero, 4);
  EXPECT_NE(from_zero, std::vector<std::uint64_t>(4, 0));
}

TEST(RngTest, ForkIsIndependentOfTheParentsLaterDraws) {
  Rng parent(5);
  Rng child = parent.fork();
  Rng again(5);
  Rng child_again = again.fork();
  EXPECT_EQ(draw(child, 20), draw(child_again, 20));
  // The line above already took 20 values from child_again, so this sets the parent's first 20
  // against the child's values 21 to 40.
  EXPECT_NE(draw(parent, 20), draw(child_again, 20));
}

TEST(RngTest, BoundedDrawsStayInRangeAndAreUniform) {
  Rng rng(7);
  constexpr int buckets = 10;
  constexpr int draws = 100000;
  std::vector<int> counts(buckets, 0);
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t value = rng.below(buckets);
    // ASSERT ends the test here, because the value is the index into counts on the next line.
    ASSERT_LT(value, std::uint64_t{buckets});
    ++counts[value];
  }
  double chi_square = 0;
  for (int count : counts) {
    const double expected = double(draws) / buckets;
    chi_square += (count - expected) * (count - expected) / expected;
  }
  EXPECT_LT(chi_square, 27.9);  // 99.9th percentile for 9 degrees of freedom

  bool saw_low = false, saw_high = false;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t value = rng.between(-3, 3);
    ASSERT_GE(value, -3);
    ASSERT_LE(value, 3);
    saw_low |= value == -3;
    saw_high |= value == 3;
  }
  EXPECT_TRUE(saw_low && saw_high);
  EXPECT_EQ(rng.between(9, 9), 9);
  // The range holds 2^64 values, a count that wraps to 0 in 64 bits.
  rng.between(INT64_MIN, INT64_MAX);  // the full range must not divide by zero
  EXPECT_EQ(rng.below(1), 0u);
}

TEST(RngTest, DoublesAndChances) {
  Rng rng(11);
  double sum = 0;
  int hits = 0;
  constexpr int draws = 100000;
  for (int i = 0; i < draws; ++i) {
    const double value = rng.next_double();
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
    sum += value;
    hits += rng.chance(0.25);
  }
  // The mean's standard deviation is about 0.289 / sqrt(100000) = 0.0009, so 0.005 leaves over
  // five of them.
  EXPECT_NEAR(sum / draws, 0.5, 0.005);
  EXPECT_NEAR(double(hits) / draws, 0.25, 0.005);
  EXPECT_FALSE(rng.chance(0.0));
  EXPECT_TRUE(rng.chance(1.0));
}

}  // namespace
}  // namespace qrv::loop
