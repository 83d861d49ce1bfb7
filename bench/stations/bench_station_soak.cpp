// Seeded soak of whole stations: for every noise level, three runs of many
// queued uploads and downloads over faulty lines: one QRVW caller and a QRVW
// receiver; two QRVW callers that find the receiver busy at times; and the
// same with the receiver and the second caller QRVR stations on the model of
// a PC. Prints the figures of each run; the status is 1 when any run broke a
// promise of the stations.
//
//   bench_station_soak [uploads-per-caller [seed]]     (default 24, seed 1)
//   bench_station_soak --one SEED CALLERS UPLOADS BIT_ERROR_RATE [QRVR_B QRVR_CALLERS]
//       one run, with the consoles of its stations after its figures; QRVR_B
//       1 makes the receiver a QRVR station, QRVR_CALLERS that many of the
//       callers (the last ones)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/station_soak.h"

int main(int argc, char** argv) {
  using namespace qrv::win::soak;
  if ((argc == 6 || argc == 8) && std::strcmp(argv[1], "--one") == 0) {
    SoakOptions options;
    options.seed = std::strtoull(argv[2], nullptr, 10);
    options.callers = std::atoi(argv[3]);
    options.uploads = std::atoi(argv[4]);
    options.downloads = options.uploads / 4;
    options.bit_error_rate = std::atof(argv[5]);
    options.drop_probability = options.bit_error_rate / 5;
    options.burst_start_probability = options.bit_error_rate / 20;
    if (argc == 8) {
      options.resident_receiver = std::atoi(argv[6]) != 0;
      options.resident_callers = std::atoi(argv[7]);
    }
    const SoakFigures figures = run_station_soak(options);
    std::printf("%s\n%s\n", describe(figures).c_str(), figures.consoles.c_str());
    return figures.violations.empty() ? 0 : 1;
  }
  const int uploads = argc > 1 ? std::atoi(argv[1]) : 24;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  struct Level {
    double bit_error_rate;
    double drop_probability;
    double burst_start_probability;
  };
  const Level levels[] = {{0, 0, 0}, {1e-5, 2e-6, 1e-6}, {3e-5, 5e-6, 2e-6}, {1e-4, 2e-5, 5e-6}};
  int broken = 0;
  std::uint64_t run_seed = seed;
  struct Stations {
    int callers;
    bool resident_receiver;
    int resident_callers;
  };
  const Stations kinds[] = {{1, false, 0}, {2, false, 0}, {2, true, 1}};
  for (const Level& level : levels) {
    for (const Stations& stations : kinds) {
      const int callers = stations.callers;
      SoakOptions options;
      options.seed = run_seed++;
      options.callers = callers;
      options.resident_receiver = stations.resident_receiver;
      options.resident_callers = stations.resident_callers;
      options.uploads = uploads;
      options.downloads = uploads / 4;
      options.bit_error_rate = level.bit_error_rate;
      options.drop_probability = level.drop_probability;
      options.burst_start_probability = level.burst_start_probability;
      options.limit_us = qrv::loop::s_to_us(48 * 3600);
      const SoakFigures figures = run_station_soak(options);
      std::printf("bit error rate %g, drops %g, bursts %g, %d caller%s\n", level.bit_error_rate,
                  level.drop_probability, level.burst_start_probability, callers,
                  callers == 1 ? "" : "s");
      std::printf("%s\n", describe(figures).c_str());
      if (!figures.violations.empty()) ++broken;
    }
  }
  std::printf("%d run%s broke a promise\n", broken, broken == 1 ? "" : "s");
  return broken == 0 ? 0 : 1;
}
