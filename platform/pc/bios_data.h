// The fields of the BIOS data area (segment 0040h) that the resident station
// and the host model of the PC use, by their offsets.
#pragma once

#include <cstdint>

namespace qrv::pc::bios_data {

inline constexpr std::uint16_t segment = 0x0040;

inline constexpr std::uint16_t com_ports = 0x00;        // 4 words: COM1..COM4 base addresses
inline constexpr std::uint16_t equipment = 0x10;        // word
inline constexpr std::uint16_t keyboard_head = 0x1A;    // word: offset of the next key
inline constexpr std::uint16_t keyboard_tail = 0x1C;    // word: offset after the last key
inline constexpr std::uint16_t keyboard_buffer = 0x1E;  // 16 words
inline constexpr std::uint16_t video_mode = 0x49;       // byte
inline constexpr std::uint16_t columns = 0x4A;          // word
inline constexpr std::uint16_t page_bytes = 0x4C;       // word
inline constexpr std::uint16_t page_offset = 0x4E;  // word: the active page, from the segment start
inline constexpr std::uint16_t cursor_positions = 0x50;  // 8 words: column low, row high
inline constexpr std::uint16_t cursor_shape = 0x60;      // word: end line low, start line high
inline constexpr std::uint16_t active_page = 0x62;       // byte
inline constexpr std::uint16_t crtc_port = 0x63;         // word: the CRTC's index port
inline constexpr std::uint16_t timer_ticks = 0x6C;       // double word: ticks since midnight
inline constexpr std::uint16_t timer_midnight = 0x70;    // byte: set when the count passed midnight
inline constexpr std::uint16_t keyboard_start = 0x80;    // word: offset of the key buffer
inline constexpr std::uint16_t keyboard_end = 0x82;      // word: offset after it
inline constexpr std::uint16_t last_row = 0x84;          // byte: rows - 1 (EGA and later)

// The tick counter wraps to 0 at midnight: 24 hours of 1193182 / 65536 Hz.
inline constexpr std::uint32_t ticks_per_day = 0x1800B0;

}  // namespace qrv::pc::bios_data
