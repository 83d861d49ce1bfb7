/*
 * Simulates a telephone exchange inside one event loop, where lines registered by number call each
 * other or a scripted far end. A dial goes to place_call(), which creates a Call; ring() drives
 * its cadence until connect() joins the sides with one LineModel per direction, and hang_up()
 * takes them apart. The state_ and call_ of each Subscriber record where its line stands, and the
 * exchange updates them on both sides. Line signals are queued by signal() and delivered from a
 * timer, outside the modem's own calls. Ended calls are set aside by release() and freed later.
 */
#include "platform/modem/virtual_exchange.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace qrv::modem {

// One numbered line: a modem's or, with scripted_ set, an automatic far end that has no listener.
// call_ is only borrowed; the exchange owns the Call and clears the pointer before freeing it.
class VirtualExchange::Subscriber final : public PhoneLine {
 public:
  enum class State {
    on_hook,
    dial_tone,  // off hook, nothing dialled yet
    silent,     // off hook without a dial tone
    calling,    // dialled: ringing at the far end, busy, or nowhere
    ringing,    // a call for this line rings
    connected,
    dead,  // off hook after the far end hung up
  };

  Subscriber(VirtualExchange& exchange, std::string number, NumberBehaviour behaviour)
      : exchange_(exchange),
        number_(std::move(number)),
        behaviour_(behaviour),
        signal_timer_(exchange.loop_, [this] { flush_signals(); }) {}

  // PhoneLine.
  void set_listener(PhoneLineListener* listener) override { listener_ = listener; }
  // An answer joins the waiting call. For a dial the ringing call is refused first, which puts the
  // line back on hook so that the code below can give a dial tone. A line that is already calling,
  // connected or dead gets false.
  bool off_hook(OffHook purpose, std::uint32_t max_line_rate) override {
    max_rate_ = max_line_rate;
    if (state_ == State::ringing && call_ != nullptr) {
      if (purpose == OffHook::answer) {
        exchange_.connect(*call_);
        return true;
      }
      exchange_.refuse_as_busy(*call_);
    }
    if (state_ == State::on_hook) {
      // A silent line is off hook, but dial() does nothing on it.
      state_ = behaviour_.dial_tone ? State::dial_tone : State::silent;
    }
    return state_ == State::dial_tone;
  }
  void dial(const DialRequest& request) override {
    if (state_ != State::dial_tone) return;
    exchange_.place_call(*this, request);
  }
  void on_hook() override { exchange_.hang_up(*this); }
  std::uint32_t line_rate() const override;
  bool transmit_idle() const override;
  void transmit(std::uint8_t byte) override;
  std::string describe() const override { return "exchange line " + number_; }

  // The stable sort keeps signals with equal times in the order they were raised, so ring_off
  // stays ahead of caller_gone, while a delayed far_busy does not hold up a signal due sooner.
  void signal(LineSignal signal, loop::micros delay_us = 0) {
    pending_.push_back({exchange_.loop_.now_us() + delay_us, signal});
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.at_us < b.at_us; });
    signal_timer_.start_at(pending_.front().at_us);
  }
  // Hanging up calls this so that a ring or busy tone of the old call is not heard in the next
  // one.
  void drop_signals() {
    pending_.clear();
    signal_timer_.cancel();
  }

  // Bytes still under way when the line leaves the connected state are discarded here.
  void arrive(const line::LineArrival& arrival) {
    if (state_ != State::connected) return;
    if (scripted_) {
      received_ += static_cast<char>(arrival.byte);
    } else if (listener_ != nullptr) {
      listener_->on_line_byte(arrival);
    }
  }
  void wire_idle() {
    if (scripted_) {
      feed_script();
    } else if (listener_ != nullptr) {
      listener_->on_line_writable();
    }
  }
  void feed_script();

  VirtualExchange& exchange_;
  std::string number_;
  NumberBehaviour behaviour_;
  bool scripted_ = false;
  ScriptedAnswer script_;
  std::string received_;
  std::deque<std::uint8_t> script_out_;
  PhoneLineListener* listener_ = nullptr;
  State state_ = State::on_hook;
  // Null without a call. In State::dead it stays set until this side hangs up too, which is how
  // hang_up() knows when the Call can be released.
  Call* call_ = nullptr;
  std::uint32_t max_rate_ = 0;

 private:
  struct Pending {
    loop::micros at_us;
    LineSignal signal;
  };
  void flush_signals() {
    const loop::micros now = exchange_.loop_.now_us();
    while (!pending_.empty() && pending_.front().at_us <= now) {
      const LineSignal signal = pending_.front().signal;
      // Removed before the listener is told, since the listener may hang up and so clear pending_.
      pending_.erase(pending_.begin());
      if (listener_ != nullptr) listener_->on_line_signal(signal);
    }
    if (!pending_.empty()) signal_timer_.start_at(pending_.front().at_us);
  }
  std::vector<Pending> pending_;
  loop::Timer signal_timer_;
};

