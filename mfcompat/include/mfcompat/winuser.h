// mfcompat: the thread message queue of Win32.
//
// Every thread has one queue, made on first use. Messages posted to it
// (from any thread) are taken out in the order they were posted by that
// thread alone, with GetMessageW (waits) or PeekMessageW (never waits).
// DispatchMessageW hands a message to the window it names: here only the
// platform's own message windows exist (MFPlay's event window is one), so a
// host's loop looks exactly like a Windows host's:
//
//   MSG msg;
//   while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
//       TranslateMessage(&msg);
//       DispatchMessageW(&msg);
//   }
//
// A message addressed to a window that was destroyed after it was posted is
// dropped by DispatchMessageW. PostQuitMessage makes GetMessageW return 0
// once the messages posted before it were taken out.
#pragma once

#include "mfcompat/wintypes.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

// Waits for a message (filtered by window and by the message range; a null
// window takes every message of the thread, (HWND)-1 only messages posted to
// no window, a range of 0, 0 every message). Returns 1, 0 for WM_QUIT.
MFCOMPAT_API BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageW without waiting: TRUE when a message was there. With
// PM_NOREMOVE it stays in the queue.
MFCOMPAT_API BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Keyboard translation does not exist here: always FALSE.
MFCOMPAT_API BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of the message's window and returns its
// result; 0 for thread messages and destroyed windows.
MFCOMPAT_API LRESULT DispatchMessageW(const MSG* msg);
// Ends the calling thread's message loop with `exitCode` in WM_QUIT's wParam.
MFCOMPAT_API void PostQuitMessage(int exitCode);
// Posts a message to the thread's queue of a window (a null window posts to
// the calling thread). FALSE when the window does not exist.
MFCOMPAT_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a message to no window in the queue of thread `threadId` (as
// GetCurrentThreadId names it). FALSE when that thread has no queue: a
// thread has one once it called a message function (PeekMessageW, ...).
MFCOMPAT_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
MFCOMPAT_API DWORD GetCurrentThreadId();

#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define PostMessage PostMessageW
#define PostThreadMessage PostThreadMessageW
