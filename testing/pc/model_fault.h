// What the host model of the PC throws when the program does something the
// model does not know (a port, a service, an address with no code) or that
// a PC would not survive: the test fails there, with the reason, instead of
// running on with a made-up answer.
#pragma once

#include <stdexcept>
#include <string>

namespace qrv::testing {

struct PcModelFault : std::logic_error {
  explicit PcModelFault(const std::string& what) : std::logic_error("PC model: " + what) {}
};

// "3F8h", "0040:006Ch": numbers as the PC's documentation writes them.
std::string hex_word(unsigned value);
std::string hex_far(unsigned segment, unsigned offset);

}  // namespace qrv::testing
