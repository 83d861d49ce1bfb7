// Windows, the message loop and timers, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/winapi/fixture.h"

namespace qrv::winapi::testing {
namespace {

constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF blue = RGB(0, 0, 255);

// Builds its window inside InitInstance, so creation happens once AfxWinMain is running. The log
// is held by reference and must outlive both the app and the window, because the window's
// destructor still writes to it.
class TestApp : public CWinApp {
 public:
  explicit TestApp(TestWindow::Log& log) : log_(log) {}
  BOOL InitInstance() override {
    auto* w = new TestWindow(log_);
    m_pMainWnd = w;
    // Runs after WM_CREATE but before the window is shown. A message posted here waits for the
    // message loop, while the first paint is sent directly by UpdateWindow below and so comes
    // first.
    if (configure) configure(*w);
    m_pMainWnd->ShowWindow(m_nCmdShow);
    m_pMainWnd->UpdateWindow();
    return TRUE;
  }
  std::function<void(TestWindow&)> configure;

 private:
  TestWindow::Log& log_;
};

int count(const std::vector<UINT>& v, UINT m) {
  return static_cast<int>(std::count(v.begin(), v.end(), m));
}

TEST_F(DesktopTest, WindowGeometryFollowsTheScreenAndTheFrame) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
  TestWindow::Log log;
  auto* w = new TestWindow(log, RECT{106, 96, 530, 384});
  RECT r;
  GetWindowRect(*w, &r);
  EXPECT_EQ(r, (RECT{106, 96, 530, 384}));
  GetClientRect(*w, &r);
  // A sizing frame of 4 pixels and a caption of 19 more.
  EXPECT_EQ(r, (RECT{0, 0, 424 - 8, 288 - 8 - 19}));
  // The client origin is the window corner plus frame and caption: 106 + 4 = 110 and 96 + 4 + 19 =
  // 119. The far edges lose only the frame: 530 - 4 = 526 and 384 - 4 = 380.
  EXPECT_EQ(w->m_hWnd->client_screen_rect(), (RECT{110, 119, 526, 380}));
  EXPECT_EQ(w->m_hWnd->class_name(), "AfxFrameWnd");
  EXPECT_EQ(w->m_hWnd->title(), "Test");
  EXPECT_EQ(log.messages, std::vector<UINT>{WM_CREATE});
  EXPECT_FALSE(IsWindowVisible(*w)) << "shown only by ShowWindow";
  w->DestroyWindow();
  EXPECT_TRUE(log.destroyed) << "a frame window deletes itself with its window";
}

TEST_F(DesktopTest, FailedCreationMakesNoWindowAndKeepsTheObject) {
  TestWindow::Log log;
  // The -1 is what OnCreate returns, which makes the creation fail. No window exists to delete the
  // object later, so the test has to delete it itself.
  auto* w = new TestWindow(log, RECT{0, 0, 100, 100}, -1);
  EXPECT_EQ(w->m_hWnd, nullptr);
  EXPECT_TRUE(desktop.windows().empty());
  EXPECT_FALSE(log.destroyed);
  delete w;
  EXPECT_TRUE(log.destroyed);
}

TEST_F(DesktopTest, ShowMinimiseRestoreAndActivation) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  // The handle is copied because DestroyWindow deletes the object behind w, and the handle is
  // still queried after that.
  HWND h = *w;
  ShowWindow(h, SW_SHOWMINIMIZED);
  UpdateWindow(h);
  EXPECT_TRUE(IsIconic(h));
  EXPECT_EQ(log.paints, 0) << "an icon has no client area to paint";
  EXPECT_EQ(GetActiveWindow(), h);

  EXPECT_TRUE(OpenIcon(h));
  EXPECT_FALSE(IsIconic(h));
  EXPECT_FALSE(IsRectEmpty(h->update_rect())) << "restoring invalidates the whole client area";
  SendMessage(h, WM_PAINT, 0, 0);
  EXPECT_EQ(log.paints, 1) << "painted at once by SendMessage";
  EXPECT_TRUE(IsRectEmpty(h->update_rect()));
  EXPECT_EQ(h->surface().pixel(100, 100), blue);

  CloseWindow(h);
  EXPECT_TRUE(IsIconic(h));
  EXPECT_TRUE(IsWindow(h)) << "CloseWindow only minimises";

