/*
 * Moves two things between FFmpeg and Media Foundation objects: a stream's coding parameters,
 * wrapped in a COM object stored as an attribute, and a packet's side data, flattened into bytes.
 * Each has a writing and a reading function, and the two pairs share no state. packSideData and
 * unpackSideData must agree on the record layout: type, size, then the bytes, with no padding.
 */
#include "codec/codec_parameters.h"

#include <cstring>
#include <memory>

#include "mfcompat/comobject.h"

namespace mfcompat {

namespace {

struct ParametersFree {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

class CodecParameters final : public ComObject<ICodecParameters> {
public:
    static ComPtr<ICodecParameters> copyOf(const AVCodecParameters* source) {
        // The owning pointer frees the new block when avcodec_parameters_copy fails halfway.
        std::unique_ptr<AVCodecParameters, ParametersFree> copy(avcodec_parameters_alloc());
        if (!copy || avcodec_parameters_copy(copy.get(), source) < 0) return nullptr;
        ComPtr<ICodecParameters> object;
        object.attach(new CodecParameters(std::move(copy)));
        return object;
    }
    const AVCodecParameters* parameters() override { return held.get(); }

private:
    explicit CodecParameters(std::unique_ptr<AVCodecParameters, ParametersFree> held) : held(std::move(held)) {}
    std::unique_ptr<AVCodecParameters, ParametersFree> held;
};

// Side data the platform carries by other means, or that would move the
// timeline the source gives: new setup bytes travel as
// MFCompatSampleExtension_NewSetup (in the form the decoder was opened
// with); the priming and padding to trim are the source's business (its
// sample times already say where the sound starts).
bool carried(AVPacketSideDataType type) {
    return type != AV_PKT_DATA_NEW_EXTRADATA && type != AV_PKT_DATA_SKIP_SAMPLES;
}

void appendUInt32(std::vector<UINT8>& out, uint32_t value) {
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// A record after an odd-sized payload starts at an unaligned offset, so the number is copied out
// rather than read through a cast pointer. Byte order is the host's, as appendUInt32 wrote it.
uint32_t readUInt32(const UINT8* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

HRESULT attachCodecParameters(IMFAttributes* type, const AVCodecParameters* parameters) {
    ComPtr<ICodecParameters> copy = CodecParameters::copyOf(parameters);
    if (!copy) return E_OUTOFMEMORY;
    return type->SetUnknown(MFCompat_MT_CodecParameters, copy.get());
}

ComPtr<ICodecParameters> carriedCodecParameters(IMFAttributes* type) {
    ComPtr<ICodecParameters> carried;
    if (FAILED(type->GetUnknown(MFCompat_MT_CodecParameters, IID_ICodecParameters, carried.putVoid()))) return nullptr;
    return carried;
}

std::vector<UINT8> packSideData(const AVPacket* packet) {
    std::vector<UINT8> packed;
    for (int i = 0; i < packet->side_data_elems; ++i) {
        const AVPacketSideData& side = packet->side_data[i];
        // The limit keeps the size from being cut short by the 32-bit cast; a larger entry is left
        // out whole.
        if (!carried(side.type) || side.size > UINT32_MAX / 2) continue;
        appendUInt32(packed, static_cast<uint32_t>(side.type));
        appendUInt32(packed, static_cast<uint32_t>(side.size));
        packed.insert(packed.end(), side.data, side.data + side.size);
    }
    return packed;
}

bool unpackSideData(const std::vector<UINT8>& packed, AVPacket* packet) {
    constexpr size_t kHeader = 2 * sizeof(uint32_t);
    // `at` never passes the end, so the subtraction cannot wrap. One record with 4 payload bytes
    // moves it from 0 to 8 to 12, where 0 bytes remain and the loop ends.
    for (size_t at = 0; packed.size() - at >= kHeader;) {
        const uint32_t type = readUInt32(packed.data() + at), size = readUInt32(packed.data() + at + 4);
        at += kHeader;
        // A truncated record still ends in true, and the entries added before it stay on the
        // packet.
        if (size > packed.size() - at) break;
        // A type number this libavcodec does not have is skipped, but its bytes are still stepped
        // over so the next record lines up.
        if (type < AV_PKT_DATA_NB) {
            uint8_t* side = av_packet_new_side_data(packet, static_cast<AVPacketSideDataType>(type), size);
            if (!side) return false;
            std::memcpy(side, packed.data() + at, size);
        }
        at += size;
    }
    return true;
}

}  // namespace mfcompat
