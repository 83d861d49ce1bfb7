// The resident station: everything of QRVR that stays in memory, and the
// resident task that the timer runs about once a second.
//
// One ResidentStation per program, in its data; the installer (installer.h)
// fills it and makes the program resident. Its members are the station's
// parts in the order they depend on each other: the hook list, the serial
// port and its driver, the engine's primitives and the engine, the
// activation and the interrupt handlers.
//
// The resident task (resident_task.cpp):
//  - First run, 9 ticks after installation: the partial file of a reception
//    cut short is removed, then the modem start-up: the receive ring is
//    attached and reception switched on; in the pop-up window the
//    engine's start-up in its resident form ("Modem reset.", "Modem setup.",
//    "Modem ready."). When the modem does not answer: five short tones, and
//    the station removes itself (at the next INT 28h, with the serial port
//    shut down) or, when another program has hooked over one of its vectors,
//    stays dormant with the window left on the screen; it never runs again.
//  - Every run after a successful start-up: a byte from the modem means a
//    call (the engine answers it in the window); every 15th run the
//    new-files scan of the queue, at the 65th the full scan, and the count
//    starts again; then the task arms itself for 18 ticks later. Before any
//    of this DOS work it waits for DOS to be free, sounding a warning tone
//    each time it has waited about 3 s in vain.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "platform/pc/machine.h"
#include "resident/activation.h"
#include "resident/dos_platform.h"
#include "resident/handlers.h"
#include "resident/hooks.h"
#include "resident/uart.h"

namespace qrv::resident {

// What a later start of the program reads of an installed copy through far
// memory, at the offset that the copy's header gives as its hook list's
// head (so the head's offset comes first). The offsets are in the copy's
// data segment, so that a start of another build, whose own layout differs,
// still finds the hooks to put back and the port to shut down.
struct ResidentDirectory {
  std::uint16_t hook_list_head = 0;  // the first HookEntry, 0 for none
  std::uint16_t port_record = 0;     // the PortRecord (its first fields: uart.h)
  std::uint16_t private_stack = 0;   // for a look at its high-water mark
  std::uint16_t private_stack_bytes = 0;
};
static_assert(sizeof(ResidentDirectory) == 8);

class ResidentStation {
 public:
  static constexpr std::uint16_t receive_ring_bytes = 512;
  // The runs between the new-files scans, and the run of the full scan,
  // after which the count starts again.
  static constexpr std::uint16_t new_files_scan_runs = 15;
  static constexpr std::uint16_t full_scan_run = 65;
  // What wait_dos_free is given before each warning tone: about 3 s.
  static constexpr std::uint16_t dos_wait_ticks = 54;
  static constexpr std::uint16_t warning_hz = 2000, warning_ms = 500;
  static constexpr std::uint16_t failure_tones = 5;
  static constexpr std::uint16_t failure_hz = 1000, failure_ms = 50;
  static constexpr std::int16_t failure_pause_ticks = 9;

  // `engine_platform`, when given, is what the engine is built on in place
  // of the station's own platform: a test's platform that hands every
  // primitive on to `platform` and watches the console and the work reports
  // on the way. QRVR.EXE gives none.
  explicit ResidentStation(pc::Machine& machine, engine::Platform* engine_platform = nullptr);
  ResidentStation(const ResidentStation&) = delete;
  ResidentStation& operator=(const ResidentStation&) = delete;

  // The task function of the activation (argument: the station).
  static void resident_task(void* station);
  // Fills the directory from the parts as they are now.
  void publish_directory();

  pc::Machine& machine;
  ResidentDirectory directory;
  HookList hooks;
  PortRecord port_record;
  UartDriver uart;
  DosPlatform platform;
  engine::Engine engine;
  Activation activation;
  Handlers handlers;
  // 1 until the modem start-up has succeeded.
  std::uint16_t startup_pending = 1;
  // Runs since the last full scan.
  std::uint16_t poll_count = 0;
  std::uint8_t receive_ring[receive_ring_bytes] = {};

 private:
  // The parts of the task.
  bool start_modem();
  void ordinary_run();
  void start_up_failed();
  void wait_for_dos_with_warning();
};

}  // namespace qrv::resident