  desktop.activate_other_application();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  // The return value is the previously active window, which is null here because another
  // application had the activation.
  EXPECT_EQ(SetActiveWindow(h), nullptr);
  EXPECT_EQ(GetActiveWindow(), h);
  w->DestroyWindow();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(DesktopTest, RepaintWipesWhatWasDrawn) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  w->ShowWindow(SW_SHOWNORMAL);
  w->UpdateWindow();
  Surface& s = w->m_hWnd->surface();
  RECT client = s.bounds();
  // The white pixels of the painted frame alone. Text adds to this number, and a full repaint has
  // to bring it back exactly.
  int frame_white = s.count(client, white);

  HDC dc = GetDC(*w);
  SetTextColor(dc, white);
  SetBkColor(dc, blue);
  TextOut(dc, 0, 64, "Modem reset.", 12);
  ReleaseDC(*w, dc);
  EXPECT_GT(s.count(client, white), frame_white);

  InvalidateRect(*w, nullptr, TRUE);
  SendMessage(*w, WM_PAINT, 0, 0);
  EXPECT_EQ(s.count(client, white), frame_white) << "only the paint handler's drawing is left";
  // The area is inset by one pixel on each side to leave out the white pen outline.
  EXPECT_EQ(count_other(s, RECT{1, 1, client.right - 1, client.bottom - 1}, blue), 0);
  w->DestroyWindow();
}

TEST_F(DesktopTest, ScrollWindowMovesTheLinesUpAndInvalidatesTheStrip) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  w->ShowWindow(SW_SHOWNORMAL);
  w->UpdateWindow();
  Surface& s = w->m_hWnd->surface();
  HDC dc = GetDC(*w);
  SetTextColor(dc, white);
  SetBkColor(dc, blue);
  // Text is 16 pixels high, so the line covers rows 224 to 239. After scrolling by -16 it lies in
  // rows 208 to 223, the range compared below.
  TextOut(dc, 0, 224, "Line eleven", 11);
  ReleaseDC(*w, dc);
  // A real copy is needed here: s refers to the live surface, which the scroll changes.
  Surface before = s;

  ScrollWindow(*w, 0, -16, nullptr, nullptr);
  for (int y = 208; y < 224; ++y) {
    for (int x = 1; x < 120; ++x)
      ASSERT_EQ(s.pixel(x, y), before.pixel(x, y + 16)) << x << "," << y;
  }
  // The client is 288 - 27 = 261 pixels high, so the invalid strip is rows 245 to 260.
  EXPECT_EQ(w->m_hWnd->update_rect(), (RECT{0, s.height() - 16, s.width(), s.height()}));
  // Until it is repainted, the uncovered strip shows what was there.
  EXPECT_EQ(s.pixel(5, s.height() - 1), before.pixel(5, s.height() - 1));

  // The next pass of the message loop repaints the strip only.
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  // The handler draws a rectangle over the whole client, but drawing is clipped to the strip, so
  // the text moved to row 208 survives. Painting also validates the strip, which is why no further
  // message is found below.
  DispatchMessage(&msg);
  EXPECT_GT(s.count(RECT{0, 208, 120, 224}, white), 20) << "the moved line stays";
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  w->DestroyWindow();
}

TEST_F(DesktopTest, InputIsDiscardedWhileHardwareInputIsOff) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  w->ShowWindow(SW_SHOWNORMAL);
  w->UpdateWindow();
  MSG key{*w, WM_KEYDOWN, 'A', 0, 0};
  // The return value is the previous state: enabled on this call, disabled on the one that turns
  // input back on.
  EXPECT_EQ(EnableHardwareInput(FALSE), TRUE);
  EXPECT_FALSE(desktop.deliver_input(key));
  EXPECT_FALSE(desktop.deliver_input(MSG{*w, WM_LBUTTONDOWN, 0, 0, 0}));
  EXPECT_EQ(EnableHardwareInput(TRUE), FALSE);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "nothing was kept for later";
  EXPECT_TRUE(desktop.deliver_input(key));
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  w->DestroyWindow();
  EXPECT_FALSE(desktop.deliver_input(key)) << "no input to a window that is gone";
}

TEST_F(DesktopTest, MessageBoxHeadlessIsRecordedWrittenAndConfirmed) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  // A null caption is shown as "Error", which the recorded box and the written text both confirm.
  EXPECT_EQ(w->MessageBox("Error in SETUP file", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, "Done", "QRVW", MB_OK), IDOK);
  ASSERT_EQ(desktop.message_boxes().size(), 2u);
  EXPECT_EQ(desktop.message_boxes()[0].owner, w->m_hWnd);
  EXPECT_EQ(desktop.message_boxes()[0].text, "Error in SETUP file");
  EXPECT_EQ(desktop.message_boxes()[0].caption, "Error");
  EXPECT_EQ(boxes_text, "Error: Error in SETUP file\nQRVW: Done\n");
  desktop.write_console_stream("Modem reset.\n");
  EXPECT_EQ(console_text, "Modem reset.\n");
  w->DestroyWindow();
}