// The two parties and, once connect() has run, the two wires between them; before that wire_from()
// returns null. A Call is held in calls_ until release() moves it to released_.
struct VirtualExchange::Call {
  Call(VirtualExchange& exchange, Subscriber& from, Subscriber& to)
      : caller(&from),
        callee(&to),
        ring_timer(exchange.loop_, [this, &exchange] { exchange.ring(*this); }) {}
  Subscriber* caller;
  Subscriber* callee;
  bool reaches_callee = true;  // false while the number rings without reaching the line
  bool connected = false;
  bool ring_on = false;
  int rings = 0;
  std::uint32_t rate = 0;
  loop::Timer ring_timer;
  std::unique_ptr<line::LineModel> from_caller;
  std::unique_ptr<line::LineModel> from_callee;

  Subscriber* other(const Subscriber* s) const { return s == caller ? callee : caller; }
  line::LineModel* wire_from(const Subscriber* s) const {
    return s == caller ? from_caller.get() : from_callee.get();
  }
};

std::uint32_t VirtualExchange::Subscriber::line_rate() const {
  return call_ != nullptr && call_->connected ? call_->rate : 0;
}

// True when there is no connected call, so a modem does not wait for a wire that is not there;
// transmit() drops such bytes.
bool VirtualExchange::Subscriber::transmit_idle() const {
  if (call_ == nullptr || !call_->connected) return true;
  const line::LineModel* wire = call_->wire_from(this);
  return wire == nullptr || wire->idle();
}

void VirtualExchange::Subscriber::transmit(std::uint8_t byte) {
  if (state_ != State::connected || call_ == nullptr || !call_->connected) return;
  if (line::LineModel* wire = call_->wire_from(this)) wire->put(byte);
}

// Puts one byte on the wire. When the wire falls idle again wire_idle() comes back here for the
// next, so the script runs at the call's rate.
void VirtualExchange::Subscriber::feed_script() {
  if (state_ != State::connected || call_ == nullptr || !call_->connected) return;
  line::LineModel* wire = call_->wire_from(this);
  if (wire != nullptr && wire->idle() && !script_out_.empty()) {
    const std::uint8_t byte = script_out_.front();
    script_out_.pop_front();
    wire->put(byte);
  }
}

VirtualExchange::VirtualExchange(loop::Loop& loop, loop::Rng rng, VirtualExchangeOptions options)
    : loop_(loop), rng_(rng), options_(options) {}

VirtualExchange::~VirtualExchange() {
  // Calls are deleted while lines_ still exists, because their wires and timers refer to
  // subscribers. release() moves a Call from one list to the other, so none is deleted twice.
  for (auto& [number, subscriber] : lines_) {
    subscriber->drop_signals();
    subscriber->call_ = nullptr;
  }
  for (Call* call : calls_) delete call;
  for (Call* call : released_) delete call;
}

PhoneLine& VirtualExchange::add_line(const std::string& number, NumberBehaviour behaviour) {
  // The number must be new: emplace() keeps an existing entry, and ref would then refer to a
  // subscriber that is gone.
  assert(lines_.find(number) == lines_.end());
  auto subscriber = std::make_unique<Subscriber>(*this, number, behaviour);
  Subscriber& ref = *subscriber;
  lines_.emplace(number, std::move(subscriber));
  return ref;
}

void VirtualExchange::add_scripted(const std::string& number, ScriptedAnswer script,
                                   NumberBehaviour behaviour) {
  auto subscriber = std::make_unique<Subscriber>(*this, number, behaviour);
  subscriber->scripted_ = true;
  subscriber->script_ = script;
  // No off_hook() sets the rate of a scripted line, so connect() finds it here.
  subscriber->max_rate_ = script.rate;
  lines_.emplace(number, std::move(subscriber));
}

