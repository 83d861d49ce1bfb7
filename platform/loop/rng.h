// Seeded pseudo-random numbers for simulations (xoshiro256**, seeded through
// splitmix64). Every random choice of a simulated world comes from one of
// these, so a seed fixes a whole run.
#pragma once

#include <cstdint>

namespace qrv::loop {

class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  std::uint64_t next_u64();
  // Uniform in [0, bound); bound > 0.
  std::uint64_t below(std::uint64_t bound);
  // Uniform in [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high);
  // Uniform in [0, 1).
  double next_double();
  // True with probability p.
  bool chance(double p);
  // An independent generator whose seed is drawn from this one.
  Rng fork();

 private:
  std::uint64_t state_[4];
};

}  // namespace qrv::loop
