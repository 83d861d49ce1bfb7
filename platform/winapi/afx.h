// The class library: application, windows with message maps, device
// contexts, pens and brushes, in the style of the classic C++ framework.
//
// A program derives an application from CWinApp (overriding InitInstance) and
// a main window from CFrameWnd, whose message map routes messages to member
// handlers:
//
//   class CMainWindow : public CFrameWnd {
//    public:
//     CMainWindow() { Create(nullptr, "Title", WS_OVERLAPPEDWINDOW, rect); }
//     int OnCreate(LPCREATESTRUCT cs);
//     void OnPaint();
//     void OnTimer(UINT id);
//     void OnClose();
//     DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMainWindow, CFrameWnd)
//     ON_WM_CREATE()
//     ON_WM_PAINT()
//     ON_WM_TIMER()
//     ON_WM_CLOSE()
//   END_MESSAGE_MAP()
//
// Messages without an entry get the default handling (DefWindowProc: WM_CLOSE
// destroys the window, WM_PAINT validates it). AfxWinMain runs the program:
// InitInstance, then the message loop until WM_QUIT. Destroying the
// application's main window posts WM_QUIT. A CFrameWnd deletes itself once
// its window is destroyed (so it is allocated with new); a CFrameWnd whose
// creation failed is not deleted and keeps m_hWnd null.
#pragma once

#include <string>

#include "platform/winapi/gdi.h"
#include "platform/winapi/types.h"
#include "platform/winapi/window.h"

namespace qrv::winapi {

class CWnd;

struct CRect : RECT {
  CRect() = default;
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  operator LPRECT() { return this; }
};

// --- Message maps. ---

struct MessageMapEntry {
  UINT message;
  LRESULT (*call)(CWnd& window, WPARAM wparam, LPARAM lparam);
};

struct MessageMap {
  const MessageMap* (*base)();
  const MessageMapEntry* entries;  // ends with an entry whose call is null
};

#define DECLARE_MESSAGE_MAP()                                      \
 protected:                                                        \
  static const ::qrv::winapi::MessageMap* GetThisMessageMap();     \
  const ::qrv::winapi::MessageMap* GetMessageMap() const override; \
                                                                   \
 public:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                       \
  const ::qrv::winapi::MessageMap* theClass::GetMessageMap() const { \
    return GetThisMessageMap();                                      \
  }                                                                  \
  const ::qrv::winapi::MessageMap* theClass::GetThisMessageMap() {   \
    using ThisClass = theClass;                                      \
    using TheBaseClass = baseClass;                                  \
    static const ::qrv::winapi::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                                \
  { 0, nullptr }                                                                         \
  }                                                                                      \
  ;                                                                                      \
  static const ::qrv::winapi::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                                           \
  }

#define ON_WM_CREATE()                                        \
  {::qrv::winapi::WM_CREATE,                                  \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM,          \
      ::qrv::winapi::LPARAM l) -> ::qrv::winapi::LRESULT {    \
     return static_cast<ThisClass&>(w).OnCreate(              \
         reinterpret_cast<::qrv::winapi::LPCREATESTRUCT>(l)); \
   }},

#define ON_WM_PAINT()                                    \
  {::qrv::winapi::WM_PAINT,                              \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM,     \
      ::qrv::winapi::LPARAM) -> ::qrv::winapi::LRESULT { \
     static_cast<ThisClass&>(w).OnPaint();               \
     return 0;                                           \
   }},

#define ON_WM_TIMER()                                                         \
  {::qrv::winapi::WM_TIMER,                                                   \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM p,                        \
      ::qrv::winapi::LPARAM) -> ::qrv::winapi::LRESULT {                      \
     static_cast<ThisClass&>(w).OnTimer(static_cast<::qrv::winapi::UINT>(p)); \
     return 0;                                                                \
   }},

#define ON_WM_CLOSE()                                    \
  {::qrv::winapi::WM_CLOSE,                              \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM,     \
      ::qrv::winapi::LPARAM) -> ::qrv::winapi::LRESULT { \
     static_cast<ThisClass&>(w).OnClose();               \
     return 0;                                           \
   }},

#define ON_WM_DESTROY()                                  \
  {::qrv::winapi::WM_DESTROY,                            \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM,     \
      ::qrv::winapi::LPARAM) -> ::qrv::winapi::LRESULT { \
     static_cast<ThisClass&>(w).OnDestroy();             \
     return 0;                                           \
   }},