void VirtualExchange::set_behaviour(const std::string& number, NumberBehaviour behaviour) {
  // A connected call keeps its rate, latency and faults, since connect() reads them once.
  if (Subscriber* s = find(number)) s->behaviour_ = behaviour;
}

VirtualExchange::Subscriber* VirtualExchange::find(std::string_view number) {
  const auto it = lines_.find(number);
  return it == lines_.end() ? nullptr : it->second.get();
}

std::string& VirtualExchange::scripted_received(const std::string& number) {
  Subscriber* s = find(number);
  assert(s != nullptr);
  return s->received_;
}

// Bytes given before a call stay queued, and connect() starts sending them.
void VirtualExchange::scripted_send(const std::string& number, std::string_view bytes) {
  Subscriber* s = find(number);
  if (s == nullptr) return;
  s->script_out_.insert(s->script_out_.end(), bytes.begin(), bytes.end());
  s->feed_script();
}

void VirtualExchange::scripted_hang_up(const std::string& number) {
  if (Subscriber* s = find(number)) hang_up(*s);
}

line::LineModel* VirtualExchange::wire_from(const std::string& number) {
  Subscriber* s = find(number);
  if (s == nullptr || s->call_ == nullptr || !s->call_->connected) return nullptr;
  return s->call_->wire_from(s);
}

int VirtualExchange::calls_to(const std::string& number) const {
  const auto it = calls_to_.find(number);
  return it == calls_to_.end() ? 0 : it->second;
}

// Only a free line gets a Call. An unknown or busy number leads to a delayed signal, and the
// caller stays in the calling state until it hangs up.
void VirtualExchange::place_call(Subscriber& caller, const DialRequest& request) {
  caller.state_ = Subscriber::State::calling;
  // Counts attempts, so dials that meet a busy or unknown number are included.
  ++calls_to_[request.number];
  Subscriber* callee = find(request.number);
  if (callee == nullptr) {
    caller.signal(LineSignal::unobtainable, options_.busy_detect_us);
    return;
  }
  // A line that dials its own number hears busy, and so does a call to a line that is already
  // ringing.
  if (callee == &caller || callee->behaviour_.answer == NumberBehaviour::Answer::busy ||
      callee->state_ != Subscriber::State::on_hook) {
    caller.signal(LineSignal::far_busy, busy_heard_after_us());
    return;
  }
  Call* call = new Call(*this, caller, *callee);
  calls_.push_back(call);
  caller.call_ = call;
  // With no_answer the caller hears ringing while the callee's line is left untouched: its bell
  // stays quiet and it can still dial.
  call->reaches_callee = callee->behaviour_.answer != NumberBehaviour::Answer::no_answer;
  if (call->reaches_callee) {
    callee->state_ = Subscriber::State::ringing;
    callee->call_ = call;
  }
  call->ring_timer.start_after(options_.first_ring_after_us);
}

void VirtualExchange::ring(Call& call) {
  if (call.connected) return;
  if (!call.ring_on) {
    call.ring_on = true;
    ++call.rings;
    if (call.reaches_callee) call.callee->signal(LineSignal::ring_on);
    call.caller->signal(LineSignal::far_ringing);
    call.ring_timer.start_after(options_.ring_on_us);
    // With answer_after_rings at 2, the first ring passes and the script answers as the second
    // begins. connect() cancels the timer just started.
    if (call.reaches_callee && call.callee->scripted_ &&
        call.rings >= call.callee->script_.answer_after_rings) {
      connect(call);
    }
    return;
  }
  call.ring_on = false;
  if (call.reaches_callee) call.callee->signal(LineSignal::ring_off);
  call.ring_timer.start_after(options_.ring_off_us);
}

// Leaves the callee on hook, so that its off_hook() can go on to a dial tone. The caller stays in
// the calling state without a call_, so its later hang-up has nothing to release.
void VirtualExchange::refuse_as_busy(Call& call) {
  call.ring_timer.cancel();
  Subscriber& callee = *call.callee;
  if (call.ring_on) callee.signal(LineSignal::ring_off);
  callee.signal(LineSignal::caller_gone);
  callee.state_ = Subscriber::State::on_hook;
  callee.call_ = nullptr;
  call.caller->call_ = nullptr;
  call.caller->signal(LineSignal::far_busy, busy_heard_after_us());
  release(call);
}

