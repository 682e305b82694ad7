// Reading attributes and copying media types, for every subsystem of the
// platform that negotiates types (transforms, source reader, sink writer).
//
// The readers never fail: a missing attribute, one of another type, or a
// null store gives the fallback. Callers that must tell "absent" from
// "present but wrong" read through IMFAttributes themselves.
//
// Threading: as the stores they read; the helpers keep no state.
// Ownership: copies come back with one reference for the caller; a pointer
// written to an out parameter carries one reference the caller releases.
#pragma once

#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

namespace mfcompat {

// A new media type holding every item of `type`; null when `type` is null
// or memory ran out.
ComPtr<IMFMediaType> copyMediaType(IMFMediaType* type);
// Writes a copy of `type` to *out: E_POINTER for a null out, E_OUTOFMEMORY
// when the copy cannot be made; `whenNull` when there is no type to copy.
HRESULT copyMediaTypeTo(IMFMediaType* type, IMFMediaType** out, HRESULT whenNull);

UINT32 readUInt32Or(IMFAttributes* attributes, REFGUID key, UINT32 fallback);
UINT64 readUInt64Or(IMFAttributes* attributes, REFGUID key, UINT64 fallback);
// GUID_NULL when absent.
GUID readGuid(IMFAttributes* attributes, REFGUID key);
// True when the UINT32 is present and not zero.
bool readFlag(IMFAttributes* attributes, REFGUID key);
// The bytes of a blob; empty when absent or empty.
std::vector<UINT8> readBlob(IMFAttributes* attributes, REFGUID key);
// A value that may be absent but must equal `expected` when present.
bool absentOrEquals(IMFAttributes* attributes, REFGUID key, UINT32 expected);

// Packed 64-bit attributes (frame size, frame rate, pixel aspect): the first
// number in the upper 32 bits.
inline UINT64 packPair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }
// On success both numbers are written; on failure neither changes.
HRESULT readPair(IMFAttributes* attributes, REFGUID key, UINT32& high, UINT32& low);

}  // namespace mfcompat
