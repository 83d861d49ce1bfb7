// The X presenter on a private Xvfb server: the window shows the surface,
// an Expose is answered from the surface, input arrives as messages, and a
// screenshot is kept as a PNG test artifact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/loop/real_loop.h"
#include "platform/winapi/png.h"
#include "platform/winapi/x11_presenter.h"
#include "tests/platform/winapi/fixture.h"
#include "tests/platform/winapi/x11_helpers.h"

namespace qrv::winapi::testing {
namespace {

constexpr const char* xvfb_path = "/usr/bin/Xvfb";

// An Xvfb of our own on a display number it picks itself; it reports the
// number on a pipe once it is ready for clients.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
      }
      execl(xvfb_path, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

int differences(const Surface& a, const Surface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

std::string artifact_path(const std::string& name) {
  const char* dir = std::getenv("QRV_TEST_ARTIFACTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name;
}

// A private Xvfb, and a Desktop on the real-time loop that shows on it.
class X11PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(xvfb_path, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    std::string error;
    auto presenter = X11Presenter::open(server.display().c_str(), &error);
    ASSERT_TRUE(presenter) << error;
    x = presenter.get();
    desktop.set_presenter(std::move(presenter));
  }

  Xvfb server;
  loop::RealLoop loop;
  Desktop desktop{loop};
  X11Presenter* x = nullptr;
};

TEST_F(X11PresenterTest, ShowsTheSurfaceRepaintsOnExposeAndTakesInput) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640) << "the display's size";
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);

  TestWindow::Log log;
  auto* window = new TestWindow(log);
  HWND hwnd = *window;
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  HDC dc = GetDC(hwnd);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 255));
  TextOut(dc, 0, 20, "QRV COMMUNICATION MANAGER  2.04V2", 33);
  TextOut(dc, 0, 64, "Modem reset.", 12);
  ReleaseDC(hwnd, dc);
  ASSERT_TRUE(x->wait_for_exposures(hwnd, 1, loop.now_us() + loop::s_to_us(20)));

  RECT place = hwnd->client_screen_rect();
  Surface shot = grab_screen(server.display(), place);
  EXPECT_TRUE(write_png(artifact_path("winapi_x11_window.png"), shot));
  const Surface& surface = hwnd->surface();
  EXPECT_EQ(differences(shot, surface), 0) << "the screen shows the surface exactly";
  EXPECT_GT(shot.count(shot.bounds(), RGB(0, 0, 255)), shot.width() * shot.height() * 8 / 10);
  EXPECT_GT(shot.count(RECT{0, 64, 120, 80}, RGB(255, 255, 255)), 30) << "white console text";

  // Another client clears part of the window: the presenter answers the
  // Expose from the surface, without a message to the program.
  int exposed = x->exposures(hwnd);
  int paints = log.paints;
  ASSERT_TRUE(clear_window_area(server.display(), x->x_window(hwnd), RECT{0, 0, 200, 100}));
  ASSERT_TRUE(x->wait_for_exposures(hwnd, exposed + 1, loop.now_us() + loop::s_to_us(20)));
  EXPECT_EQ(differences(grab_screen(server.display(), place), surface), 0);
  EXPECT_EQ(log.paints, paints);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));

  // A key press becomes input messages, unless input is off.
  auto send_key = [&] { ASSERT_TRUE(send_key_press(server.display(), x->x_window(hwnd), 'a')); };
  // The sender's connection closes with a round trip, and so does sync():
  // by then the server has handed the event to the presenter.
  EnableHardwareInput(FALSE);
  send_key();
  x->sync();
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "discarded while off";
  EnableHardwareInput(TRUE);
  send_key();
  x->sync();
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(msg.hwnd, hwnd);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, 'a');

  // A message box is modal: it waits for the user, here a Return key.
  unsigned long box_seen = 0;
  loop::Timer user(loop, [&] {
    box_seen = x->message_box_window();
    if (box_seen) send_key_press(server.display(), box_seen, '\r');
  });
  user.start_after(loop::ms_to_us(100));
  EXPECT_EQ(window->MessageBox("Communication Port not ready"), IDOK);
  EXPECT_NE(box_seen, 0u) << "the box was up while MessageBox waited";
  EXPECT_EQ(x->message_box_window(), 0u);

  window->DestroyWindow();
  EXPECT_TRUE(log.destroyed);
}