// With a detection time of 1,000,000 us and a draw of 200,000 the tone is heard after 1,200,000
// us. A cadence of 0 skips the draw, and the delay is then fixed.
loop::micros VirtualExchange::busy_heard_after_us() {
  const loop::micros cadence_us = options_.busy_cadence_us;
  return options_.busy_detect_us +
         (cadence_us > 0 ? loop::micros(rng_.below(std::uint64_t(cadence_us))) : 0);
}

void VirtualExchange::connect(Call& call) {
  call.ring_timer.cancel();
  if (call.ring_on) call.callee->signal(LineSignal::ring_off);
  call.ring_on = false;
  call.connected = true;
  // The lowest limit wins, and a behaviour limit of 0 means none: modems offering 14400 and 9600
  // with one line limited to 2400 connect at 2400.
  std::uint32_t rate = std::min(call.caller->max_rate_, call.callee->max_rate_);
  for (const Subscriber* s : {call.caller, call.callee}) {
    if (s->behaviour_.max_rate != 0) rate = std::min(rate, s->behaviour_.max_rate);
  }
  // A modem that offers 0 would leave the wires without a rate, so 300 is used instead.
  call.rate = rate == 0 ? 300 : rate;
  auto make_wire = [&](Subscriber* from, Subscriber* to) {
    line::LineModelOptions options;
    options.bits_per_second = call.rate;
    // Latency and faults come from the sending side, so the two directions of a call can differ.
    options.latency_us = from->behaviour_.latency_us;
    options.faults = from->behaviour_.faults;
    // The callbacks hold plain Subscriber pointers, which stay valid because the subscribers
    // outlive the wires.
    auto wire = std::make_unique<line::LineModel>(
        loop_, options, rng_.fork(), [to](const line::LineArrival& a) { to->arrive(a); });
    wire->set_idle_listener([from] { from->wire_idle(); });
    wire->set_carrier_listener(
        [to](bool on) { to->signal(on ? LineSignal::carrier_on : LineSignal::carrier_off); });
    return wire;
  };
  call.from_caller = make_wire(call.caller, call.callee);
  call.from_callee = make_wire(call.callee, call.caller);
  call.caller->state_ = Subscriber::State::connected;
  call.callee->state_ = Subscriber::State::connected;
  // Only the caller needs a signal: an answering modem learns it from off_hook() returning true.
  call.caller->signal(LineSignal::far_answered);
  if (call.callee->scripted_) call.callee->feed_script();
}

// The first side to leave a connected call cuts its carrier, and a modem at the other end goes
// dead with call_ still set. Its own hang-up then releases the Call; a scripted far end lets go at
// once.
void VirtualExchange::hang_up(Subscriber& who) {
  Call* call = who.call_;
  using State = Subscriber::State;
  if (who.state_ == State::ringing) return;  // on hook already; the bell goes on
  who.state_ = State::on_hook;
  who.call_ = nullptr;
  who.drop_signals();
  if (call == nullptr) return;
  Subscriber* other = call->other(&who);
  if (!call->connected) {
    // The caller gave up while the far end rang.
    call->ring_timer.cancel();
    // In a no_answer call the callee never joined and may be busy with a call of its own, which
    // must not be disturbed.
    if (call->reaches_callee && other->call_ == call) {
      if (call->ring_on) other->signal(LineSignal::ring_off);
      other->signal(LineSignal::caller_gone);
      other->state_ = State::on_hook;
      other->call_ = nullptr;
    }
    release(*call);
    return;
  }
  // The sender's carrier goes; the far side hears it and hangs up in turn.
  if (line::LineModel* wire = call->wire_from(&who)) wire->cut_carrier();
  if (other->call_ == call) {
    other->state_ = other->scripted_ ? State::on_hook : State::dead;
    if (other->scripted_) other->call_ = nullptr;
  }
  // Holds once the other side has let go of this call, even if it is in a new one by now.
  if (other->call_ != call) release(*call);
}

void VirtualExchange::release(Call& call) {
  // The call may be released from inside one of its own wires' callbacks, so
  // it is freed later, outside them.
  call.ring_timer.cancel();
  const auto it = std::find(calls_.begin(), calls_.end(), &call);
  // Already released; queuing it again would delete it twice.
  if (it == calls_.end()) return;
  calls_.erase(it);
  released_.push_back(&call);
  reaper_.start_after(0);
}

// Must not run from a wire's callback, as deleting the Call destroys its wires.
void VirtualExchange::reap() {
  for (Call* call : released_) delete call;
  released_.clear();
}

}  // namespace qrv::modem
