// The 24 bytes at offset 0 of the code segment of the resident station's
// program image. Every DOS program of this project has them there (startup.S
// reserves them, dos.ld checks their place), zero unless the program fills
// them; the resident station fills them at start and when it goes resident, and
// a later start finds an installed copy by them. As the code segment follows
// the 256-byte PSP directly, the header starts on a paragraph boundary.
//
// The struct describes the layout only: the header lives in the code segment,
// which the program's pointers do not reach, so it is read and written with
// Machine::read16/write16 at (code segment, offsetof(ResidentHeader, field)).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv::pc {

struct ResidentHeader {
  // A fixed value of the program image; 0x0100 once a resident copy is
  // removed, 0 when the transient program ends without going resident.
  std::uint16_t marker;
  // A fixed 4-byte value, copied here from the data at start.
  std::uint8_t identifier[4];
  // 100: a later start takes it as its "found" indication.
  std::uint16_t found_number;
  std::uint16_t reserved_8;
  // The resident copy's data segment, written just before it goes resident.
  std::uint16_t data_segment;
  // PSP segment + 8, written at start: this word + 8 is the code segment.
  std::uint16_t psp_plus_8;
  // Offset of the hook list's head in the data segment.
  std::uint16_t hook_list_head;
  std::uint16_t timer_countdown;
  std::uint8_t activity_state;
  std::uint8_t control_flags;
  // 0: no expanded memory is used.
  std::uint16_t expanded_memory;
  std::uint16_t reserved_22;
};
static_assert(sizeof(ResidentHeader) == 24);
static_assert(offsetof(ResidentHeader, identifier) == 2);
static_assert(offsetof(ResidentHeader, found_number) == 6);
static_assert(offsetof(ResidentHeader, data_segment) == 10);
static_assert(offsetof(ResidentHeader, psp_plus_8) == 12);
static_assert(offsetof(ResidentHeader, hook_list_head) == 14);
static_assert(offsetof(ResidentHeader, timer_countdown) == 16);
static_assert(offsetof(ResidentHeader, activity_state) == 18);
static_assert(offsetof(ResidentHeader, control_flags) == 19);
static_assert(offsetof(ResidentHeader, expanded_memory) == 20);
static_assert(offsetof(ResidentHeader, reserved_22) == 22);

// The PSP is 256 bytes, 16 paragraphs, right below the code segment.
inline constexpr std::uint16_t psp_paragraphs = 16;

}  // namespace qrv::pc
