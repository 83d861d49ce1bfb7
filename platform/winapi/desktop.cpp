/*
 * Keeps the state of one simulated Windows system and turns it into a single stream of messages.
 * Input, posted messages, the quit request, invalid windows and due timers all meet in
 * next_message(), which looks at them in a fixed order and sleeps on message_ready_ when none has
 * anything to offer. Code that makes a message available must therefore also set that event, or a
 * sleeping program will not notice. Visible effects go out through the presenter, and a
 * process-wide list of Desktops lets the free functions find the one they act on.
 */
#include "platform/winapi/desktop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/winapi/comm_port.h"
#include "platform/winapi/presenter.h"
#include "platform/winapi/window.h"

namespace qrv::winapi {

namespace {

std::vector<Desktop*>& all_desktops() {
  static std::vector<Desktop*> desktops;
  return desktops;
}

// The border test comes first, then the caption, then the frame, so each pixel takes the first
// colour that fits: (2, 5) is black, (10, 5) blue, (3, 20) grey and (10, 20) white. The two
// outermost pixels on every side are not written and stay transparent.
Icon make_default_icon() {
  // A little window: grey frame, blue caption, white client, drawn in the
  // colours of the 16-colour palette.
  Icon icon;
  const std::uint32_t grey = 0xFF808080, blue = 0xFF000080, white = 0xFFFFFFFF, black = 0xFF000000;
  for (int y = 2; y < 30; ++y) {
    for (int x = 2; x < 30; ++x) {
      std::uint32_t c = white;
      if (x == 2 || y == 2 || x == 29 || y == 29) {
        c = black;
      } else if (y < 8) {
        c = blue;
      } else if (x < 4 || x > 27 || y > 27) {
        c = grey;
      }
      icon.argb[static_cast<std::size_t>(y) * Icon::size_px + x] = c;
    }
  }
  return icon;
}

}  // namespace

const Icon& default_application_icon() {
  static const Icon icon = make_default_icon();
  return icon;
}

// One timer of one window. Entries are held by pointer because the timer callback keeps the
// entry's address, which must not move when timers_ grows.
struct Desktop::TimerEntry {
  HWND hwnd = nullptr;
  UINT id = 0;
  loop::micros period_us = 0;
  TIMERPROC proc = nullptr;
  bool pending = false;
  std::unique_ptr<loop::Timer> timer;
};

Desktop::Desktop(loop::Loop& loop, Options options)
    : loop_(loop),
      options_(options),
      fiber_(&loop::Fiber::current()),
      comm_ports_(std::make_unique<CommPorts>(loop)),
      message_ready_(loop, "winapi message queue") {
  // The Desktop is listed before the presenter is attached, so code run by attach() can already
  // find it through current().
  all_desktops().push_back(this);
  set_presenter(std::make_unique<HeadlessPresenter>());
}

Desktop::~Desktop() {
  // Windows that the program never destroyed go with the Desktop, without
  // messages (the program is over).
  while (!windows_.empty()) {
    HWND w = windows_.back();
    // The window leaves the list before the presenter hears of it, so windows() no longer shows it
    // during that call.
    windows_.pop_back();
    presenter_->window_destroyed(w);
    delete w;
  }
  timers_.clear();
  presenter_.reset();
  // Unlisting comes last: whatever the steps above run can still find this Desktop.
  auto& all = all_desktops();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// A sole Desktop is returned without comparing fibers. With several, exactly one must belong to
// the running fiber; none or two on the same fiber give null, which current() turns into an abort.
Desktop* Desktop::find_current() {
  auto& all = all_desktops();
  if (all.size() == 1) return all.front();
  const loop::Fiber* fiber = &loop::Fiber::current();
  Desktop* found = nullptr;
  for (Desktop* d : all) {
    if (d->fiber_ != fiber) continue;
    if (found) return nullptr;
    found = d;
  }
  return found;
}

Desktop& Desktop::current() {
  Desktop* d = find_current();
  if (!d) {
    std::fprintf(stderr,
                 "winapi: no Desktop for the running code (%zu exist; each machine needs its "
                 "own, created on its fiber)\n",
                 all_desktops().size());
    std::abort();
  }
  return *d;
}

void Desktop::bind_to_current_fiber() {
  fiber_ = &loop::Fiber::current();
}

void Desktop::set_presenter(std::unique_ptr<Presenter> presenter) {
  // The assignment destroys the previous presenter before the new one is attached, and presenter()
  // already returns the new one inside attach().
  presenter_ = std::move(presenter);
  presenter_->attach(*this);
}

void Desktop::set_icon_resource(int id, Icon icon) {
  for (auto& [key, value] : icons_) {
    if (key == id) {
      value = std::move(icon);
      return;
    }
  }
  icons_.emplace_back(id, std::move(icon));
}

// The pointer leads into icons_, so it holds only until set_icon_resource() adds another id.
// Replacing an existing id keeps the address but changes the picture.
const Icon* Desktop::icon_resource(int id) const {
  for (const auto& [key, value] : icons_) {
    if (key == id) return &value;
  }
  return nullptr;
}

// The handle is first compared with this Desktop's own list, so a window of another Desktop is
// refused, and so is null.
bool Desktop::is_window(HWND hwnd) const {
  return hwnd && std::find(windows_.begin(), windows_.end(), hwnd) != windows_.end() &&
         IsLiveWindow(hwnd);
}

bool Desktop::deliver_input(const MSG& msg) {
  if (!input_enabled_ || !is_window(msg.hwnd)) return false;
  post(msg);
  return true;
}

void Desktop::activate_other_application() {
  HWND previous = active_;
  // Cleared before the call, so a presenter that asks for the active window gets null. No notice
  // goes out when nothing was active.
  active_ = nullptr;
  if (previous) presenter_->window_activated(nullptr);
}

void Desktop::write_console_stream(std::string_view text) {
  presenter_->console_text(text);
}

void Desktop::post(const MSG& msg) {
  MSG m = msg;
  // This Desktop's own tick count, so that a message can be posted to a
  // Desktop from outside its machine (a test, a signal watch) while other
  // Desktops exist.
  m.time = options_.tick_count_at_start_ms + static_cast<DWORD>(loop_.now_us() / 1000);
  posted_.push_back(m);
  message_ready_.set();
}

// Quit is a flag, not a queue entry: messages posted later still come out before it, and a second
// call only replaces the exit code.
void Desktop::post_quit(int exit_code) {
  quit_posted_ = true;
  quit_code_ = exit_code;
  message_ready_.set();
}

bool Desktop::next_message(MSG& msg, bool wait, bool remove) {
  for (;;) {
    if (!posted_.empty()) {
      msg = posted_.front();
      if (remove) posted_.pop_front();
      return true;
    }
    if (quit_posted_) {
      msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quit_code_), 0, GetTickCount()};
      if (remove) quit_posted_ = false;
      return true;
    }
    // Paint messages are made on the spot from the window's state, so `remove` has no effect on
    // them: the same window is reported again until it no longer needs painting. Timers wait as
    // long as any window does.
    for (HWND w : windows_) {
      if (w->needs_paint()) {
        msg = MSG{w, WM_PAINT, 0, 0, GetTickCount()};
        return true;
      }
    }
    for (auto& t : timers_) {
      if (t->pending) {
        msg = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), GetTickCount()};
        if (remove) {
          // The next period counts from the moment the program took this
          // tick, so a program that was busy gets one message, not a burst.
          t->pending = false;
          // With a period of 100 ms, a first tick due at 100 but taken at 350 makes the next one
          // due at 450.
          t->timer->start_after(t->period_us);
        }
        return true;
      }
    }
    if (!wait) return false;
    // Clearing follows a scan that found nothing. Without it, a signal left from a message already
    // taken would end the next wait at once.
    message_ready_.clear();
    loop_.wait(loop::forever, &message_ready_);
  }
}