TEST_F(DesktopTest, DestroyingTheMainWindowEndsTheMessageLoop) {
  TestWindow::Log log;
  TestApp app(log);
  int exit_code = -1;
  world.spawn("app", [&] {
    // Posted, not sent: closing at this point would destroy the window while InitInstance still
    // has to show and update it.
    app.configure = [](TestWindow& w) { w.PostMessage(WM_CLOSE); };
    exit_code = AfxWinMain(app, SW_SHOWNORMAL);
  });
  EXPECT_EQ(world.run(loop::s_to_us(10)), loop::RunStatus::finished);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  // Shown and updated: painted before the posted close came.
  EXPECT_EQ(log.messages, (std::vector<UINT>{WM_CREATE, WM_PAINT, WM_CLOSE}));
}

TEST_F(DesktopTest, FailingDestroyWindowKeepsTheWindow) {
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  desktop.destroy_window_fails = true;
  EXPECT_FALSE(w->DestroyWindow());
  EXPECT_TRUE(IsWindow(*w));
  EXPECT_FALSE(log.destroyed);
  // The switch stays in force until cleared, so it has to be reset before the window can really be
  // destroyed.
  desktop.destroy_window_fails = false;
  EXPECT_TRUE(w->DestroyWindow());
}

TEST_F(DesktopTest, RunWithoutAMainWindowReturnsAtOnce) {
  CWinApp app;
  int exit_code = -1;
  // The plain CWinApp creates no window, so there is nothing for the loop to wait for and the exit
  // code is 0.
  world.spawn("app", [&] { exit_code = AfxWinMain(app); });
  EXPECT_EQ(world.run(loop::s_to_us(1)), loop::RunStatus::finished);
  EXPECT_EQ(exit_code, 0);
}

// A timer's messages on virtual time: on the period, never more than one
// waiting however long the handler takes, gone with KillTimer.
TEST_F(DesktopTest, TimerMessagesKeepThePeriodAndDoNotPileUp) {
  TestWindow::Log log;
  TestApp app(log);
  world.spawn("app", [&] {
    app.configure = [&](TestWindow& w) {
      EXPECT_EQ(w.SetTimer(1, 1000, nullptr), 1);
      w.on_timer = [&w, &log] {
        // OnTimer records the tick before calling this handler, so n already includes the current
        // message: it is 1 on the first tick.
        std::size_t n = log.timer_ticks.size();
        if (n == 3) GetLoop().sleep_for(loop::s_to_us(10));  // a long piece of work
        // Killing and setting the timer again starts a fresh period from now: the sixth tick is at
        // 15 s, so the next one comes at 18 s.
        if (n == 6) {
          w.KillTimer(1);
          w.SetTimer(1, 3000, nullptr);
        }
        if (n == 8) w.PostMessage(WM_CLOSE);
      };
    };
    AfxWinMain(app);
  });
  EXPECT_EQ(world.run(loop::s_to_us(100)), loop::RunStatus::finished);
  // 1, 2, 3 s; the handler at 3 s works until 13 s, during which the timer
  // came due ten times: one message at 13 s, then the period goes on (14,
  // 15); restarted at 3000 ms at 15 s: 18, 21.
  EXPECT_EQ(log.timer_ticks,
            (std::vector<DWORD>{1000, 2000, 3000, 13000, 14000, 15000, 18000, 21000}));
  EXPECT_EQ(desktop.running_timers(), 0) << "destroying the window killed its timer";
}

TEST_F(DesktopTest, NoTimerAvailable) {
  desktop.options().timers_available = 1;
  TestWindow::Log log;
  auto* w = new TestWindow(log);
  EXPECT_EQ(w->SetTimer(1, 1000, nullptr), 1);
  EXPECT_EQ(w->SetTimer(1, 3000, nullptr), 1) << "the same timer again is a change, not a new one";
  EXPECT_EQ(w->SetTimer(2, 1000, nullptr), 0);
  EXPECT_TRUE(w->KillTimer(1));
  EXPECT_FALSE(w->KillTimer(1));
  // Killing timer 1 gave back the single available timer, so the id refused above now succeeds.
  EXPECT_EQ(w->SetTimer(2, 1000, nullptr), 2);
  w->DestroyWindow();
}

