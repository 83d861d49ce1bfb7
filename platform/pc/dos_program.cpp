// The C++ part of the start-up of a DOS program (see startup.S) and the few
// functions that clang's code calls by name beyond the memory functions of
// runtime.S.
#include "platform/pc/dos_program.h"

using InitFunction = void (*)();

extern "C" {

// Set by the linker script around the constructors of static objects.
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];

int qrv_dos_start() {
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  return dos_main();
}

// Static objects with destructors register them here; DOS programs never run
// them, as they end without returning through their static objects.
int atexit(void (*)()) {
  return 0;
}

// A call of a pure virtual function is a programming error: end the program
// at once with exit code 255.
[[noreturn]] void __cxa_pure_virtual() {
  asm volatile("movw $0x4CFF, %%ax\n\tint $0x21" ::: "ax");
  __builtin_unreachable();
}
}
