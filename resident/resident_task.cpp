// The resident task (station.h): the modem start-up on its first run, then
// answering and queue scans, about once a second.
#include "engine/engine.h"
#include "resident/station.h"

namespace qrv::resident {

void ResidentStation::resident_task(void* argument) {
  ResidentStation& station = *static_cast<ResidentStation*>(argument);
  if (station.startup_pending != 0) {
    if (!station.start_modem()) {
      // Not armed again: the task never runs after this.
      station.start_up_failed();
      return;
    }
  }
  station.ordinary_run();
}

bool ResidentStation::start_modem() {
  // What a reception cut short (by a reset while the station received) left.
  wait_for_dos_with_warning();
  engine.remove_partial_file();
  uart.uart_set_rx_buffer(receive_ring, receive_ring_bytes, receive_ring_bytes);
  uart.uart_enable_receive();
  platform.con_begin();
  // The port was set up by the installer; its opening only clears the
  // switches. The start-up decides the speed lock itself (option b).
  engine.com_port_opened();
  engine.com_set_trace(engine.setup_info.trace_option);
  engine.com_set_speed_lock(0);
  if (engine.modem_reset() != engine::Engine::ModemResetOutcome::ready) return false;
  startup_pending = 0;
  poll_count = 0;
  platform.con_end();
  return true;
}

void ResidentStation::start_up_failed() {
  for (std::uint16_t i = 0; i < failure_tones; ++i) {
    platform.beep(failure_hz, failure_ms);
    platform.delay_ticks(failure_pause_ticks);
  }
  const HeaderView& header = activation.header();
  if (!hooks.vectors_still_ours(header.code_segment(), header.data_segment())) {
    // Putting the vectors back would cut off the program that hooked over
    // one of them: the station stays, dormant, with its window showing why.
    return;
  }
  uart.uart_disable_all();
  {
    pc::InterruptsDisabled off(machine);
    activation.set_control_flags(
        std::uint8_t(activation.control_flags() | control::removal_requested));
  }
  platform.con_end();
}

void ResidentStation::wait_for_dos_with_warning() {
  while (activation.wait_dos_free(dos_wait_ticks) != 0) platform.beep(warning_hz, warning_ms);
}

void ResidentStation::ordinary_run() {
  if (uart.uart_get_byte() >= 0) {
    // A byte from the modem: the phone rings (the engine reads the rest).
    wait_for_dos_with_warning();
    platform.con_begin();
    engine.answer_call();
    platform.con_end();
  }
  ++poll_count;
  if (poll_count % new_files_scan_runs == 0) {
    wait_for_dos_with_warning();
    engine.scan_queue(1);
  }
  if (poll_count == full_scan_run) {
    poll_count = 0;
    wait_for_dos_with_warning();
    engine.scan_queue(0);
  }
  activation.schedule_task(Activation::run_interval_ticks);
}

}  // namespace qrv::resident
