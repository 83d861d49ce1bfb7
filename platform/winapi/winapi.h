// The Windows-style layer in one include: types, windows and messages,
// drawing, the class library, the communications functions, and the Desktop
// that they all act on.
#pragma once

#include "platform/winapi/afx.h"
#include "platform/winapi/comm.h"
#include "platform/winapi/desktop.h"
#include "platform/winapi/gdi.h"
#include "platform/winapi/types.h"
#include "platform/winapi/window.h"
