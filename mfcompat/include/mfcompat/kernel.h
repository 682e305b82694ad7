// mfcompat: the kernel and C-runtime calls of Win32 that corvane uses.
//
// One-time initialisation (INIT_ONCE): one caller runs the initialisation
// while later callers wait in InitOnceBeginInitialize; a completion with
// INIT_ONCE_INIT_FAILED lets the next caller try again.
//
// LoadLibraryA maps "NAME.dll" to "libNAME.so" and looks for it only in the
// directory of the module that calls LoadLibraryA (never in the current
// directory or on a search path), or at the path given when the name holds
// a slash. That directory is the absolute one of the file the loader mapped
// (from /proc/self/maps, resolved once per module), so a module found
// through a relative search path or started by a relative name still looks
// beside itself; where it cannot be known, nothing is loaded
// (ERROR_PATH_NOT_FOUND). GetProcAddress and FreeLibrary work on what it
// returned.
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

MFCOMPAT_API BOOL InitOnceBeginInitialize(LPINIT_ONCE once, DWORD flags, PBOOL pending, LPVOID* context);
MFCOMPAT_API BOOL InitOnceComplete(LPINIT_ONCE once, DWORD flags, LPVOID context);

// Files, as far as corvane looks at them: CreateFileW opens an existing
// file, folder, device or FIFO for its attributes only (desired access 0 or
// FILE_READ_ATTRIBUTES, OPEN_EXISTING; other requests fail with
// ERROR_NOT_SUPPORTED), following symbolic links and never blocking, and
// GetFileInformationByHandle and GetFileType describe what it opened:
//   regular file, folder       FILE_TYPE_DISK (a folder with FILE_ATTRIBUTE_DIRECTORY)
//   character or block device  FILE_TYPE_CHAR, FILE_ATTRIBUTE_DEVICE
//   FIFO, socket               FILE_TYPE_PIPE
// dwVolumeSerialNumber and nFileIndexHigh/Low identify the file (device
// and inode numbers), so two names of one file compare equal. Paths convert
// as the readers' do (the locale, else UTF-8).
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define OPEN_EXISTING 3u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_TYPE_UNKNOWN 0x0u
#define FILE_TYPE_DISK 0x1u
#define FILE_TYPE_CHAR 0x2u
#define FILE_TYPE_PIPE 0x3u

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

MFCOMPAT_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
MFCOMPAT_API BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
MFCOMPAT_API DWORD GetFileType(HANDLE file);
MFCOMPAT_API BOOL CloseHandle(HANDLE object);

// The shell's URL helper (SHLWAPI): the path of a file: URL
// ("file:///dir/a%20b.mp4" -> "/dir/a b.mp4"), escapes decoded as UTF-8
// bytes. Other URLs are E_INVALIDARG; `*pathLength` (in: the buffer's size
// in characters; out: the path's length without its terminator, or the size
// needed) too small is HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
#define ERROR_INSUFFICIENT_BUFFER 122L
MFCOMPAT_API HRESULT PathCreateFromUrlW(LPCWSTR url, LPWSTR path, DWORD* pathLength, DWORD flags);

MFCOMPAT_API HMODULE LoadLibraryA(LPCSTR fileName);
MFCOMPAT_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
MFCOMPAT_API BOOL FreeLibrary(HMODULE module);
MFCOMPAT_API BOOL DisableThreadLibraryCalls(HMODULE module);
MFCOMPAT_API DWORD GetLastError();
MFCOMPAT_API void SetLastError(DWORD error);

// Removes a file (never a folder); FALSE when it could not be removed.
// GetLastError says why.
MFCOMPAT_API BOOL DeleteFileW(LPCWSTR fileName);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

MFCOMPAT_API void* _aligned_malloc(size_t size, size_t alignment);
MFCOMPAT_API void _aligned_free(void* memory);

// Converts at most `count` bytes of `source` (a multibyte string in the
// current locale) into `destination` of `destinationWords` wide characters,
// always terminated. Bytes the locale cannot read (anything beyond ASCII in
// the "C" locale) are read as UTF-8, the encoding of Linux file names.
// Returns 0, EINVAL, ERANGE (too small; destination emptied) or EILSEQ (valid
// in neither; destination emptied).
MFCOMPAT_API errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationWords, const char* source,
                                size_t count);

// How many times LoadLibraryA was asked for a module since the process
// started (a diagnostic for hosts and tests; the platform's own, with no
// Windows counterpart).
MFCOMPAT_API unsigned long MFCompatLoadLibraryRequestCount();
namespace mfcompat {
inline unsigned long loadLibraryRequestCount() { return MFCompatLoadLibraryRequestCount(); }
}
