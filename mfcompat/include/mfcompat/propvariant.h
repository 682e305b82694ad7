// mfcompat: VARIANT and PROPVARIANT with the value types the media stack
// exchanges, and their helper functions.
//
// PropVariantClear frees what a PROPVARIANT owns (strings, GUIDs and blobs
// allocated with CoTaskMemAlloc, interface references) and empties it.
#pragma once

#include "mfcompat/unknwn.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using BSTR = wchar_t*;
// All bits are set, so VARIANT_TRUE differs from the integer 1; test a boolVal against
// VARIANT_FALSE instead of comparing it with 1.
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // A flag combined with an element type, not a type by itself: VT_VECTOR | VT_UI1 is 0x1011 and
    // goes with the caub member.
    VT_VECTOR = 0x1000,
};

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

// vt tells which union member is valid, since they all share the same bytes. The four 16-bit
// fields before the union take 8 bytes, which keeps its 64-bit members aligned.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};
using VARIANTARG = VARIANT;

// Not interchangeable with VARIANT despite the same header: with 8-byte pointers, blob and caub
// widen the union to 16 bytes, giving 24 in total against 16.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        CLSID* puuid;
        LPWSTR pwszVal;
        BLOB blob;
        CAUB caub;
        IUnknown* punkVal;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;

// Zeroing also sets vt to VT_EMPTY, which is 0. Nothing held before is freed, so use this on fresh
// storage and PropVariantClear on a value that may own memory or a reference.
inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }
MFCOMPAT_API HRESULT PropVariantClear(PROPVARIANT* value);
MFCOMPAT_API HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);
// Reads an unsigned 32-bit value from any integer type in range.
MFCOMPAT_API HRESULT PropVariantToUInt32(REFPROPVARIANT value, ULONG* result);
MFCOMPAT_API HRESULT PropVariantToInt64(REFPROPVARIANT value, LONGLONG* result);
MFCOMPAT_API HRESULT InitPropVariantFromInt64(LONGLONG value, PROPVARIANT* out);
MFCOMPAT_API HRESULT InitPropVariantFromUInt32(ULONG value, PROPVARIANT* out);

MFCOMPAT_API void VariantInit(VARIANT* value);
// Pair this with VARIANT only; a PROPVARIANT is larger and has its own PropVariantClear.
MFCOMPAT_API HRESULT VariantClear(VARIANT* value);
