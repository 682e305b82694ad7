// Stand-in for the Windows SDK's <windows.h> for the MSVC-compiled smoke
// host: Debian has no Windows SDK for clang's MSVC target (mingw-w64's
// headers are written for GCC and do not compile in MSVC mode), so this
// declares the few types corvane.h names and the system calls the host
// makes, with the SDK's names, types and calling conventions.
#pragma once

#include <stdint.h>

// Lets the smoke host and corvane.h compile against a small hand-declared slice of the Win32 API.
// Handles, integers and the message record come first because the prototypes below are written in
// them. Nothing is implemented here: the calls are imports, and C linkage keeps their names free
// of C++ decoration so they resolve against the system DLLs. Widths and calling conventions are
// therefore binary contracts; long is 32 bits on this target, even in 64-bit builds.
typedef int BOOL;
typedef unsigned long DWORD;
typedef long HRESULT;
typedef void* HANDLE;
typedef struct HINSTANCE__* HMODULE;
typedef struct HWND__* HWND;
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef int(__stdcall* FARPROC)();
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef struct tagPOINT {
    long x, y;
} POINT;
// PeekMessageW fills this record, so field order and widths must match the system's layout.
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

#define WINAPI __stdcall
#define STD_OUTPUT_HANDLE ((DWORD)-11)
// CreateFileW reports failure with this value, not null; widening through intptr_t sets every bit
// of the pointer.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define CP_ACP 0
#define MB_ERR_INVALID_CHARS 0x8
#define FILE_ATTRIBUTE_NORMAL 0x80
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x8
#define COINIT_MULTITHREADED 0x0
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_VISIBLE 0x10000000L
#define PM_REMOVE 0x1
#define QS_ALLINPUT 0x04FF
// Carries an ordinal in the pointer's low 16 bits with the rest zero, so GetProcAddress(module,
// MAKEINTRESOURCEA(3)) looks up ordinal 3 instead of reading a string.
#define MAKEINTRESOURCEA(i) ((LPCSTR)(uintptr_t)(uint16_t)(i))
// Tests only the sign: S_FALSE (1) counts as success, while 0x80010106 is negative as a 32-bit
// long and fails.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

extern "C" {
__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned code);
__declspec(dllimport) BOOL WINAPI TerminateProcess(HANDLE process, unsigned code);
__declspec(dllimport) HANDLE WINAPI GetCurrentProcess();
__declspec(dllimport) LPWSTR WINAPI GetCommandLineW();
__declspec(dllimport) DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
__declspec(dllimport) HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
__declspec(dllimport) HMODULE WINAPI LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
__declspec(dllimport) FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
__declspec(dllimport) HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security,
                                                DWORD disposition, DWORD flags, HANDLE templateFile);
__declspec(dllimport) BOOL WINAPI ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
__declspec(dllimport) BOOL WINAPI CloseHandle(HANDLE handle);
__declspec(dllimport) unsigned WINAPI GetACP();
// A byte count of -1 means null-terminated input, and the result then includes the terminator; 0
// means failure.
__declspec(dllimport) int WINAPI MultiByteToWideChar(unsigned codePage, DWORD flags, LPCSTR text, int bytes,
                                                     LPWSTR wide, int wideCount);
__declspec(dllimport) DWORD WINAPI GetFileAttributesW(LPCWSTR path);
// Returns the total number of heaps, which may exceed count, so callers must bound their loop by
// both.
__declspec(dllimport) DWORD WINAPI GetProcessHeaps(DWORD count, HANDLE* heaps);
__declspec(dllimport) BOOL WINAPI HeapValidate(HANDLE heap, DWORD flags, const void* block);
// The counter wraps after about 49.7 days; unsigned subtraction still works, as 0x10 - 0xFFFFFFF0
// gives 32 ms.
__declspec(dllimport) DWORD WINAPI GetTickCount();
__declspec(dllimport) HRESULT WINAPI CoInitializeEx(void* reserved, DWORD model);
__declspec(dllimport) void WINAPI CoUninitialize();
__declspec(dllimport) HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                                                  int y, int width, int height, HWND parent, void* menu,
                                                  HMODULE instance, void* parameter);
__declspec(dllimport) BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
__declspec(dllimport) BOOL WINAPI TranslateMessage(const MSG* message);
__declspec(dllimport) intptr_t WINAPI DispatchMessageW(const MSG* message);
// With no handles this waits for input or the timeout. Messages already seen but left queued may
// not wake it, so drain the queue after each return.
__declspec(dllimport) DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                                             DWORD milliseconds, DWORD wakeMask);
}
