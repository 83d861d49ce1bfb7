/*
 * Turns station bytes, phone line signals and timer expiries into mode events, and carries out
 * what next_mode() decides for them. Station bytes pass through send(), the port model and
 * on_station_byte(), then reach either the command editor or to_line_; bytes from the line go
 * through to_station_, or wait in held_ first, and end in the receive buffer. mode_ changes in
 * apply() alone, which hangs up, restores the profile, prints the result and enters data mode in
 * that order. Code that adds to or drains a queue towards the line calls update_lines()
 * afterwards, since CTS depends on the fill.
 */
#include "platform/modem/hayes_modem.h"

#include <algorithm>

namespace qrv::modem {

namespace {

// A dial tone takes this long to be recognised.
constexpr loop::micros dial_tone_detect_us = loop::ms_to_us(1000);
// S1 counts rings no more than this far apart.
constexpr loop::micros ring_gap_us = loop::s_to_us(8);
// A network address takes this long to "dial".
constexpr loop::micros address_dial_us = loop::ms_to_us(200);

// Adds up the time per character, without the pauses for commas or a second dial tone, which
// dial_step() adds.
loop::micros digit_time_us(const DialRequest& request, int dtmf_ms) {
  if (request.is_address) return address_dial_us;
  loop::micros total = 0;
  for (char c : request.number) {
    if (request.tone) {
      // Each character takes twice dtmf_ms: at 95 ms, seven digits take 7 * 190 = 1330 ms.
      total += loop::ms_to_us(2 * dtmf_ms);
    } else {
      // Anything but 1 to 9 counts as ten pulses, so "10" takes 800 ms for the 1 and 1700 ms for
      // the 0, 2500 ms together.
      const int pulses = c >= '1' && c <= '9' ? c - '0' : 10;
      // 100 ms per pulse (60 ms break, 40 ms make) and the pause between digits.
      total += loop::ms_to_us(100 * pulses + 700);
    }
  }
  return total;
}

}  // namespace

// The parameter is moved into options_ early, so the later initialisers read options_ instead.
// This relies on options_ being declared ahead of the members built from it.
HayesModem::HayesModem(loop::Loop& loop, PhoneLine& line, HayesModemOptions options)
    : loop_(loop),
      line_(line),
      options_(std::move(options)),
      settings_(options_.profile),
      profile_(options_.profile),
      port_rate_(options_.port_rate),
      readable_(loop, options_.name + " readable"),
      writable_(loop, options_.name + " writable"),
      lines_changed_(loop, options_.name + " lines changed"),
      dial_timer_(loop, [this] { dial_step(); }),
      carrier_wait_timer_(
          loop,
          [this] {
            // NO ANSWER needs three things: the call still dialling, a ring heard at the far end,
            // and a dialect that has this result. Otherwise, and when answering, an expired wait
            // gives NO CARRIER.
            Result result{ResultKind::no_carrier};
            if (mode_ == Mode::dialling && far_rang_ && options_.dialect.report_no_answer) {
              result = Result{ResultKind::no_answer};
            }
            apply({ModeEventKind::carrier_wait_expired, result});
          }),
      handshake_timer_(
          loop,
          [this] {
            if (mode_ != Mode::handshake) return;
            // The rate must be known before apply() runs, because update_lines() in there takes
            // the CTS marks from it. A line that reports 0 gets the dialect's highest rate, since
            // 0 stands for "no call" in flow_marks().
            connect_rate_ = line_.line_rate();
            if (connect_rate_ == 0) connect_rate_ = options_.dialect.max_line_rate;
            carrier_ = true;
            // The S7 wait runs on through the handshake and is stopped only here or by end_call();
            // left running, it would expire in the middle of the call.
            carrier_wait_timer_.cancel();
            incoming_ = false;
            settings_.s[sreg::ring_count] = 0;
            apply({ModeEventKind::handshake_done, Result{ResultKind::connect, connect_rate_}});
          }),
      ring_gap_timer_(loop,
                      [this] {
                        settings_.s[sreg::ring_count] = 0;
                        incoming_ = false;
                      }),
      carrier_loss_timer_(loop, [this] { on_carrier_loss_due(); }),
      dtr_timer_(loop, [this] { on_dtr_low_due(); }),
      escape_timer_(loop, [this] { on_escape_due(); }),
      trace_(options_.trace_max_entries) {
  if (options_.pace_port) {
    line::LineModelOptions port_options;
    port_options.bits_per_second = port_rate_;
    port_in_ = std::make_unique<line::LineModel>(
        loop, port_options, loop::Rng(1),
        [this](const line::LineArrival& arrival) { on_station_byte(arrival.byte); });
    // Each listener feeds the next byte when its wire falls idle, which keeps a queue moving after
    // the first byte without further calls.
    port_in_->set_idle_listener([this] { accept_from_port(); });
    port_out_ = std::make_unique<line::LineModel>(
        loop, port_options, loop::Rng(2),
        [this](const line::LineArrival& arrival) { deliver_to_station(arrival.byte); });
    port_out_->set_idle_listener([this] { pump_to_station(); });
  }
  line_.set_listener(this);
  // Set directly, so that update_lines() finds DSR unchanged and records no change of it.
  lines_.dsr = true;
  update_lines();
  writable_.set();
}

// The line holds a pointer to this object from the constructor on and must give it up before the
// members go. line_ is a reference, so the line has to outlive the modem.
HayesModem::~HayesModem() {
  line_.set_listener(nullptr);
}

std::string HayesModem::describe() const {
  return options_.name + " on " + line_.describe();
}

// Port side --------------------------------------------------------------

std::size_t HayesModem::port_held_bytes() const {
  return from_station_.size() + (port_in_ ? port_in_->queued() : 0);
}

std::size_t HayesModem::send_room() const {
  const std::size_t used = port_held_bytes();
  // The comparison comes first because the subtraction is unsigned and would wrap if more than the
  // buffer's size were held.
  return used >= options_.transmit_buffer_bytes ? 0 : options_.transmit_buffer_bytes - used;
}

// Takes as much from the front of data as there is room for and returns that count; the caller has
// to offer the rest again. Without pacing nothing is held, so a call takes up to
// transmit_buffer_bytes.
std::size_t HayesModem::send(std::span<const std::uint8_t> data) {
  const std::size_t taken = std::min(data.size(), send_room());
  if (!port_in_) {
    // Each byte is dealt with completely before the next, so a command line within data can change
    // the mode for the bytes behind it.
    for (std::size_t i = 0; i < taken; ++i) on_station_byte(data[i]);
    return taken;
  }
  from_station_.insert(from_station_.end(), data.begin(), data.begin() + taken);
  accept_from_port();
  // accept_from_port() sets the event again once the wire has taken enough for room to appear.
  if (send_room() == 0) writable_.clear();
  update_lines();
  return taken;
}

void HayesModem::accept_from_port() {
  if (port_in_ && port_in_->idle() && !from_station_.empty()) {
    const std::uint8_t byte = from_station_.front();
    from_station_.pop_front();
    port_in_->put(byte);
  }
  if (send_room() > 0) writable_.set();
}

std::size_t HayesModem::receive(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size() && !receive_buffer_.empty()) {
    out[n++] = receive_buffer_.front();
    receive_buffer_.pop_front();
  }
  if (receive_buffer_.empty()) readable_.clear();
  // Without pacing, pump_to_station() stops at a full receive buffer, and reading is what makes
  // room again. It runs after the clear, so bytes it brings in leave readable_ set.
  if (!port_in_) pump_to_station();
  return n;
}

