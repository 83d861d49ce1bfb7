/*
 * Wraps window, GDI and application handles in C++ objects and runs the program's message loop.
 * AfxWinMain registers the application with the current Desktop before InitInstance, then Run
 * pumps messages until WM_QUIT. A window's messages are looked up through a chain of static
 * message maps, from the derived class to its bases. When a window goes, the Desktop's application
 * tells whether it was the main one, which ends the loop.
 */
#include "platform/winapi/afx.h"

namespace qrv::winapi {

// --- GDI objects. ---

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  ::qrv::winapi::DeleteObject(m_hObject);
  // Cleared so that a second call, such as the destructor's, finds nothing to delete.
  m_hObject = nullptr;
  return TRUE;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  // The old pen goes first, so a failed creation leaves the object empty, not with its former pen.
  DeleteObject();
  m_hObject = ::qrv::winapi::CreatePen(style, width, color);
  return m_hObject ? TRUE : FALSE;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  DeleteObject();
  m_hObject = ::qrv::winapi::CreateSolidBrush(color);
  return m_hObject ? TRUE : FALSE;
}

CPen* CDC::SelectObject(CPen* pen) {
  // Null here means nothing was selected; the same result also stands for a default pen before.
  if (!pen || !pen->m_hObject) return nullptr;
  ::qrv::winapi::SelectObject(m_hDC, pen->m_hObject);
  CPen* previous = pen_;
  pen_ = pen;
  return previous;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  if (!brush || !brush->m_hObject) return nullptr;
  ::qrv::winapi::SelectObject(m_hDC, brush->m_hObject);
  CBrush* previous = brush_;
  brush_ = brush;
  return previous;
}

CPaintDC::CPaintDC(CWnd* window) : hwnd_(window ? window->m_hWnd : nullptr) {
  m_hDC = BeginPaint(hwnd_, &m_ps);
}

CPaintDC::~CPaintDC() {
  if (m_hDC) EndPaint(hwnd_, &m_ps);
}

// --- Windows. ---

namespace {
const MessageMapEntry no_entries[] = {{0, nullptr}};
}  // namespace

const MessageMap* CWnd::GetThisMessageMap() {
  static const MessageMap map{nullptr, no_entries};
  return &map;
}

CWnd::~CWnd() {
  // An object that goes while its window lives takes the window along,
  // without messages to the object that is being destroyed.
  if (m_hWnd && IsLiveWindow(m_hWnd)) {
    m_hWnd->detach_object();
    ::qrv::winapi::DestroyWindow(m_hWnd);
  }
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // The virtual GetMessageMap gives the most derived map, so a derived entry wins over a base
  // entry for the same message. CWnd's map has a null base and ends the walk.
  for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const MessageMapEntry* e = map->entries; e->call; ++e) {
      if (e->message == message) return e->call(*this, wparam, lparam);
    }
  }
  return DefWindowProc(m_hWnd, message, wparam, lparam);
}

BOOL CWnd::DestroyWindow() {
  return ::qrv::winapi::DestroyWindow(m_hWnd);
}

BOOL CWnd::CreateWindowObject(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                              CWnd* parent) {
  return CreateWindowFor(*this, class_name, title, style, rect, parent ? parent->m_hWnd : nullptr)
             ? TRUE
             : FALSE;
}

void CWnd::window_destroyed(Desktop& desktop) {
  // Must precede PostNcDestroy: a frame deletes itself there, and its destructor then sees no
  // window to destroy. Nothing may touch this object after that call.
  m_hWnd = nullptr;
  CWinApp* app = desktop.app();
  if (app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    desktop.post_quit(0);
  }
  PostNcDestroy();
}

// The system's default place: the window takes the middle two thirds of the
// screen.
const CRect CFrameWnd::rectDefault{-1, -1, -1, -1};

BOOL CFrameWnd::Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect, CWnd* parent,
                       LPCSTR, DWORD) {
  RECT r = rect;
  if (r == RECT(rectDefault)) {
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    // On a 640x480 screen: left 106, top 80, right 534, bottom 400.
    r = RECT{w / 6, h / 6, w - w / 6, h - h / 6};
  }
  return CreateWindowObject(class_name, title, style, r, parent);
}

// --- The application. ---

CWinApp::CWinApp(LPCSTR app_name) : m_pszAppName(app_name) {}

CWinApp::~CWinApp() {
  Desktop* desktop = Desktop::find_current();
  if (desktop && desktop->app() == this) desktop->set_app(nullptr);
}

int CWinApp::Run() {
  if (!m_pMainWnd || !m_pMainWnd->m_hWnd) return ExitInstance();
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  exit_code_ = static_cast<int>(msg.wParam);
  return ExitInstance();
}

int AfxWinMain(CWinApp& app, int show_command) {
  Desktop& desktop = Desktop::current();
  desktop.set_app(&app);
  app.m_nCmdShow = show_command;
  // A failed InitInstance gives 1 without reaching Run or ExitInstance.
  int code = app.InitInstance() ? app.Run() : 1;
  if (desktop.app() == &app) desktop.set_app(nullptr);
  return code;
}

}  // namespace qrv::winapi
