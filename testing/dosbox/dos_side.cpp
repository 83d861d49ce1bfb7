#include "testing/dosbox/dos_side.h"

namespace qrv::testing {

void command_tail(pc::Machine& machine, char* out, std::uint16_t capacity) {
  constexpr std::uint16_t tail_offset = 0x80;
  const std::uint16_t psp = machine.psp_segment();
  const std::uint8_t length = machine.read8(psp, tail_offset);
  std::uint16_t from = 0;
  while (from < length && machine.read8(psp, std::uint16_t(tail_offset + 1 + from)) == ' ') ++from;
  std::uint16_t n = 0;
  for (; from < length && n + 1 < capacity; ++from, ++n)
    out[n] = char(machine.read8(psp, std::uint16_t(tail_offset + 1 + from)));
  out[n] = 0;
}

std::uint16_t write_file(pc::Machine& machine, const char* name, const void* data,
                         std::uint16_t bytes) {
  const pc::FarPointer name_at = machine.far_address(name);
  pc::Registers r;
  r.ax = 0x3C00;  // create, attributes 0
  r.cx = 0;
  r.ds = name_at.segment;
  r.dx = name_at.offset;
  machine.interrupt(0x21, r);
  if (r.carry()) return r.ax;
  const std::uint16_t handle = r.ax;

  const pc::FarPointer data_at = machine.far_address(data);
  r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = bytes;
  r.ds = data_at.segment;
  r.dx = data_at.offset;
  machine.interrupt(0x21, r);
  const std::uint16_t error = r.carry() ? r.ax : r.ax != bytes ? 0xFFFF : 0;

  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  machine.interrupt(0x21, r);
  if (error == 0 && r.carry()) return r.ax;
  return error;
}

}  // namespace qrv::testing