// Reading clears the bits, so each overrun is reported to one caller only.
std::uint8_t HayesModem::take_errors() {
  const std::uint8_t errors = errors_;
  errors_ = 0;
  return errors;
}

void HayesModem::set_rate(std::uint32_t bits_per_second) {
  port_rate_ = bits_per_second;
  if (port_in_) {
    port_in_->set_rate(bits_per_second);
    port_out_->set_rate(bits_per_second);
  }
}

void HayesModem::set_rts(bool on) {
  if (on == rts_) return;
  rts_ = on;
  trace_.record({loop_.now_us(), TraceWhat::rts, static_cast<std::uint8_t>(on)});
  pump_to_station();
}

// Losing DTR takes effect only after S25 hundredths of a second: with S25 at 5, a drop shorter
// than 50 ms is cancelled by the rise and goes unnoticed.
void HayesModem::set_dtr(bool on) {
  if (on == dtr_) return;
  dtr_ = on;
  trace_.record({loop_.now_us(), TraceWhat::dtr, static_cast<std::uint8_t>(on)});
  if (on) {
    dtr_timer_.cancel();
  } else {
    dtr_timer_.start_after(loop::ms_to_us(10) * settings_.s[sreg::dtr_delay_hundredths]);
  }
}

void HayesModem::on_dtr_low_due() {
  if (dtr_) return;
  apply({ModeEventKind::dtr_dropped, {}});
}

