// mfcompat: the kernel and C-runtime calls of Win32 that corvane uses.
//
// One-time initialisation (INIT_ONCE): one caller runs the initialisation
// while later callers wait in InitOnceBeginInitialize; a completion with
// INIT_ONCE_INIT_FAILED lets the next caller try again.
//
// LoadLibraryA maps "NAME.dll" to "libNAME.so" and looks for it only in the
// directory of the module that calls LoadLibraryA (never in the current
// directory or on a search path), or at the path given when the name holds
// a slash. GetProcAddress and FreeLibrary work on what it returned.
#pragma once

#include "mfcompat/wintypes.h"

union INIT_ONCE {
    PVOID Ptr;
};
using PINIT_ONCE = INIT_ONCE*;
using LPINIT_ONCE = INIT_ONCE*;
#define INIT_ONCE_STATIC_INIT {0}
#define INIT_ONCE_CHECK_ONLY 0x1u
#define INIT_ONCE_ASYNC 0x2u
#define INIT_ONCE_INIT_FAILED 0x4u

BOOL InitOnceBeginInitialize(LPINIT_ONCE once, DWORD flags, PBOOL pending, LPVOID* context);
BOOL InitOnceComplete(LPINIT_ONCE once, DWORD flags, LPVOID context);

HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
BOOL DisableThreadLibraryCalls(HMODULE module);
DWORD GetLastError();

// Removes a file (never a folder); FALSE when it could not be removed.
// GetLastError is not set by it.
BOOL DeleteFileW(LPCWSTR fileName);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* memory);

// Converts at most `count` bytes of `source` (a multibyte string in the
// current locale) into `destination` of `destinationWords` wide characters,
// always terminated. Returns 0, EINVAL, ERANGE (too small; destination
// emptied) or EILSEQ (not convertible; destination emptied).
errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationWords, const char* source,
                   size_t count);

namespace mfcompat {
// How many times LoadLibraryA was asked for a module since the process
// started (a diagnostic for hosts and tests).
unsigned long loadLibraryRequestCount();
}
