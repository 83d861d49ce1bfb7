#include "win/main_window.h"

#include <cstring>

namespace qrv::win {

using namespace winapi;

RECT main_window_rect(int screen_width, int screen_height) {
  const int w = screen_width;
  const int h = screen_height;
  return RECT{w / 6, h / 5, (w / 6) * 5, (h / 5) * 4};
}

BEGIN_MESSAGE_MAP(CMainWindow, CFrameWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_CLOSE()
END_MESSAGE_MAP()

CMainWindow::CMainWindow(StationContext& context) : context_(context) {
  const RECT rect = main_window_rect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  Create(nullptr, window_title, WS_OVERLAPPEDWINDOW, rect, nullptr, nullptr);
}

int CMainWindow::OnCreate(LPCREATESTRUCT) {
  m_nTimerId = 1;
  m_bFirstTick = 1;
  m_nIdleTicks = 0;
  context_.platform.console().con_init(m_hWnd);
  if (SetTimer(m_nTimerId, first_tick_ms, nullptr) != 0) return 0;
  MessageBox("No timer available", nullptr, MB_OK);
  return -1;
}

void CMainWindow::OnPaint() {
  CPaintDC dc(this);
  CPen pen(PS_SOLID, 1, client_color);
  CBrush brush(client_color);
  dc.SelectObject(&pen);
  dc.SelectObject(&brush);
  CRect rect;
  GetClientRect(rect);
  dc.Rectangle(rect);
  // The device context's own font and colours.
  dc.TextOut(title_line_x, title_line_y, title_line, static_cast<int>(std::strlen(title_line)));
  dc.TextOut(notice_line_x, notice_line_y, notice_line, static_cast<int>(std::strlen(notice_line)));
}

void CMainWindow::OnClose() {
  KillTimer(m_nTimerId);
  context_.platform.status().stopped();
  context_.platform.serial().com_close();
  // The class library's own close handling is not wanted: a window that
  // cannot be destroyed stays, with its timer stopped and its port closed.
  if (!DestroyWindow()) MessageBox("Window not destroyed", nullptr, MB_OK);
}

BOOL CMainApp::InitInstance() {
  auto* window = new CMainWindow(context_);
  if (window->m_hWnd == nullptr) {
    // "No timer available": the window was never made, and a program without
    // its window has nothing to wait for, so it ends at once, as a failure.
    delete window;
    context_.startup_failed = true;
    m_pMainWnd = nullptr;
    return TRUE;
  }
  m_pMainWnd = window;
  m_pMainWnd->ShowWindow(m_nCmdShow);
  m_pMainWnd->UpdateWindow();
  return TRUE;
}

Icon qrvw_icon() {
  // A monitor in the colours of the 16-colour palette: grey case, blue
  // screen with three white text lines, dark stand.
  Icon icon;
  const std::uint32_t grey = 0xFFC0C0C0, dark = 0xFF808080, black = 0xFF000000, blue = 0xFF0000FF,
                      white = 0xFFFFFFFF;
  auto put = [&](int x, int y, std::uint32_t c) {
    icon.argb[static_cast<std::size_t>(y) * Icon::size_px + static_cast<std::size_t>(x)] = c;
  };
  for (int y = 2; y < 24; ++y) {
    for (int x = 1; x < 31; ++x) {
      const bool edge = x == 1 || x == 30 || y == 2 || y == 23;
      const bool screen = x >= 4 && x <= 27 && y >= 5 && y <= 20;
      put(x, y, edge ? black : screen ? blue : grey);
    }
  }
  for (int line = 0; line < 3; ++line) {
    const int y = 8 + line * 4;
    for (int x = 7; x < 24 - line * 4; ++x) put(x, y, white);
  }
  for (int y = 24; y < 27; ++y) {
    for (int x = 12; x < 20; ++x) put(x, y, dark);
  }
  for (int y = 27; y < 30; ++y) {
    for (int x = 7; x < 25; ++x) put(x, y, y == 29 ? black : dark);
  }
  return icon;
}

}  // namespace qrv::win
