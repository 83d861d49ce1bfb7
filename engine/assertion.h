// Assertions of the engine: checks of what only a programming error can
// break (a window the connect tables never give, a frame count beyond the
// buffer, an event without its row), as opposed to what the peer, the modem or
// the disk can do, which the engine handles as results.
//
// The engine runs where there is no C library to report and stop (the resident
// program is built freestanding), so it does not use <cassert>: a failed check
// calls engine_assertion_failed, which every program that links the engine
// defines in its own way (the windowed program and the tools print the place
// and abort; the tests fail loudly). A program that forgets it does not link.
//
// Assertions stay on in every build: a station that has gone wrong should stop
// rather than send or keep a damaged file.
#pragma once

namespace qrv::engine {

// Supplied by the program; must not return.
[[noreturn]] void engine_assertion_failed(const char* file, int line);

// Stops the program through engine_assertion_failed, with the caller's place,
// unless `holds`.
inline void engine_assert(bool holds, const char* file = __builtin_FILE(),
                          int line = __builtin_LINE()) {
  if (!holds) engine_assertion_failed(file, line);
}

}  // namespace qrv::engine
