// Message windows of the platform: a window that exists only to receive
// posted messages on the thread that made it, the way MFPlay and other
// Windows components deliver their notifications to the thread that
// created them.
//
// Threading: createMessageWindow binds the window to the calling thread's
// queue; postMessage may be called from any thread; the procedure runs only
// inside DispatchMessageW on the owning thread. destroyMessageWindow may be
// called from any thread: once it returns, the procedure is never called
// again and messages still queued for the window are dropped.
#pragma once

#include <functional>

#include "mfcompat/winuser.h"

namespace mfcompat::win32 {

using WindowProcedure = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

HWND createMessageWindow(WindowProcedure procedure);
void destroyMessageWindow(HWND window);
bool isMessageWindow(HWND window);

}  // namespace mfcompat::win32
