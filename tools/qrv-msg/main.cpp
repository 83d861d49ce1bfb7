// qrv-msg: the queue, message files, mailbox, user file and logs of a station.
#include <iostream>

#include "platform/loop/real_loop.h"
#include "tools/qrv-msg/msg_command.h"

int main(int argc, char** argv) {
  return qrv::tools::run_msg_tool(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                  std::cout, std::cerr,
                                  qrv::loop::RealLoop::instance().local_time());
}
