/*
 * Stamps and recognises the header by which a later start of the program finds a resident copy.
 */
#include "resident/header.h"

namespace qrv::resident {

bool HeaderView::identifier_matches() const {
  for (std::size_t i = 0; i < sizeof header_identifier; ++i)
    if (byte(offsetof(pc::ResidentHeader, identifier) + i) != std::uint8_t(header_identifier[i]))
      return false;
  return true;
}

void HeaderView::write_identity(std::uint16_t psp_segment) {
  for (std::size_t i = 0; i < sizeof header_identifier; ++i)
    set_byte(offsetof(pc::ResidentHeader, identifier) + i, std::uint8_t(header_identifier[i]));
  set_word(offsetof(pc::ResidentHeader, found_number), header_found_number);
  set_word(offsetof(pc::ResidentHeader, psp_plus_8), std::uint16_t(psp_segment + 8));
}

// An image whose PSP is at 1000h stores 1008h; adding 8 gives 1010h, the segment just past the
// 256-byte PSP. The same bytes copied to another segment fail this test.
bool HeaderView::is_installed_copy() const {
  return marker() == header_marker && identifier_matches() &&
         std::uint16_t(word(offsetof(pc::ResidentHeader, psp_plus_8)) + 8) == segment_;
}

}  // namespace qrv::resident
