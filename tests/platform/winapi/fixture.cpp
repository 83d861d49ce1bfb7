/*
 * Routes TestWindow's create, paint, timer and close messages to its handlers.
 */
#include "tests/platform/winapi/fixture.h"

namespace qrv::winapi::testing {

BEGIN_MESSAGE_MAP(TestWindow, CFrameWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_CLOSE()
END_MESSAGE_MAP()

}  // namespace qrv::winapi::testing
