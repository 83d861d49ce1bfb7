// The resident station on the host model of the PC, as the installer leaves
// it: the model with its BIOS and DOS services and drive C: on a temporary
// directory, COM1 on the project's virtual modem (or on a line the test
// holds), and QRVR programs (testing/resident_rig.h's QrvrImage), each
// started by the test itself, step by step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/message_header.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "resident/installer.h"
#include "resident/station.h"
#include "testing/pc/pc_model.h"
#include "testing/pc/pc_services.h"
#include "testing/resident_rig.h"
#include "testing/temp_dir.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::tests {

using testing::QrvrImage;

struct StationRig {
  static modem::HayesModemOptions traced() {
    modem::HayesModemOptions options;
    options.trace_max_entries = 10000;
    return options;
  }

  explicit StationRig(testing::PcModel::Options options = {}) : model(world, options) {
    model.attach_com(1, &modem);
  }

  // The setup file of C:\ (or of `dir`), as the setup tool writes it.
  static tools::SetupValues setup_values() {
    tools::SetupValues values;
    values.port = "1";
    values.rate = "9600";
    values.init_text = "X4 S0=0";
    return values;
  }
  void write_setup(const tools::SetupValues& values, const std::string& dir = "") {
    std::vector<std::uint8_t> image;
    const std::string refused = tools::build_setup_image(values, image);
    if (!refused.empty()) throw std::runtime_error("setup values: " + refused);
    drive_c_dir.write(dir.empty() ? "setup" : dir + "/setup",
                      std::string(image.begin(), image.end()));
  }

  // A queued upload in C:\ that is due at once, to `number`, with
  // `attempts` attempts left; `tried` as after a failed call.
  void queue_file(const std::string& name, const std::string& number, std::uint8_t attempts,
                  bool tried) {
    using engine::MessageHeader;
    std::string bytes(MessageHeader::download_read_size + 100, '\0');
    bytes.replace(MessageHeader::magic_offset, MessageHeader::magic_size, MessageHeader::magic);
    std::string padded = number;
    padded.resize(MessageHeader::phone_number_size, ' ');
    bytes.replace(MessageHeader::phone_number_offset, MessageHeader::phone_number_size, padded);
    bytes.replace(MessageHeader::message_kind_offset, MessageHeader::message_kind_size, "upl   ");
    bytes[MessageHeader::attempt_state_offset] =
        char(attempts | (tried ? MessageHeader::tried_flag : 0));
    drive_c_dir.write(name, bytes);
  }
  std::uint8_t attempt_state(const std::string& name) const {
    return std::uint8_t(drive_c_dir.read(name).at(engine::MessageHeader::attempt_state_offset));
  }

  // The commands the modem got, each up to its CR.
  std::vector<std::string> modem_commands() {
    std::vector<std::string> commands;
    std::string current;
    for (char c : modem.trace().bytes(modem::TraceWhat::from_station)) {
      current += c;
      if (c == '\r') {
        commands.push_back(current);
        current.clear();
      }
    }
    return commands;
  }

  // The BIOS tick count.
  std::uint32_t bios_ticks() const { return model.peek32({0x6C, 0x40}); }
  // The foreground program for `ticks` BIOS ticks.
  void foreground(std::uint32_t ticks) {
    const std::uint32_t until = bios_ticks() + ticks;
    model.idle_until([&] { return bios_ticks() >= until; },
                     world.now_us() + loop::micros(ticks + 1) * 54926);
  }

  // After the modem start-up, the foreground program is inside DOS when the
  // new-files scan of the 15th run falls due: the task waits for DOS.
  void run_until_the_scan_waits_for_dos(resident::ResidentStation& station) {
    foreground(10);
    for (int run = 0; run < 30 && station.poll_count < 14; ++run) foreground(18);
    model.set_in_dos(1);
    foreground(30);
  }

  // A new program image at the model's current PSP (the first, or the one
  // start_program made).
  QrvrImage& new_image() {
    images.push_back(std::make_unique<QrvrImage>(model));
    return *images.back();
  }
  // Runs QRVR with `tail` as a new program: at the model's first PSP for the
  // first start, then higher up, as DOS loads a program above a resident one.
  testing::ProgramEnd run_qrvr(const std::string& tail) {
    if (!images.empty()) {
      next_psp = std::uint16_t(next_psp + 0x1400);
      model.start_program(next_psp);
    }
    QrvrImage& image = new_image();
    model.set_command_tail(tail);
    return model.run_program(
        [&image] { return resident::run_installer(*image.station, image.layout); });
  }

  // The text of a screen row, trailing blanks removed.
  std::string row_text(int row, std::uint16_t segment = 0xB800) const {
    std::string s;
    for (int column = 0; column < 80; ++column)
      s += char(model.peek8({std::uint16_t(2 * (row * 80 + column)), segment}));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::string screen_text() const {
    std::string s;
    for (int row = 0; row < 25; ++row) s += row_text(row) + "\n";
    return s;
  }

  loop::VirtualWorld world;
  modem::VirtualExchange exchange{world, loop::Rng(11)};
  modem::HayesModem modem{world, exchange.add_line("100"), traced()};
  testing::TempDir drive_c_dir{"qrv-qrvr"};
  dosfs::DosFs drive_c{drive_c_dir.path()};
  // Declared before the model: the images outlive it.
  std::vector<std::unique_ptr<QrvrImage>> images;
  testing::PcModel model;
  testing::PcServices services{model, drive_c};
  std::uint16_t next_psp = 0x1000;
};

}  // namespace qrv::tests