// An idle message loop sleeps in the loop: an hour of virtual time with a
// 1-second timer is 3600 messages and nothing else (a polling loop would never
// let virtual time move and the run would not end).
TEST_F(DesktopTest, IdleLoopSleepsUntilTheNextTimer) {
  TestWindow::Log log;
  TestApp app(log);
  world.spawn("app", [&] {
    app.configure = [](TestWindow& w) { w.SetTimer(7, 1000, nullptr); };
    AfxWinMain(app);
  });
  // The extra 500 microseconds put the limit just past the tick at 3600 s, so that one is counted
  // too. The loop is still waiting then, hence time_limit and not finished.
  EXPECT_EQ(world.run(loop::s_to_us(3600) + 500), loop::RunStatus::time_limit);
  EXPECT_EQ(log.timer_ticks.size(), 3600u);
  EXPECT_EQ(count(log.messages, WM_PAINT), 1);
  // The app and its window outlive the first run, so a message posted between runs is picked up
  // when the world goes on.
  PostMessage(*app.m_pMainWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(world.run(loop::s_to_us(3700)), loop::RunStatus::finished);
}

TEST_F(DesktopTest, TickCountIsLoopTimeInMillisecondsAndWraps) {
  // Starts 256 ms before the 32-bit wrap. Waiting 0x80 gives 0xFFFFFF80, and another 0x100 passes
  // zero and gives 0x80.
  desktop.options().tick_count_at_start_ms = 0xFFFFFF00u;
  DWORD ticks[3] = {};
  bool woke = false;
  loop::Event event(world, "test event");
  world.spawn("app", [&] {
    ticks[0] = GetTickCount();
    WaitMilliseconds(0x80);
    ticks[1] = GetTickCount();
    WaitMilliseconds(0x100);
    ticks[2] = GetTickCount();
    // The wait begins at 384 ms and would last until 10384 ms, but the event set at 2000 ms ends
    // it early, and true reports that.
    woke = WaitMilliseconds(10000, &event);
  });
  loop::Timer setter(world, [&] { event.set(); });
  setter.start_at(loop::ms_to_us(2000));
  EXPECT_EQ(world.run(loop::s_to_us(60)), loop::RunStatus::finished);
  EXPECT_EQ(ticks[0], 0xFFFFFF00u);
  EXPECT_EQ(ticks[1], 0xFFFFFF80u);
  EXPECT_EQ(ticks[2], 0x00000080u) << "unsigned 32-bit, wrapped";
  EXPECT_TRUE(woke);
  EXPECT_EQ(world.now_us(), loop::ms_to_us(2000)) << "the event ended the wait";
}

// Two stations in one world, each with its own Desktop made on its machine.
TEST(Desktops, EachMachineHasItsOwn) {
  loop::VirtualWorld world{loop::VirtualWorld::Options{loop::test_seed(3)}};
  int widths[2] = {};
  DWORD ticks[2] = {};
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the task runs after the loop has moved on, when a
    // reference to i would be dangling.
    world.spawn("station" + std::to_string(i), [&, i] {
      Desktop::Options options;
      options.screen_width = i == 0 ? 640 : 800;
      Desktop desktop(world, options);
      desktop.set_presenter(std::make_unique<HeadlessPresenter>(HeadlessPresenter::discard(),
                                                                HeadlessPresenter::discard()));
      TestWindow::Log log;
      TestApp app(log);
      // Each closes its window on its third tick.
      app.configure = [&, i](TestWindow& w) {
        w.SetTimer(1, i == 0 ? 1000 : 1500, nullptr);
        w.on_timer = [&w, &log] {
          if (log.timer_ticks.size() == 3) w.PostMessage(WM_CLOSE);
        };
      };
      AfxWinMain(app);
      // GetSystemMetrics takes no desktop, so the answer has to come from the one belonging to the
      // running station. It is read before that Desktop goes out of scope at the end of the task.
      widths[i] = GetSystemMetrics(SM_CXSCREEN);
      ticks[i] = log.timer_ticks.back();
    });
  }
  EXPECT_EQ(world.run(loop::s_to_us(60)), loop::RunStatus::finished);
  EXPECT_EQ(widths[0], 640);
  EXPECT_EQ(widths[1], 800);
  EXPECT_EQ(ticks[0], 3000u);
  // The third tick at a period of 1500 ms is at 4500 ms, unaffected by the other station's timer.
  EXPECT_EQ(ticks[1], 4500u);
}

}  // namespace
}  // namespace qrv::winapi::testing
