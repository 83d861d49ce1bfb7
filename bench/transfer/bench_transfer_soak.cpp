// Seeded soak of the block protocol: transfers of random sizes (0 to 40 KiB) at
// random windows and speeds over lines with bit error rates up to 1e-4, dropped
// bytes, bursts and stalls. Every transfer is checked against the protocol's
// promises; the figures are printed.
//
//   bench_transfer_soak [transfers [seed]]     (default 2000 transfers, seed 1)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "testing/protocol_platform.h"

int main(int argc, char** argv) {
  qrv::engine::testing::SoakOptions options;
  options.transfers = argc > 1 ? std::atoi(argv[1]) : 2000;
  options.seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const auto start = std::chrono::steady_clock::now();
  const qrv::engine::testing::SoakFigures figures = qrv::engine::testing::run_soak(options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("block protocol soak, seed %llu, sizes 0..%zu bytes, bit error rate 0..%g\n",
              (unsigned long long)options.seed, options.size_max_bytes, options.bit_error_rate_max);
  std::printf("%s", qrv::engine::testing::describe(figures).c_str());
  std::printf("simulated in %.1f s\n", seconds);
  return figures.invariant_violations == 0 ? 0 : 1;
}
