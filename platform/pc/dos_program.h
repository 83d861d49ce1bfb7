// What a DOS program of this project provides and what its start-up code
// gives it (startup.S, dos_program.cpp). Only for the DOS build.
//
// The start-up code sets up the segments and the stack, clears the
// uninitialised data, runs the constructors of static objects and calls
// dos_main; its result is the program's exit code. Static objects are never
// destroyed: a DOS program ends with INT 21h function 4Ch, or stays resident.
#pragma once

#include <cstdint>

// Defined by each program.
int dos_main();

extern "C" {
// The segment of the program's PSP, as DOS started it.
extern std::uint16_t qrv_psp_segment;
}