void HayesModem::to_station(std::uint8_t byte) {
  to_station_.push_back(byte);
  pump_to_station();
}

void HayesModem::print(const std::string& bytes) {
  for (char c : bytes) to_station_.push_back(static_cast<std::uint8_t>(c));
  pump_to_station();
}

void HayesModem::print_result(Result result) {
  print(format_result(result, settings_, options_.dialect));
}

// RTS holds bytes back only in flow mode 3. Unpaced, the loop stops at a full receive buffer and
// the rest waits in to_station_; paced, one byte goes out and the idle listener calls again for
// the next.
void HayesModem::pump_to_station() {
  const bool held = settings_.flow_mode == 3 && !rts_;
  if (held) return;
  if (!port_out_) {
    while (!to_station_.empty() && receive_buffer_.size() < options_.receive_buffer_bytes) {
      const std::uint8_t byte = to_station_.front();
      to_station_.pop_front();
      deliver_to_station(byte);
    }
    return;
  }
  if (port_out_->idle() && !to_station_.empty()) {
    const std::uint8_t byte = to_station_.front();
    to_station_.pop_front();
    port_out_->put(byte);
  }
}

void HayesModem::deliver_to_station(std::uint8_t byte) {
  if (receive_buffer_.size() >= options_.receive_buffer_bytes) {
    errors_ |= line::line_error::overrun;
    ++counts_.receive_overrun;
    return;
  }
  receive_buffer_.push_back(byte);
  trace_.record({loop_.now_us(), TraceWhat::to_station, byte});
  readable_.set();
}

// Station bytes --------------------------------------------------------------

void HayesModem::on_station_byte(std::uint8_t byte) {
  const loop::micros now = loop_.now_us();
  trace_.record({now, TraceWhat::from_station, byte});
  switch (mode_) {
    case Mode::command:
    case Mode::dialled:
    case Mode::online_command: {
      // Echo precedes the editor, so the echoed line end stands ahead of whatever the command
      // prints, and a line that turns echo off is still echoed to its end.
      if (settings_.echo) to_station(byte);
      LineEvent event = editor_.take(byte, settings_.s[sreg::cr_char], settings_.s[sreg::bs_char]);
      if (event.kind == LineEvent::Kind::line) {
        last_line_ = event.text;
        execute_line(event.text, event.overflow);
      } else if (event.kind == LineEvent::Kind::repeat) {
        // A repeat leaves last_line_ as it is, so "A/" can be given again and again.
        execute_line(last_line_, false);
      }
      break;
    }
    case Mode::dialling:
    case Mode::handshake:
      // A key abandons the call. The line feed that some terminals send after
      // the command's carriage return is not a key.
      if (byte == settings_.s[sreg::lf_char]) break;
      apply({ModeEventKind::station_byte, {}});
      break;
    case Mode::online: {
      const EscapeRules rules = escape_rules();
      // The escape rule sees the byte before the buffer check, so an escape character counts even
      // if the full line buffer loses it.
      escape_ = escape_on_byte(escape_, byte, now, rules);
      if (to_line_.size() >= options_.line_buffer_bytes) {
        ++counts_.line_buffer_overflow;
      } else {
        to_line_.push_back(byte);
        counts_.line_buffer_peak = std::max(counts_.line_buffer_peak, to_line_.size());
      }
      pump_to_line();
      if (escape_.plus_count == 3) {
        if (rules.guard_us == 0) {
          on_escape_due();
        } else {
          escape_timer_.start_at(escape_due_us(escape_, rules));
        }
      } else {
        // A byte that leaves the count at anything but three withdraws an escape that was waiting
        // for its closing silence.
        escape_timer_.cancel();
      }
      update_lines();
      break;
    }
  }
}

