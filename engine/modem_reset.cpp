// Modem start-up and speed reset.
//
// modem_reset runs once, when the station starts working, and brings the
// modem into a known state: DTR raised, "ATZ", command echo off and the user's
// initialisation command. speed_reset puts the port back to the configured
// speed after a call may have changed it and checks that the modem still
// answers. Every command is sent paced and every reply is judged by whether
// "OK" occurs anywhere in it, so an echoed command or extra line ends do not
// matter.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

struct SpeedEntry {
  std::int32_t speed;
  std::int16_t divisor;
};

constexpr SpeedEntry speed_table[] = {
    {300, 384}, {1200, 96}, {2400, 48}, {4800, 24}, {7200, 16},
    {9600, 12}, {14400, 8}, {19200, 6}, {38400, 3},
};
static_assert(sizeof speed_table / sizeof speed_table[0] == 9);
static_assert(115200 / 384 == 300 && 115200 / 3 == 38400);

// The reset's replies keep at most 99 characters, speed_reset's at most 39.
constexpr std::int16_t reset_reply_size = 100;
constexpr std::int16_t speed_reply_size = 40;
static_assert(reset_reply_size <= std::int16_t(Engine::modem_reply_capacity));

// Waits of the reset, in ticks: for the first byte of any reply, and the
// silence that ends the reply of each command.
constexpr std::int16_t first_byte_ticks = 90;
constexpr std::int16_t atz_gap_ticks = 72;
constexpr std::int16_t command_gap_ticks = 18;
constexpr std::int16_t resident_echo_gap_ticks = 36;
constexpr std::int16_t speed_gap_ticks = 9;

}  // namespace

std::int16_t Engine::speed_divisor(std::int32_t configured_speed) {
  for (const SpeedEntry& entry : speed_table) {
    if (entry.speed == configured_speed) return entry.divisor;
  }
  return 0;
}

bool Engine::reply_contains(const char* reply, const char* text) {
  if (*text == '\0') return true;
  for (; *reply != '\0'; ++reply) {
    std::size_t i = 0;
    while (text[i] != '\0' && reply[i] == text[i]) ++i;
    if (text[i] == '\0') return true;
  }
  return false;
}

std::int16_t Engine::speed_reset() {
  const std::int16_t divisor = speed_divisor(setup_info.bit_rate);
  if (divisor != 0) com_set_speed(divisor);
  com_send_paced("AT\r");
  com_read_reply(modem_reply, speed_reply_size, no_stop_byte, first_byte_ticks, speed_gap_ticks,
                 ReplyMode::none);
  if (!reply_contains(modem_reply, "OK")) con_write("Speed setting failed.\n");
  return 0;
}

Engine::ModemResetOutcome Engine::modem_reset() {
  const bool resident = variant_ == Variant::resident;
  // The speed lock keeps the port at the configured rate for good, unless the
  // user asked with option b for the port to follow each connect speed.
  const std::int16_t lock = setup_info.no_flow_control != 0 ? 0 : 1;

  con_line("Modem reset.");
  com_set_dtr(1);
  if (resident) {
    com_send_paced("ATE0\r");
    com_read_reply(modem_reply, reset_reply_size, no_stop_byte, first_byte_ticks,
                   resident_echo_gap_ticks, ReplyMode::none);
  }
  speed_reset();
  if (resident) com_set_speed_lock(lock);

  com_send_paced("ATZ\r");
  com_read_reply(modem_reply, reset_reply_size, no_stop_byte, first_byte_ticks, atz_gap_ticks,
                 ReplyMode::none);
  if (!reply_contains(modem_reply, "OK")) {
    // The windowed station shows the failure in a message box of its own.
    if (resident) con_line("Modem reset failed.");
    return ModemResetOutcome::reset_failed;
  }

  speed_reset();
  com_send_paced("ATE0\r");
  com_read_reply(modem_reply, reset_reply_size, no_stop_byte, first_byte_ticks, command_gap_ticks,
                 ReplyMode::none);

  con_line("Modem setup.");
  com_send_paced(setup_info.init_command);
  com_read_reply(modem_reply, reset_reply_size, no_stop_byte, first_byte_ticks, command_gap_ticks,
                 ReplyMode::none);
  if (!reply_contains(modem_reply, "OK")) {
    if (resident) con_line("Modem setup failed.");
    return ModemResetOutcome::setup_failed;
  }

  con_line("Modem ready.");
  com_send_paced("ATE0\r");
  com_read_reply(modem_reply, reset_reply_size, no_stop_byte, first_byte_ticks, command_gap_ticks,
                 ReplyMode::none);
  speed_reset();
  if (!resident) com_set_speed_lock(lock);
  return ModemResetOutcome::ready;
}

}  // namespace qrv::engine
