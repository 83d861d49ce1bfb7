/*
 * Starts two stations that each hold a file queued for the other, 0 or 1.9 s apart on virtual
 * time, and prints how their send logs and queues ended up. The test body has no expectations of
 * its own, so the result is read from the output.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "engine/message_header.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/resident_rig.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"
namespace qrv::testing {
using engine::testing::message_file;
using win::testing::setup_file;
using win::testing::StationRig;
TEST(Glare, Sweep) {
  for (int delay_ds : {0, 19}) {
    // The same seed in both passes leaves the start delay as the only difference between them.
    loop::VirtualWorld world{loop::VirtualWorld::Options{7}};
    modem::VirtualExchange exchange(world, world.rng().fork());
    modem::HayesModemOptions options;
    modem::HayesModem rm(world, exchange.add_line("100"), options);
    modem::HayesModem wm(world, exchange.add_line("200"), options);
    ResidentRig::Options ro; ro.com1 = &rm;
    ResidentRig qrvr(world, "QRVR", ro);
    StationRig::Options wo; wo.com[0] = &wm;
    StationRig qrvw(world, "QRVW", wo);
    for (const TempDir* d : {&qrvr.dir(), &qrvw.dir()}) { d->write("setup", setup_file({})); d->write("user","guest   \n"); }
    qrvr.dir().write("O1", message_file({.number="200", .attempt_state=3, .log_label="A", .content=std::string(3000,'a')}));
    qrvw.dir().write("O1", message_file({.number="100", .attempt_state=3, .log_label="B", .content=std::string(3000,'b')}));
    qrvr.start();
    // Tenths of a second to microseconds: 19 gives 1,900,000.
    world.run_for(loop::micros(delay_ds) * 100000);
    qrvw.start();
    // Runs the full 25 virtual minutes even if both queues empty sooner.
    world.run_for(loop::s_to_us(1500));
    // Takes six characters at offset 72 of each 80-byte record; a shorter tail is dropped, so 170
    // bytes give two pieces.
    auto log = [](const std::string& s) { std::string r; for (size_t i=0;i+80<=s.size();i+=80) r += s.substr(i+72,6)+"|"; return r; };
    std::printf("delay %4.1f s: qrvr %s queue %d | qrvw %s queue %d\n", delay_ds/10.0, log(qrvr.dir().read("send.log")).c_str(), int(qrvr.dir().has("O1")), log(qrvw.dir().read("send.log")).c_str(), int(qrvw.dir().has("O1")));
    if (delay_ds == 0) std::printf("QRVR:\n%s\nQRVW:\n%s\n", qrvr.console().c_str(), qrvw.console().c_str());
    for (const auto& e : wm.trace().entries()) if (e.what == modem::TraceWhat::to_station || e.what==modem::TraceWhat::from_station) {} 
    qrvw.close_and_finish(); qrvr.close_and_finish();
  }
}
}
