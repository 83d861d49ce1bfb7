/*
 * Turns the bytes of a linked ELF file into a DOS executable in two steps: read_dos_elf checks the
 * file and copies its code and data segments into a DosImage, then build_dos_exe writes an MZ
 * header, the code and the data one after the other. The header's sizes and stack position follow
 * from the image's paragraph counts, so they hold only for the layout that read_dos_elf enforces.
 * read_dos_symbols is a separate path over the same bytes, through the section headers, and fills
 * the list that dos_symbol_value searches. Failures come back as false with a message in `error`.
 */
#include "platform/pc/dos_image.h"

#include <cstddef>

namespace qrv::pc {
namespace {

// Built byte by byte, so the host's byte order and alignment do not matter. Nothing here checks
// `at`: the caller must first have made sure that the four bytes exist.
std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t read16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
// Keeps the low 16 bits of `v` and drops the rest; the bytes must already exist in `b`.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

// ELF32 offsets used here.
constexpr std::size_t elf_header_bytes = 52;
constexpr std::size_t e_machine = 18, e_entry = 24, e_phoff = 28, e_phentsize = 42, e_phnum = 44;
// These count from the start of one program header, not from the start of the file.
constexpr std::size_t p_type = 0, p_offset = 4, p_vaddr = 8, p_paddr = 12, p_filesz = 16,
                      p_memsz = 20, p_flags = 24;
constexpr std::size_t program_header_bytes = 32;
constexpr std::uint32_t pt_load = 1, pf_x = 1;
constexpr std::uint16_t em_386 = 3;

struct Segment {
  std::uint32_t offset, vaddr, paddr, filesz, memsz;
};

}  // namespace

// `image` is written only after the last check, so a failure leaves it as it was.
bool read_dos_elf(const std::vector<std::uint8_t>& elf, DosImage& image, std::string& error) {
  if (elf.size() < elf_header_bytes || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' ||
      elf[3] != 'F' || elf[4] != 1 || elf[5] != 1 || read16(elf, e_machine) != em_386) {
    error = "not a 32-bit little-endian i386 ELF file";
    return false;
  }
  const std::uint32_t phoff = read32(elf, e_phoff);
  const std::uint32_t phnum = read16(elf, e_phnum);
  // The sum is made in 64 bits, as a damaged offset near 4 GiB would wrap in 32 and pass.
  if (read16(elf, e_phentsize) != program_header_bytes ||
      phoff + std::uint64_t(phnum) * program_header_bytes > elf.size()) {
    error = "damaged program header table";
    return false;
  }
  Segment code{}, data{};
  bool have_code = false, have_data = false;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + i * program_header_bytes;
    if (read32(elf, at + p_type) != pt_load) continue;
    const Segment s{read32(elf, at + p_offset), read32(elf, at + p_vaddr),
                    read32(elf, at + p_paddr), read32(elf, at + p_filesz),
                    read32(elf, at + p_memsz)};
    if (std::uint64_t(s.offset) + s.filesz > elf.size()) {
      error = "a segment lies outside the file";
      return false;
    }
    // The execute flag alone decides which of the two segments this is.
    const bool executable = read32(elf, at + p_flags) & pf_x;
    if ((executable && have_code) || (!executable && have_data)) {
      error = "more than one code or data segment (link with dos.ld)";
      return false;
    }
    (executable ? code : data) = s;
    (executable ? have_code : have_data) = true;
  }
  // Offsets in the code must equal offsets from CS, hence address 0. Equal file and memory sizes
  // mean that no uninitialised bytes belong to the code.
  if (!have_code || code.vaddr != 0 || code.paddr != 0 || code.filesz != code.memsz) {
    error = "no code segment at address 0 (link with dos.ld)";
    return false;
  }
  // Data addresses are offsets in a segment of their own, so they start at 0 again, while the load
  // address continues after the code: with 1230h bytes of code it must be 1230h. A program without
  // a data segment is accepted.
  if (have_data && (data.vaddr != 0 || data.paddr != code.filesz)) {
    error = "the data segment must start at address 0, loaded after the code (link with dos.ld)";
    return false;
  }
  // The data follow the code in the EXE without padding, and a segment can start only on a
  // paragraph: 1230h bytes of code put the data at segment 123h of the image.
  if (code.filesz % paragraph_bytes != 0) {
    error = "the code does not end on a paragraph boundary (link with dos.ld)";
    return false;
  }
  const std::uint32_t entry = read32(elf, e_entry);
  // This also refuses an empty code segment. An entry beyond 16 bits implies code over 64 KiB,
  // which build_dos_exe refuses, so the narrowing below loses nothing in a finished EXE.
  if (entry >= code.filesz) {
    error = "the entry point is not in the code";
    return false;
  }
  image.code.assign(elf.begin() + code.offset, elf.begin() + code.offset + code.filesz);
  // Without a data segment `data` is all zero, and this assigns an empty range.
  image.data.assign(elf.begin() + data.offset, elf.begin() + data.offset + data.filesz);
  image.data_memory_bytes = have_data ? data.memsz : 0;
  image.entry_offset = std::uint16_t(entry);
  return true;
}

