// How a DOS program of the station stops when one of the engine's assertions
// fails (engine/assertion.h): a programming error, after which the station
// must not go on sending or storing files.
//
// A program in the foreground prints the place (source file and line) at the
// DOS cursor with the teletype and ends with exit code 255. The resident
// copy runs inside an interrupt of whatever program is in the foreground and
// cannot end that program; once it has gone resident it calls
// assertion_halts_machine(true), and a failed assertion then prints the place
// at the cursor, starts a steady 1000 Hz tone, so that the user knows why the
// PC stopped, and halts the processor with interrupts disabled.
#pragma once

namespace qrv::resident {

void assertion_halts_machine(bool halts);

}  // namespace qrv::resident
