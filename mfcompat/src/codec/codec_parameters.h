// What a container says about a stream's coding, carried whole from the
// media source to the decoder transform: the stream's AVCodecParameters
// (setup bytes, bits per coded sample, block alignment, codec tag, sample
// and pixel formats, ...) ride on its native media type as one IUnknown
// attribute, so whatever a libavcodec decoder needs from the container
// reaches it by the same path for every codec. Copies of the type share the
// (read-only) parameters.
//
// Packets' side data (a palette, a change of parameters) travel the same
// way on the compressed samples, as one blob.
//
// Threading: the carried parameters are immutable once attached; any thread.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

MFCOMPAT_INTERFACE(ICodecParameters, IUnknown)
struct ICodecParameters : IUnknown {
    virtual const AVCodecParameters* parameters() = 0;
};

namespace mfcompat {

// On a native media type: the stream's ICodecParameters. IUnknown.
MFCOMPAT_NAMED_GUID(MFCompat_MT_CodecParameters);

// On a compressed sample: the packet's side data a decoder reads, as
// records of a 32-bit type, a 32-bit size and the bytes. Blob.
MFCOMPAT_NAMED_GUID(MFCompatSampleExtension_PacketSideData);

// Attaches a copy of `parameters` to `type`.
HRESULT attachCodecParameters(IMFAttributes* type, const AVCodecParameters* parameters);
// The parameters `type` carries, or null; the returned holder keeps them.
ComPtr<ICodecParameters> carriedCodecParameters(IMFAttributes* type);

// The side data of `packet` that decoders read, packed; empty when none.
std::vector<UINT8> packSideData(const AVPacket* packet);
// Adds packed side data to `packet`; false when memory ran out. Damaged
// records end the unpacking.
bool unpackSideData(const std::vector<UINT8>& packed, AVPacket* packet);

}  // namespace mfcompat
