/*
 * Formats numbers for fault messages: hex_word gives two digits up to FFh and at least four above,
 * hex_far cuts both parts to 16 bits.
 */
#include "testing/pc/model_fault.h"

#include <cstdio>

namespace qrv::testing {

std::string hex_word(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, value > 0xFF ? "%04Xh" : "%02Xh", value);
  return text;
}

std::string hex_far(unsigned segment, unsigned offset) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04Xh", segment & 0xFFFF, offset & 0xFFFF);
  return text;
}

}  // namespace qrv::testing
