// A telephone exchange in the process, on the loop's time (virtual time in
// tests, but it runs on either loop).
//
// Each line has a number. A line is either given to a modem (line(), then a
// HayesModem on it) or scripted: an answering party without a modem that
// picks up after some rings and whose bytes a test reads and writes. Every
// number also has a behaviour the exchange imposes: always busy, ringing
// without ever being answered, no dial tone for its own calls, a highest
// connect rate, and the latency and faults of the wires of its calls.
//
// A call from one line to another rings the called line with the ring
// cadence (by default 2 s on, 4 s off, the first ring half a second after the
// dialling), and rings go on until the called line answers or the caller
// hangs up. Once the called line goes off hook the call is connected: each
// direction is a LineModel at the call's rate (the lowest of what the two
// modems offer and the numbers allow), with the latency and faults of the
// sending line's behaviour. A line that hangs up cuts the carrier of its
// direction; the other side hears it go.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line_model.h"
#include "platform/loop/loop.h"
#include "platform/loop/rng.h"
#include "platform/modem/phone_line.h"

namespace qrv::modem {

struct NumberBehaviour {
  enum class Answer {
    normal,     // the line's modem (or script) decides
    busy,       // every call finds the line busy
    no_answer,  // calls ring at the caller but never reach the line
  };
  Answer answer = Answer::normal;
  bool dial_tone = true;       // calls from this line get a dial tone
  std::uint32_t max_rate = 0;  // highest rate of its calls; 0 for no limit
  // Latency and faults of the wire this line sends into during a call.
  loop::micros latency_us = 0;
  line::LineFaults faults;
};

struct ScriptedAnswer {
  int answer_after_rings = 1;
  std::uint32_t rate = 9600;  // the rate the party offers
};

struct VirtualExchangeOptions {
  loop::micros ring_on_us = loop::s_to_us(2);
  loop::micros ring_off_us = loop::s_to_us(4);
  loop::micros first_ring_after_us = loop::ms_to_us(500);
  // How long a caller hears the busy tone before its modem recognises it,
  // at the least. The tone's cadence (on and off) runs on its own and a call
  // joins it anywhere in a cycle, so recognition takes up to one cadence
  // longer. That spread keeps two stations whose calls keep meeting each
  // other (each finds the other busy) from doing so in lockstep for ever.
  loop::micros busy_detect_us = loop::s_to_us(2);
  loop::micros busy_cadence_us = loop::s_to_us(1);
};

class VirtualExchange {
 public:
  class Subscriber;
  struct Call;

  VirtualExchange(loop::Loop& loop, loop::Rng rng, VirtualExchangeOptions options = {});
  ~VirtualExchange();
  VirtualExchange(const VirtualExchange&) = delete;
  VirtualExchange& operator=(const VirtualExchange&) = delete;

  // A line for a modem. The number must be new.
  PhoneLine& add_line(const std::string& number, NumberBehaviour behaviour = {});
  // An answering party without a modem.
  void add_scripted(const std::string& number, ScriptedAnswer script,
                    NumberBehaviour behaviour = {});
  void set_behaviour(const std::string& number, NumberBehaviour behaviour);

  // A scripted party's side of its current call: what reached it, and bytes
  // for it to send (carried at the call's rate).
  std::string& scripted_received(const std::string& number);
  void scripted_send(const std::string& number, std::string_view bytes);
  // Hangs up a scripted party's call.
  void scripted_hang_up(const std::string& number);

  // The wire a line sends into during its current call (for faults, stalls,
  // carrier cuts and counts), or null without a connected call.
  line::LineModel* wire_from(const std::string& number);

  // How many calls have been placed to a number (counting busy ones).
  int calls_to(const std::string& number) const;

 private:
  friend class Subscriber;
  Subscriber* find(std::string_view number);
  void place_call(Subscriber& caller, const DialRequest& request);
  void ring(Call& call);
  void connect(Call& call);
  // The callee of a call that rings went off hook to dial: the caller hears
  // busy.
  void refuse_as_busy(Call& call);
  void hang_up(Subscriber& who);
  void release(Call& call);
  // When a caller that meets a busy line recognises the tone.
  loop::micros busy_heard_after_us();
  void reap();

  loop::Loop& loop_;
  loop::Rng rng_;
  VirtualExchangeOptions options_;
  std::map<std::string, std::unique_ptr<Subscriber>, std::less<>> lines_;
  std::map<std::string, int, std::less<>> calls_to_;
  std::vector<Call*> calls_;
  std::vector<Call*> released_;
  loop::Timer reaper_{loop_, [this] { reap(); }};
};

}  // namespace qrv::modem
