// A seeded soak of whole stations, QRVW and QRVR, on virtual time.
//
// One answering station B ("200") and one or two calling stations (A "100",
// C "300"), each on its own machine with its own directory, setup file and
// virtual modem on the in-process exchange: a whole windowed program (QRVW),
// or the resident program installed on the model of a PC (QRVR), whose
// foreground program is inside DOS now and then, so that the station has to
// wait for DOS. Whatever kind each station is, the promises below are the
// same. The callers get queued uploads for B (random sizes and content, some
// with a later send time) and download requests for files of B's mailbox
// (one of them for a file B does not have). The wires of every call carry
// seeded bit errors, dropped bytes and bursts; a chaos machine stalls wires
// now and then and cuts the carrier of some calls in the middle. The
// stations run on their own timers, retrying on their scans, until every
// message is delivered or out of attempts, or the virtual-time limit comes.
//
// Every call is attributed to the message it was for: each scan of a caller
// takes a snapshot of its queue, and the calls of one scan (one console
// section "Originating call." each) are the files that changed during it, in
// directory order. At the end the run is checked against what the stations
// promise their users; every broken promise is a line in `violations`:
//
//  - a message that left a caller's queue is in B exactly as queued (padded
//    with zeros to whole 128-byte records, bytes 36..40 stamped, 36 = 1), and a
//    downloaded file is in the caller exactly as in B's mailbox (36 = 3);
//  - no incoming file is anything but a copy of one message (a damaged or
//    foreign file there is an undetected corruption);
//  - a message still queued is unchanged but for its attempt byte, which
//    shows one attempt fewer for each call made for it;
//  - send.log holds one record per connected call, in call order, for the
//    message the call was for, "OK" exactly when the message left the queue;
//  - no file is called before its send time, no tried file by a new-files
//    scan; every call changes exactly one queued file;
//  - no machine is stuck, no file is left open, every station ends cleanly
//    (QRVW closes with status 0; QRVR is removed with "QRVR -R", every vector
//    put back).
//
// Duplicates (a message in B more than once: the sender missed the final ACK
// and sent it again) are the protocol's known limit; they are counted, not
// treated as violations.
//
// With QRV_SOAK_KEEP naming a directory, every incoming file that matches no message is written
// there (gotN) next to the message it comes closest to (wantN).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/loop/loop.h"

namespace qrv::win::soak {

struct SoakOptions {
  std::uint64_t seed = 1;
  int callers = 1;    // 1: A only; 2: A and C, who then find B busy at times
  int uploads = 6;    // per caller
  int downloads = 2;  // per caller, plus one request for a file B lacks
  std::size_t size_max_bytes = 20 * 1024;
  int attempts = 4;
  // The share of messages that may be sent only later, up to 90 minutes.
  double later_share = 0.25;
  // Faults of every wire of every call.
  double bit_error_rate = 3e-5;
  double drop_probability = 5e-6;
  double burst_start_probability = 2e-6;
  loop::micros latency_us = loop::ms_to_us(30);
  // The highest rate of every call; 0 draws one of 2400, 9600, 14400.
  std::uint32_t max_rate = 0;
  // Chances per connected call of a stall (1 to 15 s) and of a carrier cut;
  // the second connected call of every run has its carrier cut in any case.
  double stall_chance = 0.2;
  double cut_chance = 0.1;
  loop::micros limit_us = loop::s_to_us(12 * 3600);
  // Which stations are QRVR on the model of a PC (testing/resident_rig.h)
  // instead of QRVW: B, and the last `resident_callers` of the callers.
  bool resident_receiver = false;
  int resident_callers = 0;
  // The share of its time the foreground program of a QRVR station spends
  // inside DOS calls (its task waits for DOS meanwhile).
  double dos_call_share = 0.05;
};

struct SoakFigures {
  std::uint64_t seed = 0;
  int messages = 0;
  int uploads = 0;
  int downloads = 0;
  int delivered = 0;     // left the queue
  int still_queued = 0;  // attempts left at the end (only when time ran out)
  int exhausted = 0;     // out of attempts
  int calls = 0;
  int connected_calls = 0;
  int failed_calls = 0;
  std::map<std::string, int> failures_by_cause;
  int duplicates = 0;              // copies beyond the first in the receiver
  int arrived_but_queued = 0;      // in the receiver, yet still in the queue
  int undetected_corruptions = 0;  // incoming files that match no message
  // What each station is, e.g. "B QRVR, 100 QRVW, 300 QRVR".
  std::string stations;
  // DOS calls of a QRVR station's foreground at whose end its task was
  // waiting for DOS.
  int dos_waits = 0;
  int stalls = 0;
  int carrier_cuts = 0;
  std::uint64_t bits_flipped = 0;
  std::uint64_t bytes_dropped = 0;
  std::uint64_t bursts = 0;
  loop::micros virtual_us = 0;
  double cpu_s = 0;
  std::vector<std::string> violations;
  // The consoles of the stations, for a report when something is wrong.
  std::string consoles;
};

SoakFigures run_station_soak(const SoakOptions& options);
std::string describe(const SoakFigures& figures);

}  // namespace qrv::win::soak
