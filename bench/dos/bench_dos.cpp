// Prints the sizes of the DOS programs and of the engine in the DOS build, and
// what one DOSBox run costs: wall and processor time of an empty case, and how
// fast the emulated processor runs engine code with each DOSBox core.
//
// Sizes in bytes and paragraphs: code (the code segment), data (initialised
// data, in the file), bss (uninitialised data, cleared at start) and the data
// segment they make, and the EXE file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/dos_image.h"
#include "platform/pc/machine.h"
#include "testing/dosbox/dosbox.h"

namespace {

namespace fs = std::filesystem;
using qrv::pc::DosImage;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

void print_sizes(const char* name, std::uint32_t code, std::uint32_t data, std::uint32_t bss,
                 std::uint32_t file) {
  const auto para = [](std::uint32_t bytes) { return DosImage::paragraphs(bytes); };
  std::printf("%-22s code %6u (%4u para)  data %6u  bss %6u  data segment %6u (%4u para)", name,
              code, para(code), data, bss, data + bss, para(data + bss));
  if (file) std::printf("  EXE %6u", file);
  std::printf("\n");
}

void program_sizes(const fs::path& bin) {
  std::vector<fs::path> elves;
  for (const auto& e : fs::directory_iterator(bin))
    if (e.path().extension() == ".elf") elves.push_back(e.path());
  std::sort(elves.begin(), elves.end());
  for (const fs::path& elf : elves) {
    DosImage image;
    std::string error;
    if (!qrv::pc::read_dos_elf(read_bytes(elf), image, error)) continue;
    std::vector<std::uint8_t> exe;
    const bool fits = qrv::pc::build_dos_exe(image, exe, error);
    print_sizes(elf.stem().c_str(), std::uint32_t(image.code.size()),
                std::uint32_t(image.data.size()), image.bss_bytes(),
                fits ? std::uint32_t(exe.size()) : 0);
  }
}

// A library as compiled for DOS, all of it (a program keeps only what it
// calls): the allocated sections of its objects by kind. Code goes into the
// code segment; read-only and initialised data into the data segment.
void library_sizes(const char* name, const fs::path& archive) {
  const std::vector<std::uint8_t> a = read_bytes(archive);
  if (a.size() < 8 || std::string(a.begin(), a.begin() + 8) != "!<arch>\n") return;
  std::uint32_t code = 0, data = 0, bss = 0;
  for (std::size_t at = 8; at + 60 <= a.size();) {
    const std::size_t size = std::stoul(std::string(a.begin() + at + 48, a.begin() + at + 58));
    const std::size_t member = at + 60;
    at = member + size + (size & 1);
    if (size < 52 || a[member] != 0x7F || a[member + 1] != 'E') continue;
    const std::uint32_t shoff = read32(a, member + 32);
    const std::uint16_t shnum = std::uint16_t(a[member + 48] | a[member + 49] << 8);
    for (std::uint16_t i = 0; i < shnum; ++i) {
      const std::size_t sh = member + shoff + 40u * i;
      const std::uint32_t type = read32(a, sh + 4), flags = read32(a, sh + 8);
      const std::uint32_t bytes = read32(a, sh + 20);
      constexpr std::uint32_t alloc = 2, exec = 4, nobits = 8;
      if (!(flags & alloc)) continue;
      (type == nobits ? bss : (flags & exec) ? code : data) += bytes;
    }
  }
  print_sizes(name, code, data, bss, 0);
}

// What QRVR keeps in memory when it goes resident: the PSP, the code below
// the installer's, and the data from the start of the resident data to the
// end of the uninitialised data (platform/pc/dos.ld), as the keep-process
// call counts them.
void resident_size(const fs::path& elf) {
  std::vector<qrv::pc::DosSymbol> symbols;
  std::string error;
  if (!qrv::pc::read_dos_symbols(read_bytes(elf), symbols, error)) {
    std::printf("QRVR resident: %s\n", error.c_str());
    return;
  }
  const std::int64_t code = qrv::pc::dos_symbol_value(symbols, "__transient_code_start");
  const std::int64_t data_from = qrv::pc::dos_symbol_value(symbols, "__resident_data_start");
  const std::int64_t data_to = qrv::pc::dos_symbol_value(symbols, "__bss_end");
  if (code < 0 || data_from < 0 || data_to < 0) return;
  const std::uint32_t paragraphs = qrv::pc::resident_paragraphs(
      std::uint16_t(code / 16), std::uint16_t(data_from), std::uint16_t(data_to));
  std::printf(
      "QRVR resident           %6u bytes (%4u para): PSP 256, code %u, data %u; "
      "left behind: installer code and data\n",
      paragraphs * 16, paragraphs, unsigned(code), unsigned(data_to - data_from));
}

// One DOSBox run of PCTEST.EXE with `argument`; prints its cost.
void dosbox_run(const char* what, const std::string& argument, const char* core,
                const char* cycles) {
  qrv::testing::DosBox box;
  box.set("cpu", "core", core);
  box.set("cpu", "cycles", cycles);
  box.copy_in(qrv::testing::dos_executable("PCTEST.EXE"));
  box.run_program("PCTEST.EXE " + argument);
  const qrv::testing::DosBoxResult r = box.run(std::chrono::seconds(120));
  std::string report = box.read_file("SPIN.TXT");
  report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
  report.erase(std::remove(report.begin(), report.end(), '\n'), report.end());
  long rounds = 0;
  unsigned ticks = 0;
  std::sscanf(report.c_str(), "spins %ld ticks %u", &rounds, &ticks);
  std::printf("%-30s core=%-7s cycles=%-12s wall %5.2f s  cpu %5.2f s", what, core, cycles,
              r.wall_seconds, r.cpu_seconds);
  if (ticks > 0) std::printf("  block check %6.0f KB/s emulated", rounds / (ticks * 0.0549254));
  std::printf("%s\n", r.timed_out || r.dosbox_failed ? "  (failed)" : "");
}

}  // namespace

int main() {
  if (!QRV_DOS_ENABLED) {
    std::printf("The DOS build is not part of this configuration.\n");
    return 0;
  }
  const fs::path dos = QRV_DOS_BUILD_DIR;
  std::printf("DOS programs (bytes; 1 paragraph = 16 bytes):\n");
  program_sizes(dos / "bin");
  library_sizes("engine (whole library)", dos / "engine" / "libqrv_engine.a");
  library_sizes("resident (whole lib.)", dos / "resident" / "libqrv_resident.a");
  resident_size(dos / "bin" / "qrvr.elf");

  std::printf("\nDOSBox runs (one case: start, the program, the exit code, end):\n");
  dosbox_run("empty case (EXIT 0)", "EXIT 0", "normal", "max");
  dosbox_run("empty case (EXIT 0)", "EXIT 0", "dynamic", "max");
  // Emulated time follows real time: a fixed speed above what the host can
  // give slows the emulated clock instead (the KB/s figure then grows past
  // what the wall time allows).
  for (const char* core : {"normal", "dynamic"}) {
    for (const char* cycles : {"max", "fixed 3000"})
      dosbox_run("SPIN 3000", "SPIN 3000", core, cycles);
  }
  for (const char* cycles : {"max", "fixed 3000"})
    dosbox_run("busy wait of 36 ticks (2 s)", "WAIT 36", "normal", cycles);
  return 0;
}
