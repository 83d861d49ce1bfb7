// A Desktop on a virtual world with a headless presenter that records what it
// was given, and a frame window that logs its messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/loop/virtual_world.h"
#include "platform/winapi/presenter.h"
#include "platform/winapi/winapi.h"

namespace qrv::winapi::testing {

class TestWindow : public CFrameWnd {
 public:
  struct Log {
    std::vector<UINT> messages;
    std::vector<DWORD> timer_ticks;  // GetTickCount() at each WM_TIMER
    int paints = 0;
    bool destroyed = false;
  };

  explicit TestWindow(Log& log, RECT rect = RECT{106, 96, 530, 384}, int create_result = 0)
      : log_(log), create_result_(create_result) {
    Create(nullptr, "Test", WS_OVERLAPPEDWINDOW, rect);
  }
  ~TestWindow() override { log_.destroyed = true; }

  int OnCreate(LPCREATESTRUCT) {
    log_.messages.push_back(WM_CREATE);
    return create_result_;
  }
  // Blue background with a white frame, as a program's paint handler would
  // draw it.
  void OnPaint() {
    log_.messages.push_back(WM_PAINT);
    ++log_.paints;
    CPaintDC dc(this);
    CPen pen(PS_SOLID, 1, RGB(255, 255, 255));
    CBrush brush(RGB(0, 0, 255));
    dc.SelectObject(&pen);
    dc.SelectObject(&brush);
    CRect rect;
    GetClientRect(rect);
    dc.Rectangle(rect);
  }
  void OnTimer(UINT) {
    log_.messages.push_back(WM_TIMER);
    log_.timer_ticks.push_back(GetTickCount());
    if (on_timer) on_timer();
  }
  void OnClose() {
    log_.messages.push_back(WM_CLOSE);
    DestroyWindow();
  }

  std::function<void()> on_timer;

  DECLARE_MESSAGE_MAP()

 private:
  Log& log_;
  int create_result_;
};

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() {
    desktop.set_presenter(
        std::make_unique<HeadlessPresenter>([this](std::string_view s) { boxes_text += s; },
                                            [this](std::string_view s) { console_text += s; }));
  }

  loop::VirtualWorld world{loop::VirtualWorld::Options{loop::test_seed(1)}};
  Desktop desktop{world};
  std::string boxes_text;
  std::string console_text;
};

// Pixels of `area` that are not `color`.
inline int count_other(const Surface& s, const RECT& area, COLORREF color) {
  RECT r = IntersectRect(area, s.bounds());
  return (r.right - r.left) * (r.bottom - r.top) - s.count(r, color);
}

}  // namespace qrv::winapi::testing
