// Whole QRVR stations on the host model of the PC, on virtual time: the
// resident station that tests run beside QRVW stations (station_rig.h) and
// that the whole-station soak (station_soak.h) runs among them.
//
// A ResidentRig is one PC: the model (testing/pc) with its BIOS and DOS
// services, drive C: on a temporary directory of its own (the station's
// directory, where the test puts the setup, the queue, the user file and the
// mailbox, and finds the logs and the incoming files), and COM1 on the
// endpoint the test gives (normally a virtual modem on the in-process
// exchange). start() spawns the PC's machine, which runs QRVR from C:\ (the
// installer reads the setup and makes the station resident) and then the
// foreground program: one that waits with interrupts enabled, as DOS waits
// at its prompt, and, when Options::dos_call_share asks for it, is inside a
// DOS call now and then for a while (InDOS set), so that the station's task
// has to wait for DOS. The station does its work from the timer meanwhile.
// close_and_finish() ends the foreground program and removes the station
// with "QRVR -R" once its task is between two runs; the machine then ends,
// with exit_code 0 when the removal put every vector back.
//
// The engine's console (the text of the pop-up window) is recorded on its way
// to the station's platform, with the virtual time of each piece, and the
// start of each queue scan (the search for the queued files) is told to
// Options::on_scan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosfs/dos_fs.h"
#include "platform/line/endpoint.h"
#include "platform/loop/rng.h"
#include "platform/loop/virtual_world.h"
#include "resident/installer.h"
#include "resident/station.h"
#include "testing/forwarding_platform.h"
#include "testing/pc/pc_model.h"
#include "testing/pc/pc_services.h"
#include "testing/temp_dir.h"

namespace qrv::testing {

// One program image of QRVR on the model: a data segment of 64 KiB of its
// own, with the station at the start of its resident data, so that offsets
// into it are those of the PC (a later start reads an installed copy's data
// through far memory). The station's engine is built on `engine_platform`
// when one is given (ResidentStation).
struct QrvrImage {
  static constexpr std::uint16_t station_offset = 0x0100;
  // What the image keeps resident: code paragraphs as a build might have.
  static constexpr std::uint16_t code_paragraphs = 0x0C80;

  explicit QrvrImage(PcModel& model, engine::Platform* engine_platform = nullptr);

  // The station holds nothing to release, and a task still suspended on the
  // model refers to it until the model is gone: it is never destroyed, its
  // memory goes with the image.
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> data;
  resident::ResidentStation* station = nullptr;
  resident::ProgramLayout layout;
};

// A piece of console text and the virtual time it came at.
struct ConsoleText {
  std::string text;
  loop::micros at_us = 0;
};

class ResidentRig {
 public:
  struct Options {
    line::Endpoint* com1 = nullptr;
    PcModel::Options model{};
    // The share of the foreground program's time spent inside DOS calls,
    // each 0.2 to 8 s long, drawn from `seed`.
    double dos_call_share = 0;
    std::uint64_t seed = 1;
    // Called on the PC's machine as each queue scan starts: true for the
    // new-files scan, false for the full one.
    std::function<void(bool new_files)> on_scan;
  };
  // The vectors the installed station takes.
  static constexpr std::uint8_t hooked_vectors[] = {0x08, 0x0C, 0x28, 0x21};

  ResidentRig(loop::VirtualWorld& world, std::string name, Options options);
  ~ResidentRig();
  ResidentRig(const ResidentRig&) = delete;
  ResidentRig& operator=(const ResidentRig&) = delete;

  // Spawns the PC's machine: QRVR installed, then the foreground program.
  void start();
  bool finished() const { return machine_ >= 0 && world_.finished(machine_); }
  // Asks the foreground program to end and the station to be removed.
  void request_close() { close_requested_ = true; }
  // request_close(), and lets the world run until the machine has ended.
  void close_and_finish(loop::micros limit_us = loop::s_to_us(600));

  // Whether the installer made the station resident (false before start()
  // has got that far, or when it refused).
  bool installed() const { return installed_; }
  resident::ResidentStation& station() { return *images_.front()->station; }
  const TempDir& dir() const { return dir_; }
  PcModel& model() { return model_; }
  PcServices& services() { return services_; }
  // Files the station's DOS has open.
  std::size_t open_files() { return services_.dos.host_files().open_count(); }
  // The text screen, row by row, trailing blanks removed.
  std::string screen_text() const;

  std::string console() const;
  std::vector<ConsoleText> stream;
  // The foreground's DOS calls at whose end the station's task was waiting
  // for DOS.
  int dos_waits = 0;
  // The installer's exit code when it refused to install; after the
  // removal 0 when every vector is back as before the installation, else 1.
  int exit_code = -1;

 private:
  // The engine's primitives on their way to the station's own platform:
  // its console text is recorded.
  class Watch final : public engine::testing::ForwardingPlatform {
   public:
    explicit Watch(ResidentRig& rig) : rig_(rig) {}
    std::int16_t con_putc(std::int16_t c) override;

   private:
    Platform& inner() override { return rig_.station().platform; }
    ResidentRig& rig_;
  };

  void run();
  void foreground();
  bool remove();
  QrvrImage& new_image();

  loop::VirtualWorld& world_;
  std::string name_;
  Options options_;
  loop::Rng rng_;
  TempDir dir_{"qrv-qrvr"};
  dosfs::DosFs drive_c_{dir_.path()};
  Watch watch_{*this};
  // Declared before the model: the images outlive it.
  std::vector<std::unique_ptr<QrvrImage>> images_;
  PcModel model_;
  PcServices services_{model_, drive_c_};
  int machine_ = -1;
  bool installed_ = false;
  bool close_requested_ = false;
  std::uint16_t code_segment_ = 0;
  std::vector<pc::FarPointer> vectors_before_;
};

}  // namespace qrv::testing
