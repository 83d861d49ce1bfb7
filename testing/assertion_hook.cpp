// The engine's assertion hook for every test and benchmark program: a failed
// engine assertion stops the program at once with its place, so the test that
// ran fails loudly instead of going on with a value no caller may produce.
#include <cstdio>
#include <cstdlib>

#include "engine/assertion.h"

void qrv::engine::engine_assertion_failed(const char* file, int line) {
  std::fprintf(stderr, "engine assertion failed at %s:%d\n", file, line);
  std::fflush(stderr);
  std::abort();
}