bool read_dos_symbols(const std::vector<std::uint8_t>& elf, std::vector<DosSymbol>& symbols,
                      std::string& error) {
  constexpr std::size_t e_shoff = 32, e_shentsize = 46, e_shnum = 48;
  constexpr std::size_t sh_type = 4, sh_flags = 8, sh_offset = 16, sh_size = 20, sh_link = 24;
  constexpr std::size_t section_header_bytes = 40, symbol_bytes = 16;
  constexpr std::uint32_t sht_symtab = 2, shf_execinstr = 4;
  constexpr std::uint16_t shn_undef = 0, shn_lo_reserved = 0xFF00;
  symbols.clear();
  if (elf.size() < elf_header_bytes || elf[0] != 0x7F || elf[1] != 'E') {
    error = "not an ELF file";
    return false;
  }
  const std::uint32_t shoff = read32(elf, e_shoff);
  const std::uint32_t shnum = read16(elf, e_shnum);
  if (read16(elf, e_shentsize) != section_header_bytes ||
      shoff + std::uint64_t(shnum) * section_header_bytes > elf.size()) {
    error = "damaged section header table";
    return false;
  }
  const auto section = [&](std::uint32_t i) { return shoff + i * section_header_bytes; };
  for (std::uint32_t i = 0; i < shnum; ++i) {
    if (read32(elf, section(i) + sh_type) != sht_symtab) continue;
    const std::uint32_t table = read32(elf, section(i) + sh_offset);
    const std::uint32_t table_bytes = read32(elf, section(i) + sh_size);
    const std::uint32_t strings_index = read32(elf, section(i) + sh_link);
    // A table that fails these checks ends the search and is reported as "no symbol table".
    if (strings_index >= shnum || std::uint64_t(table) + table_bytes > elf.size()) break;
    const std::uint32_t strings = read32(elf, section(strings_index) + sh_offset);
    const std::uint32_t strings_bytes = read32(elf, section(strings_index) + sh_size);
    if (std::uint64_t(strings) + strings_bytes > elf.size()) break;
    // An incomplete entry at the end is ignored: 40 bytes give two symbols.
    for (std::uint32_t at = table; at + symbol_bytes <= table + table_bytes; at += symbol_bytes) {
      const std::uint32_t name = read32(elf, at);
      const std::uint16_t index = read16(elf, at + 14);
      if (name == 0 || name >= strings_bytes || index == shn_undef) continue;
      DosSymbol symbol;
      // Stops at the end of the string table too, in case the last name has no terminating zero.
      for (std::uint32_t c = strings + name; c < strings + strings_bytes && elf[c] != 0; ++c)
        symbol.name += char(elf[c]);
      symbol.value = read32(elf, at + 4);
      symbol.size = read32(elf, at + 8);
      // Reserved indexes, such as that of absolute symbols, have no section header, so both
      // comparisons must come before the read of the flags.
      symbol.in_code = index < shn_lo_reserved && index < shnum &&
                       (read32(elf, section(index) + sh_flags) & shf_execinstr) != 0;
      symbols.push_back(symbol);
    }
    // The first symbol table settles the result, even when it yields no symbols.
    return true;
  }
  error = "no symbol table";
  return false;
}

// The first match wins when a name occurs twice. The 64-bit result keeps -1 apart from every
// 32-bit value.
std::int64_t dos_symbol_value(const std::vector<DosSymbol>& symbols, const std::string& name) {
  for (const DosSymbol& s : symbols)
    if (s.name == name) return s.value;
  return -1;
}

bool build_dos_exe(const DosImage& image, std::vector<std::uint8_t>& exe, std::string& error) {
  if (image.code.size() > segment_bytes) {
    error = "code is " + std::to_string(image.code.size()) + " bytes, more than its 64 KiB segment";
    return false;
  }
  // At most 65152 bytes of data pass: with the 384 bytes for the stack and the reserve they fill
  // the segment exactly.
  if (image.data_paragraphs_min() * paragraph_bytes > segment_bytes) {
    error = "data is " + std::to_string(image.data_memory_bytes) +
            " bytes; with the smallest stack (" +
            std::to_string(stack_bytes_min + stack_top_reserve_bytes) +
            " bytes) that is more than its 64 KiB segment";
    return false;
  }
  const std::uint32_t data_file_paragraphs = DosImage::paragraphs(image.data.size());
  const std::uint32_t file_bytes = mz_header_bytes + image.code_paragraphs() * paragraph_bytes +
                                   std::uint32_t(image.data.size());
  const std::uint32_t data_paragraphs = image.data_paragraphs_min();

  exe.assign(mz_header_bytes, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  // 0 stands for a full last page: 1024 bytes give 0 and 2 pages, 1025 give 1 and 3.
  put16(exe, 2, file_bytes % 512);                         // bytes in the last 512-byte page
  put16(exe, 4, (file_bytes + 511) / 512);                 // 512-byte pages
  put16(exe, 6, 0);                                        // relocation entries
  put16(exe, 8, mz_header_bytes / paragraph_bytes);        // header paragraphs
  // With 100 initialised bytes of 1000 in all, the segment needs 87 paragraphs and the file
  // supplies 7, so this is 80.
  put16(exe, 10, data_paragraphs - data_file_paragraphs);  // minimum beyond the image
  put16(exe, 12, 0xFFFF);                                  // maximum: all there is
  // The stack shares the data segment, which begins right after the code.
  put16(exe, 14, image.code_paragraphs());                 // SS, relative to the image
  // With those 87 paragraphs SP is 1392 - 128 = 1264, which leaves 264 bytes above the 1000 of
  // data.
  put16(exe, 16, data_paragraphs * paragraph_bytes - stack_top_reserve_bytes);  // SP
  put16(exe, 18, 0);                                                            // checksum (unused)
  put16(exe, 20, image.entry_offset);                                           // IP
  put16(exe, 22, 0);     // CS, relative to the image
  put16(exe, 24, 0x1C);  // relocation table offset
  put16(exe, 26, 0);     // overlay number
  exe.insert(exe.end(), image.code.begin(), image.code.end());
  exe.insert(exe.end(), image.data.begin(), image.data.end());
  return true;
}

}  // namespace qrv::pc
