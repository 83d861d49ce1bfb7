// The DOS executable writer: the ELF segments it accepts, the MZ header it
// writes, and the segment sizes it refuses.
#include "platform/pc/dos_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::pc {
namespace {

// Stores the value lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34
// 12. It overwrites in place, so the vector must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The bytes widen to int before the shift, so the high byte is not lost, and << binds tighter
  // than |.
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

// When memsz is larger than bytes, the rest is memory the file does not store. paddr is the load
// position that places data behind code.
struct ElfSegment {
  std::uint32_t paddr;
  std::vector<std::uint8_t> bytes;
  std::uint32_t memsz;
  bool executable;
};

// An ELF file as ld.lld writes it with dos.ld: header, program headers, then
// the segments' bytes.
std::vector<std::uint8_t> elf_file(const std::vector<ElfSegment>& segments, std::uint32_t entry,
                                   std::uint16_t machine = 3) {
  const std::size_t ph_at = 52;
  // All headers are allocated up front, so segment bytes can be appended while headers are filled
  // in. With two segments the first bytes land at 52 + 64 = 116.
  std::size_t data_at = ph_at + 32 * segments.size();
  std::vector<std::uint8_t> f(data_at, 0);
  f[0] = 0x7F;
  f[1] = 'E';
  f[2] = 'L';
  f[3] = 'F';
  f[4] = 1;  // 32-bit
  f[5] = 1;  // little-endian
  put16(f, 18, machine);
  put32(f, 24, entry);
  put32(f, 28, ph_at);
  put16(f, 42, 32);
  put16(f, 44, std::uint16_t(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    const std::size_t at = ph_at + 32 * i;
    put32(f, at + 0, 1);  // PT_LOAD
    // The size is read before this segment's bytes are appended below, so it is the file offset
    // where they will start.
    put32(f, at + 4, std::uint32_t(f.size()));
    put32(f, at + 8, 0);  // every segment at address 0
    put32(f, at + 12, s.paddr);
    put32(f, at + 16, std::uint32_t(s.bytes.size()));
    put32(f, at + 20, s.memsz);
    // Flags 5 are read and execute, 6 read and write. The execute bit is what tells code from data
    // here.
    put32(f, at + 24, s.executable ? 5 : 6);
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
  }
  return f;
}

// Counts upwards and wraps after 255, so bytes copied from a shifted position would usually
// differ.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(first + i);
  return v;
}

TEST(DosImage, ReadsCodeAndDataOfADosElf) {
  const auto code = filled(48, 1), data = filled(20, 100);
  DosImage image;
  std::string error;
  ASSERT_TRUE(
      read_dos_elf(elf_file({{0, code, 48, true}, {48, data, 120, false}}, 24), image, error))
      << error;
  EXPECT_EQ(image.code, code);
  EXPECT_EQ(image.data, data);
  EXPECT_EQ(image.data_memory_bytes, 120u);
  EXPECT_EQ(image.entry_offset, 24);
  EXPECT_EQ(image.code_paragraphs(), 3u);
  // 120 bytes in memory less the 20 stored in the file.
  EXPECT_EQ(image.bss_bytes(), 100u);
}

TEST(DosImage, RefusesWhatDosLdWouldNotHaveWritten) {
  const auto code = filled(48, 1), data = filled(20, 100);
  // Each input breaks one rule. Data at 64 leaves a 16-byte gap after 48 bytes of code, 40 is not
  // a multiple of 16, and entry 48 is the first offset past the code.
  const struct {
    const char* what;
    std::vector<std::uint8_t> elf;
  } cases[] = {
      {"not ELF", std::vector<std::uint8_t>(64, 0)},
      {"another machine", elf_file({{0, code, 48, true}}, 0, 62)},
      {"no code", elf_file({{0, data, 20, false}}, 0)},
      {"two code segments", elf_file({{0, code, 48, true}, {48, code, 48, true}}, 0)},
      {"data not loaded after the code", elf_file({{0, code, 48, true}, {64, data, 20, false}}, 0)},
      {"code not in whole paragraphs", elf_file({{0, filled(40, 1), 40, true}}, 0)},
      {"entry outside the code", elf_file({{0, code, 48, true}}, 48)},
  };
  for (const auto& c : cases) {
    DosImage image;
    std::string error;
    EXPECT_FALSE(read_dos_elf(c.elf, image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(DosImage, WritesTheMzHeaderForCodeDataAndStack) {
  DosImage image;
  image.code = filled(0x200, 0);  // 32 paragraphs
  image.data = filled(0x15, 7);   // 2 paragraphs in the file
  image.data_memory_bytes = 0x1000;
  image.entry_offset = 0x18;
  std::vector<std::uint8_t> exe;
  std::string error;
  ASSERT_TRUE(build_dos_exe(image, exe, error)) << error;

  // 32 + 512 + 21 = 565 bytes, so the header must give 53 bytes in the last page and 2 pages.
  const std::size_t file_bytes = 32 + 0x200 + 0x15;
  ASSERT_EQ(exe.size(), file_bytes);
  EXPECT_EQ(exe[0], 'M');
  EXPECT_EQ(exe[1], 'Z');
  EXPECT_EQ(word(exe, 2), file_bytes % 512);
  EXPECT_EQ(word(exe, 4), (file_bytes + 511) / 512);
  EXPECT_EQ(word(exe, 6), 0) << "no relocations";
  EXPECT_EQ(word(exe, 8), 2) << "header paragraphs";
  // Data segment: 0x1000 bytes of data + 384 of the smallest stack = 0x118
  // paragraphs, 2 of them in the file.
  EXPECT_EQ(word(exe, 10), 0x118 - 2) << "minimum memory beyond the image";
  EXPECT_EQ(word(exe, 12), 0xFFFF) << "maximum memory";
  // SS and CS count paragraphs from the start of the loaded image, without the header: 0x200 / 16
  // = 32.
  EXPECT_EQ(word(exe, 14), 32) << "SS: the data segment, after the code";
  // 4480 - 128 = 0x1100, which leaves 256 bytes of stack above the data's end at 0x1000.
  EXPECT_EQ(word(exe, 16), 0x118 * 16 - 128) << "SP";
  EXPECT_EQ(word(exe, 20), 0x18) << "IP";
  EXPECT_EQ(word(exe, 22), 0) << "CS: the start of the image";
  EXPECT_EQ(std::vector<std::uint8_t>(exe.begin() + 32, exe.begin() + 32 + 0x200), image.code);
  // Comparing up to the end also shows that no padding follows the data.
  EXPECT_EQ(std::vector<std::uint8_t>(exe.begin() + 32 + 0x200, exe.end()), image.data);
}

TEST(DosImage, AFileOfWhole512BytePagesSaysSo) {
  DosImage image;
  // With the 32-byte header the file is exactly 512 bytes. A remainder of 0 then means a full last
  // page, and the page count must stay 1.
  image.code = filled(512 - 32, 0);
  image.data_memory_bytes = 0;
  std::vector<std::uint8_t> exe;
  std::string error;
  ASSERT_TRUE(build_dos_exe(image, exe, error)) << error;
  EXPECT_EQ(word(exe, 2), 0);
  EXPECT_EQ(word(exe, 4), 1);
}

TEST(DosImage, SegmentsMustFitTheir64KiB) {
  // Each pair straddles a limit. Code may fill 0x10000 bytes and fails one paragraph later; data
  // must leave 384 bytes for the stack, so 65152 fits and 65153 does not.
  const struct {
    std::size_t code_bytes;
    std::uint32_t data_memory_bytes;
    bool fits;
  } cases[] = {
      {0x10000, 0x100, true},
      {0x10010, 0x100, false},
      {0x100, 0x10000 - 384, true},  // the smallest stack still fits
      {0x100, 0x10000 - 383, false},
  };
  for (const auto& c : cases) {
    DosImage image;
    image.code.assign(c.code_bytes, 0);
    image.data_memory_bytes = c.data_memory_bytes;
    std::vector<std::uint8_t> exe;
    std::string error;
    EXPECT_EQ(build_dos_exe(image, exe, error), c.fits)
        << "code " << c.code_bytes << " data " << c.data_memory_bytes << ": " << error;
  }
}

}  // namespace
}  // namespace qrv::pc