UINT Desktop::set_timer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc) {
  if (!is_window(hwnd)) return 0;
  loop::micros period_us = loop::ms_to_us(elapse_ms > 0 ? elapse_ms : 1);
  TimerEntry* entry = nullptr;
  // Setting a timer again with the same window and id reuses its entry, so it works even when the
  // limit is reached. With the default of 16, only a seventeenth distinct timer is refused with 0.
  for (auto& t : timers_) {
    if (t->hwnd == hwnd && t->id == id) entry = t.get();
  }
  if (!entry) {
    if (running_timers() >= options_.timers_available) return 0;
    timers_.push_back(std::make_unique<TimerEntry>());
    entry = timers_.back().get();
    entry->hwnd = hwnd;
    entry->id = id;
    entry->timer = std::make_unique<loop::Timer>(loop_, [this, entry] {
      // A due timer only raises its flag and waits for the program to take
      // its message (which starts the next period): a timer stays one
      // message however long the program is busy.
      entry->pending = true;
      message_ready_.set();
    });
  }
  entry->period_us = period_us;
  entry->proc = proc;
  // A tick that was due under the old setting but not yet taken is dropped.
  entry->pending = false;
  entry->timer->start_after(period_us);
  return id != 0 ? id : 1;
}

// A due tick disappears with its entry, because WM_TIMER is only built from the entry when the
// program fetches it.
BOOL Desktop::kill_timer(HWND hwnd, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if ((*it)->hwnd == hwnd && (*it)->id == id) {
      timers_.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

void Desktop::kill_window_timers(HWND hwnd) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [hwnd](const auto& t) { return t->hwnd == hwnd; }),
                timers_.end());
}

void Desktop::add_window(HWND hwnd) {
  windows_.push_back(hwnd);
}

// Forgets the window without deleting it. Its queued messages go too, so next_message() cannot
// hand out a dead handle from the queue. Its timers stay until kill_window_timers() is called.
void Desktop::remove_window(HWND hwnd) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), hwnd), windows_.end());
  posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                               [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                posted_.end());
  if (active_ == hwnd) active_ = nullptr;
}

void Desktop::set_active(HWND hwnd) {
  if (active_ == hwnd) return;
  active_ = hwnd;
  presenter_->window_activated(hwnd);
}

BOOL Desktop::enable_input(BOOL on) {
  BOOL previous = input_enabled_ ? TRUE : FALSE;
  input_enabled_ = on != FALSE;
  return previous;
}

int Desktop::message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // The presenter gets the strings of this local record, which stay valid even if another box is
  // added to message_boxes_ meanwhile. A null text becomes empty and a null caption "Error".
  MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", type};
  message_boxes_.push_back(record);
  // The program's input stays off while its box is up, whatever it was.
  bool input_was = input_enabled_;
  int answer = presenter_->message_box(owner, record.text, record.caption, type);
  input_enabled_ = input_was;
  return answer;
}

loop::Loop& GetLoop() {
  return Desktop::current().loop();
}

// The duration becomes an absolute deadline on the loop's clock.
BOOL WaitMilliseconds(DWORD duration_ms, const loop::Event* event) {
  loop::Loop& loop = GetLoop();
  return loop.wait(loop.now_us() + loop::ms_to_us(duration_ms), event) ? TRUE : FALSE;
}

}  // namespace qrv::winapi