EscapeRules HayesModem::escape_rules() const {
  EscapeRules rules;
  // S12 counts fiftieths of a second, 20 ms each: 50 gives a guard time of 1 s. The registers are
  // read afresh on each call, so a changed S2 or S12 needs no other step.
  rules.guard_us = loop::ms_to_us(20) * settings_.s[sreg::guard_fiftieths];
  rules.escape_char = settings_.s[sreg::escape_char];
  return rules;
}

void HayesModem::on_escape_due() {
  if (mode_ != Mode::online) return;
  // Mode and silence are checked again at the moment of expiry, and the state starts afresh
  // afterwards so that the same three characters cannot complete a second escape.
  if (!escape_complete(escape_, loop_.now_us(), escape_rules())) return;
  escape_ = escape_start(loop_.now_us());
  apply({ModeEventKind::escape, {}});
}

// Carries out one command line: interpret() works out settings, texts and actions, and this method
// puts them into effect. An overlong line is answered with ERROR and none of it is run.
void HayesModem::execute_line(const std::string& text, bool overflow) {
  if (overflow) {
    print_result(Result{ResultKind::error});
    return;
  }
  const LineStatus status{has_call(mode_), is_off_hook(mode_)};
  CommandOutcome outcome =
      interpret(settings_, profile_, options_.dialect, status, text, last_dial_);
  // The settings take effect before the actions, so a dial on the same line uses the registers
  // that the line has set.
  settings_ = outcome.settings;
  if (outcome.new_last_dial) last_dial_ = *outcome.new_last_dial;
  for (const std::string& info : outcome.info) print(format_info(info, settings_));
  for (const Action& action : outcome.actions) {
    switch (action.kind) {
      case ActionKind::hang_up:
        apply({ModeEventKind::hang_up_ordered, {}});
        break;
      case ActionKind::store_profile:
        profile_ = settings_;
        break;
      case ActionKind::dial:
        start_dial(action.dial);
        break;
      case ActionKind::answer:
        start_answer();
        break;
      case ActionKind::go_online:
        apply({ModeEventKind::go_online_ordered, Result{ResultKind::connect, connect_rate_}});
        break;
    }
  }
  // Comes after the actions, so the final result follows anything they printed.
  if (outcome.result) print_result(*outcome.result);
  update_lines();
}

// Calls ----------------------------------------------------------------------

void HayesModem::start_dial(const DialRequest& request) {
  // With a DTR mode other than 0 the station must have raised DTR first; dtr_ starts out false. A
  // refused call never takes the line off hook.
  const bool refused = settings_.dtr_mode != 0 && !dtr_;
  if (refused) {
    print_result(Result{ResultKind::no_carrier});
    return;
  }
  // "ATDR" with nothing to dial takes a ringing call in answer mode, which is
  // how some stations answer.
  if (request.number.empty() && request.reverse && incoming_) {
    start_answer();
    return;
  }
  // A call left open in command mode is hung up first. Done later, end_call() would put the line
  // back on hook and cancel the new dial timer.
  if (mode_ == Mode::dialled) apply({ModeEventKind::hang_up_ordered, {}});
  apply({ModeEventKind::dial_ordered, {}});
  dial_ = request;
  far_rang_ = false;
  dial_tone_ = line_.off_hook(OffHook::dial, options_.dialect.max_line_rate);
  dial_phase_ = DialPhase::tone;
  const int x = settings_.x_level;
  // X0, X1 and X3 dial without listening for a tone, after S6 seconds. The other levels go on
  // after one second when there is a tone, and wait the full S6 before reporting that there is
  // none.
  const bool blind = x == 0 || x == 1 || x == 3;
  if (blind || !dial_tone_) {
    dial_timer_.start_after(loop::s_to_us(settings_.s[sreg::dial_tone_wait_s]));
  } else {
    dial_timer_.start_after(dial_tone_detect_us);
  }
}

