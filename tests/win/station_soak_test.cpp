// The whole-station soak, small: a caller with a handful of queued uploads and
// download requests for a receiver, over lines with moderate noise, a stall
// now and then and a carrier cut in the middle of a call, run on the stations'
// own timers until every message is delivered or out of attempts. The run
// must keep every promise the soak checks (testing/station_soak.h);
// the seed comes from QRV_SEED when set and is printed on failure.
#include <gtest/gtest.h>

#include "platform/loop/virtual_world.h"
#include "testing/station_soak.h"

namespace qrv::win::soak {
namespace {

TEST(StationSoak, EveryMessageArrivesWholeOrStaysQueuedWithItsAttemptsAccounted) {
  struct Case {
    int callers;
    std::uint64_t seed;
    bool resident_receiver = false;
    int resident_callers = 0;
  };
  // Two callers also exercise the busy receiver. In the third run B and C
  // are QRVR stations on the model of a PC: QRVR answers a QRVW caller and a
  // QRVR caller, and calls as one.
  for (const Case& c : {Case{1, 31}, Case{2, 32}, Case{2, 33, true, 1}}) {
    SoakOptions options;
    options.seed = loop::test_seed(c.seed);
    options.callers = c.callers;
    options.resident_receiver = c.resident_receiver;
    options.resident_callers = c.resident_callers;
    options.uploads = 4;
    options.downloads = 1;
    options.bit_error_rate = 3e-5;
    options.drop_probability = 5e-6;
    options.burst_start_probability = 2e-6;
    const SoakFigures figures = run_station_soak(options);
    const std::string figures_text = describe(figures);
    SCOPED_TRACE("seed " + std::to_string(options.seed) + " (QRV_SEED repeats it)\n" +
                 figures_text);
    std::printf("%s", figures_text.c_str());
    EXPECT_TRUE(figures.violations.empty()) << figures.consoles;
    EXPECT_EQ(figures.undetected_corruptions, 0);
    EXPECT_EQ(figures.delivered + figures.exhausted, figures.messages)
        << "settled well before the time limit";
    EXPECT_EQ(figures.still_queued, 0);
    EXPECT_GE(figures.carrier_cuts, 1);
    EXPECT_GE(figures.failed_calls, c.callers * options.attempts)
        << "each caller's request for a missing file fails on every attempt";
    if (c.resident_receiver || c.resident_callers > 0) {
      EXPECT_GT(figures.dos_waits, 0) << "a QRVR station waited for DOS at times";
    }
  }
}

}  // namespace
}  // namespace qrv::win::soak
