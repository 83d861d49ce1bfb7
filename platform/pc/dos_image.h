// The DOS executable of a program of the DOS build, made from the ELF file
// that ld.lld links with dos.ld: the code segment, the data segment's
// initialised part, and an MZ header of ours in front. Host code (the build
// step make_exe and the size bench use it).
//
// The MZ header has no relocations: the start-up code finds its data segment
// from CS. DOS gives the program at least enough memory beyond the image for
// the uninitialised data and the smallest stack the start-up code accepts, and
// at most all it has (the start-up code then shrinks the block to 64 KiB of
// data segment).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::pc {

// What the start-up code needs above the uninitialised data: 256 bytes of
// stack at least, and the 128 bytes it leaves free at the top of the segment.
inline constexpr std::uint32_t stack_bytes_min = 256;
inline constexpr std::uint32_t stack_top_reserve_bytes = 128;
inline constexpr std::uint32_t segment_bytes = 0x10000;
inline constexpr std::uint32_t paragraph_bytes = 16;
inline constexpr std::uint32_t mz_header_bytes = 32;  // two paragraphs

struct DosImage {
  std::vector<std::uint8_t> code;       // from offset 0 of the code segment
  std::vector<std::uint8_t> data;       // initialised part of the data segment
  std::uint32_t data_memory_bytes = 0;  // initialised + uninitialised data
  std::uint16_t entry_offset = 0;       // IP of the entry, in the code segment

  std::uint32_t code_paragraphs() const { return paragraphs(code.size()); }
  std::uint32_t bss_bytes() const { return data_memory_bytes - std::uint32_t(data.size()); }
  // The data segment's paragraphs that DOS must give beyond the image.
  std::uint32_t data_paragraphs_min() const {
    return paragraphs(data_memory_bytes + stack_bytes_min + stack_top_reserve_bytes);
  }
  static std::uint32_t paragraphs(std::size_t bytes) {
    return std::uint32_t((bytes + paragraph_bytes - 1) / paragraph_bytes);
  }
};

// Reads the two loadable segments of an ELF file linked with dos.ld. Returns
// false with a message when the file is not such a file.
bool read_dos_elf(const std::vector<std::uint8_t>& elf, DosImage& image, std::string& error);

// A symbol of such a file: its value (an offset in its segment), its size,
// and whether it lies in the code (else in the data).
struct DosSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  bool in_code = false;
};
// The symbols of the file's symbol table that name a place (the linker
// script's absolute symbols among them, as in_code false). Returns false
// with a message when the file has no readable symbol table.
bool read_dos_symbols(const std::vector<std::uint8_t>& elf, std::vector<DosSymbol>& symbols,
                      std::string& error);
// The value of the symbol `name`, or -1 when there is none.
std::int64_t dos_symbol_value(const std::vector<DosSymbol>& symbols, const std::string& name);

// The EXE file: header, code, initialised data. Returns false with a message
// when a segment does not fit its 64 KiB.
bool build_dos_exe(const DosImage& image, std::vector<std::uint8_t>& exe, std::string& error);

}  // namespace qrv::pc