// One timer drives the whole dialling: each phase does its work and starts the timer for the next.
// An expiry after the call was abandoned finds another mode and does nothing.
void HayesModem::dial_step() {
  if (mode_ != Mode::dialling) return;
  const int x = settings_.x_level;
  const bool blind = x == 0 || x == 1 || x == 3;
  switch (dial_phase_) {
    case DialPhase::tone: {
      if (!dial_tone_ && !blind) {
        apply({ModeEventKind::call_failed, Result{ResultKind::no_dialtone}});
        return;
      }
      if (dial_tone_ && !blind) print_result(Result{ResultKind::dialtone});
      dial_phase_ = DialPhase::digits;
      loop::micros time = digit_time_us(dial_, settings_.s[sreg::dtmf_ms]);
      // Each pause costs S8 seconds: with S8 at 2, two pauses add 4 s.
      time += loop::s_to_us(settings_.s[sreg::comma_pause_s]) * dial_.pauses;
      if (dial_.wait_for_tone) time += dial_tone_detect_us;
      dial_timer_.start_after(time);
      return;
    }
    case DialPhase::digits:
      dial_phase_ = DialPhase::waiting;
      // Blind dialling on a line without a tone sends no number; the attempt is left to run out on
      // the S7 wait.
      if (dial_tone_) line_.dial(dial_);
      if (dial_.stay_in_command) {
        apply({ModeEventKind::dial_done_stay, {}});
        return;
      }
      // S7 counts from the end of dialling, so a long pulse-dialled number does not use up the
      // wait.
      carrier_wait_timer_.start_after(loop::s_to_us(settings_.s[sreg::carrier_wait_s]));
      return;
    case DialPhase::waiting:
      return;
  }
}

void HayesModem::start_answer() {
  const bool refused = settings_.dtr_mode != 0 && !dtr_;
  if (refused) {
    print_result(Result{ResultKind::no_carrier});
    return;
  }
  if (mode_ != Mode::command && mode_ != Mode::dialled) return;
  if (mode_ == Mode::dialled) apply({ModeEventKind::hang_up_ordered, {}});
  apply({ModeEventKind::answer_ordered, {}});
  // Read after the hang-up above, whose end_call() clears the flag. With no call ringing, the
  // modem goes off hook all the same, but no handshake is timed and the S7 wait limits the
  // attempt.
  const bool was_ringing = incoming_;
  line_.off_hook(OffHook::answer, options_.dialect.max_line_rate);
  if (lines_.ri) {
    lines_.ri = false;
    trace_.record({loop_.now_us(), TraceWhat::ri, 0});
    lines_changed_.set();
  }
  // Left running, this timer would clear S1 and incoming_ during the handshake.
  ring_gap_timer_.cancel();
  carrier_wait_timer_.start_after(loop::s_to_us(settings_.s[sreg::carrier_wait_s]));
  if (was_ringing) handshake_timer_.start_after(options_.dialect.handshake_us);
}

// The one place where the mode changes. mode_ is set before the side effects, so end_call(), the
// printing and update_lines() already see the new mode.
void HayesModem::apply(const ModeEvent& event) {
  const Mode before = mode_;
  const ModeTransition t = next_mode(mode_, event, settings_.dtr_mode);
  mode_ = t.next;
  if (t.hang_up) end_call();
  // Restored before the result is printed, so the result is formatted with the profile's settings.
  if (t.reset_profile) settings_ = profile_;
  // Data mode starts with the CONNECT message: what the far side sent while
  // this modem was not online follows it.
  if (t.result) print_result(*t.result);
  if (mode_ == Mode::online && before != Mode::online) enter_online();
  update_lines();
}

