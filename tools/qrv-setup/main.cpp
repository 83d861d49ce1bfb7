// qrv-setup: writes, changes and shows a station's setup file.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/assertion.h"
#include "tools/qrv-setup/setup_command.h"

// A failed engine assertion is a fault of this tool: it stops at once.
void qrv::engine::engine_assertion_failed(const char* file, int line) {
  std::fprintf(stderr, "qrv-setup: internal error: engine assertion failed at %s:%d\n", file, line);
  std::abort();
}

int main(int argc, char** argv) {
  return qrv::tools::run_setup_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
