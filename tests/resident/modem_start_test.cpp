// The engine's modem start-up in its resident form on the resident
// station's platform, on the host model of the PC with the project's
// virtual modem on COM1: the commands the modem got, the console lines in
// the pop-up window, the port speed and lock afterwards; and a silent port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "resident/dos_platform.h"
#include "resident/hooks.h"
#include "resident/uart.h"
#include "testing/pc/pc_model.h"
#include "testing/pc/pc_services.h"
#include "testing/temp_dir.h"

namespace qrv::resident {
namespace {

class ModemStartTest : public ::testing::Test {
 protected:
  static modem::HayesModemOptions traced() {
    modem::HayesModemOptions options;
    options.trace_max_entries = 10000;
    return options;
  }
  ModemStartTest() {
    uart_select_port(record, 1);
    driver.uart_install(record);
    driver.uart_set_rx_buffer(ring, sizeof ring, sizeof ring);
    driver.uart_enable_receive();
    platform.delay().calibrate();
    engine::SetupInfo& info = engine.setup_info;
    info.port_number = 1;
    info.bit_rate = 9600;
    std::strcpy(info.init_command, "AT X4 S0=0\r");
    engine.com_port_opened();
  }

  // The text area of the window, row by row, trailing blanks removed.
  std::vector<std::string> window_text() {
    std::vector<std::string> rows;
    for (int row = 5; row <= 10; ++row) {
      std::string s;
      for (int column = 6; column <= 43; ++column)
        s += char(model.peek8({std::uint16_t(2 * (row * 80 + column)), 0xB800}));
      s.erase(s.find_last_not_of(' ') + 1);
      rows.push_back(s);
    }
    return rows;
  }

  loop::VirtualWorld world;
  modem::VirtualExchange exchange{world, loop::Rng(11)};
  modem::HayesModem modem{world, exchange.add_line("100"), traced()};
  testing::TempDir drive_c_dir{"qrv-resident-modem"};
  dosfs::DosFs drive_c{drive_c_dir.path()};
  testing::PcModel model{world};
  testing::PcServices services{model, drive_c};
  HookList hooks{model};
  UartDriver driver{model, hooks};
  PortRecord record;
  std::uint8_t ring[512] = {};
  DosPlatform platform{model, driver};
  engine::Engine engine{platform, engine::Variant::resident};
};

TEST_F(ModemStartTest, TheResidentStartUpTalksToTheModemAndShowsItsLinesInTheWindow) {
  model.attach_com(1, &modem);
  engine.con_begin();
  const auto outcome = engine.modem_reset();
  EXPECT_EQ(window_text(),
            (std::vector<std::string>{"Modem reset.", "Modem setup.", "Modem ready.", "", "", ""}));
  engine.con_end();
  EXPECT_EQ(outcome, engine::Engine::ModemResetOutcome::ready);

  // Every command the modem got, in order (the resident start-up begins
  // with an echo-off before the reset).
  std::vector<std::string> commands;
  std::string current;
  for (char c : modem.trace().bytes(modem::TraceWhat::from_station)) {
    current += c;
    if (c == '\r') commands.push_back(std::exchange(current, ""));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"ATE0\r", "AT\r", "ATZ\r", "AT\r", "ATE0\r",
                                                "AT X4 S0=0\r", "ATE0\r", "AT\r"}));
  EXPECT_EQ(model.com(1).rate_bps(), 9600u);
  EXPECT_EQ(engine.speed_lock(), 1) << "without option b the speed stays at 9600";
  EXPECT_EQ(model.com(1).mcr() & 0x01, 0x01) << "DTR up";
}

TEST_F(ModemStartTest, WithoutAModemTheResetFails) {
  model.attach_com(1, nullptr);
  const loop::micros start = world.now_us();
  engine.con_begin();
  const auto outcome = engine.modem_reset();
  EXPECT_EQ(window_text(), (std::vector<std::string>{"Modem reset.", "Speed setting failed.",
                                                     "Modem reset failed.", "", "", ""}));
  engine.con_end();
  EXPECT_EQ(outcome, engine::Engine::ModemResetOutcome::reset_failed);
  // Three replies waited for (90 polls of a tick each), the 12 bytes of the
  // paced commands a tick apart, and each of them given up after 54 BIOS
  // ticks without CTS.
  EXPECT_NEAR(double(world.now_us() - start),
              3 * 90 * 50'000.0 + 12 * 50'000.0 + 12 * 54 * 54'925.0, 12 * 55'000.0);
}

}  // namespace
}  // namespace qrv::resident