// Runs after CONNECT has been queued, so the held bytes line up behind it in to_station_. The
// silence required before an escape starts counting here.
void HayesModem::enter_online() {
  escape_ = escape_start(loop_.now_us());
  while (!held_.empty()) {
    to_station_.push_back(held_.front());
    held_.pop_front();
  }
  pump_to_station();
  pump_to_line();
}

// Drops what still waits for the line and what was held from it, but leaves to_station_ alone, so
// bytes already on their way to the station still arrive, ahead of the final result. The DTR and
// ring gap timers do not belong to the call and keep running.
void HayesModem::end_call() {
  line_.on_hook();
  dial_timer_.cancel();
  carrier_wait_timer_.cancel();
  handshake_timer_.cancel();
  carrier_loss_timer_.cancel();
  escape_timer_.cancel();
  to_line_.clear();
  held_.clear();
  connect_rate_ = 0;
  carrier_ = false;
  incoming_ = false;
}

// Line side ------------------------------------------------------------------

void HayesModem::on_line_signal(LineSignal signal) {
  switch (signal) {
    case LineSignal::ring_on: {
      if (mode_ != Mode::command) return;
      incoming_ = true;
      if (!lines_.ri) {
        lines_.ri = true;
        trace_.record({loop_.now_us(), TraceWhat::ri, 1});
        lines_changed_.set();
      }
      std::uint8_t& rings = settings_.s[sreg::ring_count];
      // Stops at 255, as the register is one byte and would wrap to 0.
      if (rings < 255) ++rings;
      ring_gap_timer_.start_after(ring_gap_us);
      print_result(Result{ResultKind::ring});
      const int answer_on = settings_.s[sreg::answer_on_ring];
      const bool refused = settings_.dtr_mode != 0 && !dtr_;
      // S0 at 0 never answers; at 2 the second ring does, after its RING has been printed. rings
      // refers to the register itself, so it includes the present ring.
      if (answer_on > 0 && rings >= answer_on && !refused) start_answer();
      return;
    }
    case LineSignal::ring_off:
      if (lines_.ri) {
        lines_.ri = false;
        trace_.record({loop_.now_us(), TraceWhat::ri, 0});
        lines_changed_.set();
      }
      return;
    case LineSignal::caller_gone:
      incoming_ = false;
      if (lines_.ri) {
        lines_.ri = false;
        trace_.record({loop_.now_us(), TraceWhat::ri, 0});
        lines_changed_.set();
      }
      if (mode_ == Mode::handshake) apply({ModeEventKind::carrier_lost, {}});
      return;
    case LineSignal::far_ringing:
      if (mode_ != Mode::dialling) return;
      far_rang_ = true;
      print_result(Result{ResultKind::ringing});
      return;
    case LineSignal::far_busy:
      apply({ModeEventKind::call_failed, Result{ResultKind::busy}});
      return;
    case LineSignal::unobtainable:
      apply({ModeEventKind::call_failed, Result{ResultKind::no_carrier}});
      return;
    case LineSignal::far_answered:
      if (mode_ != Mode::dialling) return;
      apply({ModeEventKind::far_answered, {}});
      // Started after apply(), as the expiry completes the call only in handshake mode. The S7
      // wait from dialling goes on meanwhile and limits the handshake too.
      handshake_timer_.start_after(options_.dialect.handshake_us);
      return;
    case LineSignal::carrier_off:
      carrier_ = false;
      if (mode_ == Mode::handshake) {
        apply({ModeEventKind::carrier_lost, {}});
      } else if (has_call(mode_) && settings_.s[sreg::carrier_loss_tenths] != 255) {
        carrier_loss_timer_.start_after(s_tenths(sreg::carrier_loss_tenths));
      }
      return;
    case LineSignal::carrier_on:
      carrier_ = true;
      carrier_loss_timer_.cancel();
      return;
  }
}

