// qrv-msg: the queue, message files, mailbox, user file and logs of a station.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/assertion.h"
#include "hosted/atomic_file.h"
#include "platform/loop/real_loop.h"
#include "tools/qrv-msg/msg_command.h"

// A failed engine assertion is a fault of this tool: it stops at once.
void qrv::engine::engine_assertion_failed(const char* file, int line) {
  std::fprintf(stderr, "qrv-msg: internal error: engine assertion failed at %s:%d\n", file, line);
  std::abort();
}

int main(int argc, char** argv) {
  return qrv::tools::run_msg_tool(
      std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr,
      qrv::loop::RealLoop::instance().local_time(), qrv::hosted::standard_input_is_terminal());
}
