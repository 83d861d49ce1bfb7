/*
 * A key is fetched only after the BIOS reports one, because the fetch (INT 16h, AH=00h) blocks on
 * an empty buffer.
 */
#include "resident/keyboard.h"

namespace qrv::resident {
namespace {

bool key_waiting(pc::Machine& machine) {
  pc::Registers r;
  r.ax = 0x0100;
  machine.interrupt(0x16, r);
  // The zero flag is set when the buffer is empty.
  return (r.flags & pc::flag_bits::zero) == 0;
}

std::uint8_t read_key(pc::Machine& machine) {
  pc::Registers r;
  r.ax = 0x0000;
  machine.interrupt(0x16, r);
  return r.al();
}

}  // namespace

std::int16_t key_poll(pc::Machine& machine) {
  if (!key_waiting(machine)) return -1;
  return read_key(machine);
}

void key_flush(pc::Machine& machine) {
  while (key_waiting(machine)) read_key(machine);
}

}  // namespace qrv::resident