void HayesModem::on_carrier_loss_due() {
  if (carrier_) return;
  apply({ModeEventKind::carrier_lost, {}});
}

void HayesModem::on_line_byte(const line::LineArrival& arrival) {
  if (mode_ == Mode::online) {
    // Online, the same limit and counter apply to bytes that pile up because the station holds RTS
    // low or its port is slower than the call.
    if (to_station_.size() >= options_.held_buffer_bytes) {
      ++counts_.held_overflow;
      return;
    }
    to_station(arrival.byte);
    return;
  }
  // In the remaining modes a byte from the line is dropped without being counted.
  if (mode_ == Mode::handshake || mode_ == Mode::online_command) {
    if (held_.size() >= options_.held_buffer_bytes) {
      ++counts_.held_overflow;
      return;
    }
    held_.push_back(arrival.byte);
  }
}

void HayesModem::on_line_writable() {
  pump_to_line();
  update_lines();
}

// Hands over bytes as long as the line is idle; on_line_writable() continues from there when the
// line can take more.
void HayesModem::pump_to_line() {
  if (!has_call(mode_)) return;
  while (!to_line_.empty() && line_.transmit_idle()) {
    const std::uint8_t byte = to_line_.front();
    to_line_.pop_front();
    line_.transmit(byte);
  }
}

// Works out DSR, DCD and CTS anew from the present state, so it may be called at any time. RI is
// carried over unchanged, as the ring signals and start_answer() set it themselves.
void HayesModem::update_lines() {
  line::ModemLines next = lines_;
  next.dsr = true;
  next.dcd = settings_.dcd_mode == 0 || has_call(mode_);
  // Online, what the port's transmit buffer holds goes to the line as well,
  // and counts.
  const std::size_t waiting = to_line_.size() + (mode_ == Mode::online ? port_held_bytes() : 0);
  const FlowMarks marks = flow_marks();
  if (settings_.flow_mode != 3) {
    flow_stopped_ = false;
  } else if (waiting >= marks.stop_bytes) {
    flow_stopped_ = true;
  } else if (waiting <= marks.resume_bytes) {
    // Between the marks CTS stays as it was. At 14400 bit/s with the default options it drops at
    // 180 waiting bytes, is still off at 120 and rises at 90.
    flow_stopped_ = false;
  }
  next.cts = !flow_stopped_;
  if (next == lines_) return;
  const loop::micros now = loop_.now_us();
  if (next.cts != lines_.cts) trace_.record({now, TraceWhat::cts, next.cts});
  if (next.dsr != lines_.dsr) trace_.record({now, TraceWhat::dsr, next.dsr});
  if (next.dcd != lines_.dcd) trace_.record({now, TraceWhat::dcd, next.dcd});
  if (next.ri != lines_.ri) trace_.record({now, TraceWhat::ri, next.ri});
  // Stored before the event is set, so whoever wakes reads the new lines.
  lines_ = next;
  lines_changed_.set();
}

static_assert(flow_marks(0, 125, 2048) == FlowMarks{1536, 512});
// 14400 * 125 / 10000 = 180 bytes, and half of that to resume.
static_assert(flow_marks(14400, 125, 2048) == FlowMarks{180, 90});
static_assert(flow_marks(9600, 125, 2048) == FlowMarks{120, 60});
// 2400 bit/s would give 30 bytes, which the minimum raises to 64, with 32 to resume.
static_assert(flow_marks(2400, 125, 2048) ==
              FlowMarks{flow_stop_min_bytes, flow_stop_min_bytes / 2});
// 11520 bytes are cut to three quarters of the buffer. CTS resumes at half of that, 768, whereas
// without a call it resumes at a quarter of the buffer, 512.
static_assert(flow_marks(115200, 1000, 2048) == FlowMarks{1536, 768});
static_assert(flow_marks(14400, 0, 2048) == flow_marks(0, 125, 2048));

}  // namespace qrv::modem
