// make_exe ELF EXE: writes the DOS executable of a program linked with dos.ld
// (a build step of the DOS build; see dos_image.h).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc/dos_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_exe PROGRAM.elf PROGRAM.EXE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_exe: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> elf{std::istreambuf_iterator<char>(in), {}};
  qrv::pc::DosImage image;
  std::vector<std::uint8_t> exe;
  std::string error;
  if (!qrv::pc::read_dos_elf(elf, image, error) || !qrv::pc::build_dos_exe(image, exe, error)) {
    std::fprintf(stderr, "make_exe: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_exe: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
