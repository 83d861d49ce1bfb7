// qrv-setup: writes, changes and shows a station's setup file.
#include <iostream>

#include "tools/qrv-setup/setup_command.h"

int main(int argc, char** argv) {
  return qrv::tools::run_setup_tool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
