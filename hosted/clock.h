// The engine's clock on a hosted program: the local time of the loop as the
// engine's clock record.
#pragma once

#include "engine/primitives.h"
#include "platform/loop/loop.h"

namespace qrv::hosted {

// How much of the time a program's clock shows. The windowed station's clock
// has whole seconds, so its records always carry 0 hundredths.
enum class ClockResolution { hundredths, whole_seconds };

engine::ClockRecord clock_record_of(const loop::LocalTime& time, ClockResolution resolution);

}  // namespace qrv::hosted
