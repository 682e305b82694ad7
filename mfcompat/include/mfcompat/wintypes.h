// mfcompat: the Win32 base types, result codes and GUIDs that corvane's
// sources use, for Linux. Sizes follow the Windows data model where the
// library depends on them (LONG and DWORD are 32-bit, LONGLONG 64-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define CALLBACK
#define __stdcall
#define __cdecl

// The platform's entry points, the only names libmfcompat.so exports: the
// library is built with hidden visibility, and its version script keeps
// every other symbol local.
#define MFCOMPAT_API __attribute__((visibility("default")))

using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT = int32_t;
using INT32 = int32_t;
using INT64 = int64_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using QWORD = uint64_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using SIZE_T = size_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using HRESULT = int32_t;
using WCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using LPDWORD = DWORD*;
using errno_t = int;

using HANDLE = void*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// A window: on Linux an X11 window id carried in the pointer; null means no
// video output.
struct HWND__;
using HWND = HWND__*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using FARPROC = void (*)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct POINT {
    LONG x;
    LONG y;
};

#define MAKEFOURCC(a, b, c, d) \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

// ---- result codes ---------------------------------------------------------

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define MFCOMPAT_HR(value) static_cast<HRESULT>(static_cast<uint32_t>(value))
#define HRESULT_FROM_WIN32(code) \
    ((code) == 0 ? 0 : MFCOMPAT_HR((static_cast<uint32_t>(code) & 0xFFFFu) | 0x80070000u))

#define S_OK MFCOMPAT_HR(0x00000000u)
#define S_FALSE MFCOMPAT_HR(0x00000001u)
#define E_NOTIMPL MFCOMPAT_HR(0x80004001u)
#define E_NOINTERFACE MFCOMPAT_HR(0x80004002u)
#define E_POINTER MFCOMPAT_HR(0x80004003u)
#define E_ABORT MFCOMPAT_HR(0x80004004u)
#define E_FAIL MFCOMPAT_HR(0x80004005u)
#define E_UNEXPECTED MFCOMPAT_HR(0x8000FFFFu)
#define E_ACCESSDENIED MFCOMPAT_HR(0x80070005u)
#define E_HANDLE MFCOMPAT_HR(0x80070006u)
#define E_OUTOFMEMORY MFCOMPAT_HR(0x8007000Eu)
#define E_INVALIDARG MFCOMPAT_HR(0x80070057u)
#define CLASS_E_NOAGGREGATION MFCOMPAT_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MFCOMPAT_HR(0x80040111u)
#define REGDB_E_CLASSNOTREG MFCOMPAT_HR(0x80040154u)
#define CO_E_NOTINITIALIZED MFCOMPAT_HR(0x800401F0u)
#define RPC_E_CHANGED_MODE MFCOMPAT_HR(0x80010106u)
#define STG_E_ACCESSDENIED MFCOMPAT_HR(0x80030005u)
#define STG_E_MEDIUMFULL MFCOMPAT_HR(0x80030070u)
#define WINCODEC_ERR_WRONGSTATE MFCOMPAT_HR(0x88982F04u)
#define WINCODEC_ERR_VALUEOUTOFRANGE MFCOMPAT_HR(0x88982F05u)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT MFCOMPAT_HR(0x88982F80u)
#define WINCODEC_ERR_NOTINITIALIZED MFCOMPAT_HR(0x88982F0Cu)
#define WINCODEC_ERR_COMPONENTNOTFOUND MFCOMPAT_HR(0x88982F50u)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INVALID_NAME 123L
#define ERROR_DISK_FULL 112L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// ---- GUIDs ----------------------------------------------------------------

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

namespace mfcompat {

// Platform identifiers that need no particular value get one derived from
// their name: stable across builds, distinct for distinct names.
constexpr GUID guidFromName(const char* name) {
    uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (const char* p = name; *p; ++p) {
        h1 = (h1 ^ static_cast<uint8_t>(*p)) * 0x100000001b3ull;
        h2 = (h2 ^ static_cast<uint8_t>(*p)) * 0x00000100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    GUID g{static_cast<uint32_t>(h1 >> 32), static_cast<uint16_t>(h1 >> 16), static_cast<uint16_t>(h1), {}};
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(h2 >> (8 * i));
    // Keep the variant bits of an RFC 4122 name-based GUID.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x5000);
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Media subtypes built from a FOURCC or a wave-format tag on the common base
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID fourccGuid(uint32_t fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace mfcompat

#define MFCOMPAT_NAMED_GUID(name) inline constexpr GUID name = mfcompat::guidFromName(#name)

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
