// The BIOS keyboard (INT 16h): one key without waiting, and emptying the
// buffer. DOS is never asked, so both work while DOS is busy.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::resident {

// The character code of one waiting key (0 for a key without one, such as
// F1), taking it out of the buffer; -1 when no key is waiting.
std::int16_t key_poll(pc::Machine& machine);
// Takes every waiting key out of the buffer.
void key_flush(pc::Machine& machine);

}  // namespace qrv::resident