// Under a window manager a window shows only once the manager has mapped it,
// so what was drawn before is lost and the Expose that follows is what fills
// it. When the presenter's next request reads that Expose into Xlib's queue,
// the connection has nothing more to read: the presenter must still handle
// it, with only the loop running.
TEST_F(X11PresenterTest, UnderAWindowManagerTheWindowShowsItsSurfaceOnceMapped) {
  TestWindowManager manager(server.display());
  ASSERT_TRUE(manager.running());

  TestWindow::Log log;
  auto* window = new TestWindow(log);
  HWND hwnd = *window;
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);  // drawn before the manager maps the window: lost
  ASSERT_TRUE(manager.map_next(10000));
  // The Expose is on the connection now; a little drawing reads it into
  // Xlib's queue.
  HDC dc = GetDC(hwnd);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 255));
  TextOut(dc, 0, 64, "Modem reset.", 12);
  ReleaseDC(hwnd, dc);

  const loop::micros give_up_us = loop.now_us() + loop::s_to_us(5);
  while (x->exposures(hwnd) == 0 && loop.now_us() < give_up_us) {
    loop.sleep_for(loop::ms_to_us(20));
  }
  EXPECT_GE(x->exposures(hwnd), 1) << "the Expose waited in Xlib's queue";
  const Surface shot = grab_screen(server.display(), hwnd->client_screen_rect());
  EXPECT_TRUE(write_png(artifact_path("winapi_x11_managed_window.png"), shot));
  EXPECT_EQ(differences(shot, hwnd->surface()), 0) << "the screen shows the surface exactly";
  window->DestroyWindow();
}

// Window managers that read only WM_HINTS take the icon of a minimised window
// from its icon pixmap and mask there, and the initial state too.
TEST_F(X11PresenterTest, WmHintsCarryTheIconAndTheInitialState) {
  for (const bool minimised : {true, false}) {
    SCOPED_TRACE(minimised ? "minimised" : "normal");
    TestWindow::Log log;
    auto* window = new TestWindow(log);
    HWND hwnd = *window;
    ShowWindow(hwnd, minimised ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
    x->sync();
    const WmHints hints = read_wm_hints(server.display(), x->x_window(hwnd));
    ASSERT_TRUE(hints.present);
    EXPECT_TRUE(hints.has_state);
    EXPECT_EQ(hints.iconic, minimised);
    const Icon& icon = hwnd->icon();
    ASSERT_EQ(hints.icon.width(), Icon::size_px);
    ASSERT_EQ(hints.icon.height(), Icon::size_px);
    ASSERT_EQ(hints.icon_shown.size(), icon.argb.size());
    int shown = 0;
    for (int y = 0; y < Icon::size_px; ++y) {
      for (int px = 0; px < Icon::size_px; ++px) {
        const std::size_t i = static_cast<std::size_t>(y * Icon::size_px + px);
        const std::uint32_t argb = icon.argb[i];
        EXPECT_EQ(hints.icon_shown[i], (argb >> 24) >= 0x80) << px << "," << y;
        if (!hints.icon_shown[i]) continue;
        ++shown;
        EXPECT_EQ(hints.icon.pixel(px, y),
                  RGB(static_cast<BYTE>(argb >> 16), static_cast<BYTE>(argb >> 8),
                      static_cast<BYTE>(argb)))
            << px << "," << y;
      }
    }
    EXPECT_GT(shown, 0) << "the icon has pixels to show";
    window->DestroyWindow();
  }
}

}  // namespace
}  // namespace qrv::winapi::testing