// A handler LRESULT f(WPARAM, LPARAM) for any message.
#define ON_MESSAGE(message, memberFxn)                                          \
  {message,                                                                     \
   [](::qrv::winapi::CWnd& w, ::qrv::winapi::WPARAM p, ::qrv::winapi::LPARAM l) \
       -> ::qrv::winapi::LRESULT { return static_cast<ThisClass&>(w).memberFxn(p, l); }},

// --- GDI objects and device contexts. ---

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  BOOL DeleteObject();
  HGDIOBJ m_hObject = nullptr;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // Return the object selected before through this CDC, or null when that was
  // the default.
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);

  BOOL TextOut(int x, int y, const char* text, int count) {
    return ::qrv::winapi::TextOut(m_hDC, x, y, text, count);
  }
  BOOL TextOut(int x, int y, const std::string& text) {
    return TextOut(x, y, text.data(), static_cast<int>(text.size()));
  }
  BOOL Rectangle(int left, int top, int right, int bottom) {
    return ::qrv::winapi::Rectangle(m_hDC, left, top, right, bottom);
  }
  BOOL Rectangle(LPCRECT rect) {
    return Rectangle(rect->left, rect->top, rect->right, rect->bottom);
  }

  HDC m_hDC = nullptr;

 private:
  CPen* pen_ = nullptr;
  CBrush* brush_ = nullptr;
};

// BeginPaint in the constructor, EndPaint in the destructor.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps;

 private:
  HWND hwnd_;
};

// --- Windows. ---

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }

  // Looks the message up in the message maps of the class and its bases, and
  // falls back to DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Called after the window is gone (WM_NCDESTROY); m_hWnd is null then.
  virtual void PostNcDestroy() {}

  virtual BOOL DestroyWindow();
  BOOL ShowWindow(int show_command) { return ::qrv::winapi::ShowWindow(m_hWnd, show_command); }
  void UpdateWindow() { ::qrv::winapi::UpdateWindow(m_hWnd); }
  UINT SetTimer(UINT id, UINT elapse_ms, TIMERPROC proc) {
    return ::qrv::winapi::SetTimer(m_hWnd, id, elapse_ms, proc);
  }
  BOOL KillTimer(UINT id) { return ::qrv::winapi::KillTimer(m_hWnd, id); }
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) {
    return ::qrv::winapi::MessageBox(m_hWnd, text, caption, type);
  }
  void GetClientRect(LPRECT rect) const { ::qrv::winapi::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(LPRECT rect) const { ::qrv::winapi::GetWindowRect(m_hWnd, rect); }
  BOOL IsIconic() const { return ::qrv::winapi::IsIconic(m_hWnd); }
  void CloseWindow() { ::qrv::winapi::CloseWindow(m_hWnd); }
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return ::qrv::winapi::PostMessage(m_hWnd, message, wparam, lparam);
  }

 protected:
  static const MessageMap* GetThisMessageMap();
  virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
  // Creates the window for this object (used by the Create functions).
  BOOL CreateWindowObject(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                          CWnd* parent);

 private:
  friend BOOL ::qrv::winapi::DestroyWindow(HWND);
  // The window is gone: forget it, end the program if it was the main window,
  // then PostNcDestroy.
  void window_destroyed(Desktop& desktop);
};

class CFrameWnd : public CWnd {
 public:
  // A default rectangle: the system places and sizes the window.
  static const CRect rectDefault;
  CFrameWnd() = default;

  // class_name null means the standard frame window class ("AfxFrameWnd"),
  // whose icon is the program's icon resource 2 or the system's application
  // icon. Returns FALSE when the window could not be created.
  BOOL Create(LPCSTR class_name, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
              const RECT& rect = rectDefault, CWnd* parent = nullptr, LPCSTR menu_name = nullptr,
              DWORD ex_style = 0);

  // Frame windows belong to their window: deleted once it is destroyed.
  void PostNcDestroy() override { delete this; }
};

// --- The application. ---

class CWinApp {
 public:
  explicit CWinApp(LPCSTR app_name = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  // The message loop; returns ExitInstance() once WM_QUIT comes. Returns at
  // once when InitInstance left no main window (a program without a window
  // has nothing to wait for).
  virtual int Run();
  // Returns the exit code of the WM_QUIT that ended the loop.
  virtual int ExitInstance() { return exit_code_; }

  CWnd* m_pMainWnd = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCSTR m_pszAppName = nullptr;

 protected:
  int exit_code_ = 0;
};

// Runs `app` on the current Desktop: InitInstance, then Run. Returns the exit
// code (1 when InitInstance fails).
int AfxWinMain(CWinApp& app, int show_command = SW_SHOWNORMAL);

}  // namespace qrv::winapi
