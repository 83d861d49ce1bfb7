// A modem's telephone line, as the exchange behind it provides it.
//
// The modem takes the line off hook (to dial, or to answer a ringing call),
// dials, puts it back on hook, and while a call is up hands it one byte at a
// time for the far modem. The exchange tells the modem what the line does
// through a listener: the bell ringing, the far end ringing, busy or answering,
// the far modem's carrier coming and going, and the bytes that arrive.
//
// Listener calls come from timer callbacks or descriptor watches of the loop
// and never from inside a call of the modem into the line, so the modem may
// call the line again from a listener call. They must not wait.
#pragma once

#include <cstdint>
#include <string>

#include "platform/line/line_model.h"
#include "platform/modem/interpreter.h"

namespace qrv::modem {

enum class LineSignal {
  ring_on,       // an incoming call: the bell rings
  ring_off,      // the pause between rings
  caller_gone,   // the incoming call was given up before it was answered
  far_ringing,   // our call rings at the far end (once per ring)
  far_busy,      // our call met a busy line
  unobtainable,  // the number leads nowhere
  far_answered,  // the far end went off hook; line_rate() holds the rate
  carrier_off,   // the far modem's carrier is gone (it hung up, or the line failed)
  carrier_on,    // the far modem's carrier is back
};

// Why the modem takes its line off hook.
enum class OffHook : std::uint8_t { answer, dial };

class PhoneLineListener {
 public:
  virtual ~PhoneLineListener() = default;
  virtual void on_line_signal(LineSignal signal) = 0;
  virtual void on_line_byte(const line::LineArrival& arrival) = 0;
  // The line can take the next byte (transmit_idle() is true again).
  virtual void on_line_writable() = 0;
};

class PhoneLine {
 public:
  virtual ~PhoneLine() = default;
  virtual void set_listener(PhoneLineListener* listener) = 0;

  // Takes the line off hook. To answer: connects the call that rings, or
  // else waits as to dial. To dial: waits for a dial tone; a call that rings
  // in at that moment meets a busy line, as a call does that comes while the
  // line is in use, so that two stations that dial each other at almost the
  // same moment both hear busy (and neither is connected to a modem that is
  // dialling). Returns whether the call rang (answer) or the dial tone came.
  // `max_line_rate` is the highest rate the modem offers for a call.
  virtual bool off_hook(OffHook purpose, std::uint32_t max_line_rate) = 0;
  virtual void dial(const DialRequest& request) = 0;
  virtual void on_hook() = 0;

  // The rate of the call, once it is connected (0 before).
  virtual std::uint32_t line_rate() const = 0;

  // Towards the far modem, at the call's rate.
  virtual bool transmit_idle() const = 0;
  virtual void transmit(std::uint8_t byte) = 0;

  virtual std::string describe() const = 0;
};

}  // namespace qrv::modem
