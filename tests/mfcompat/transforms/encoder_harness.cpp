/*
 * Takes an H.264 encoder transform through a whole stream and hands back what came out.
 * createEncoder supplies the transform, the two type builders describe its ends, and encodeFrames
 * wraps each raw picture in a sample, feeds it and empties the transform before the next one.
 * Outputs pass through pullOne, which turns a sample into a plain EncodedFrame, so tests compare
 * values and hold no COM objects. The remaining functions prepare raw pictures and inspect or
 * decode the result. No state is kept here between calls; it lives in the transform passed in.
 */
#include "encoder_harness.h"

#include <cstring>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace mfttest {

namespace {
// Media Foundation keeps sizes and ratios in one 64-bit attribute, width or numerator in the upper
// half: 320x240 becomes 0x00000140000000F0. The cast must come before the shift, since shifting a
// 32-bit value by 32 is undefined.
UINT64 pack(UINT32 high, UINT32 low) { return (UINT64(high) << 32) | low; }
}  // namespace

ComPtr<IMFMediaType> makeOutputType(const OutputTypeSpec& spec) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    type->SetUINT64(MF_MT_FRAME_SIZE, pack(spec.width, spec.height));
    type->SetUINT64(MF_MT_FRAME_RATE, pack(spec.fpsNum, spec.fpsDen));
    type->SetUINT32(MF_MT_AVG_BITRATE, spec.bitrate);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
    // Zero leaves the attribute off instead of writing a zero profile, so that a profile set
    // through the codec API can take effect.
    if (spec.profile) type->SetUINT32(MF_MT_MPEG2_PROFILE, spec.profile);
    return type;
}

ComPtr<IMFMediaType> makeInputType(const GUID& subtype, UINT32 width, UINT32 height, UINT32 fpsNum, UINT32 fpsDen) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
    type->SetUINT64(MF_MT_FRAME_RATE, pack(fpsNum, fpsDen));
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    return type;
}

// Returns an empty pointer when enumeration fails or finds nothing, so callers test the result
// before use.
ComPtr<IMFTransform> createEncoder() {
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> transform;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SORTANDFILTER, nullptr, &output, &activates,
                         &count)))
        return transform;
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, transform.putVoid());
    // The caller owns each activation object as well as the array holding them, so all are
    // released, including the one just used; the transform has a reference of its own.
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return transform;
}

HRESULT setUInt(IMFTransform* transform, const GUID& api, UINT32 value) {
    ComPtr<ICodecAPI> codec;
    HRESULT hr = transform->QueryInterface(IID_ICodecAPI, codec.putVoid());
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return codec->SetValue(&api, &v);
}

HRESULT setBool(IMFTransform* transform, const GUID& api, bool value) {
    ComPtr<ICodecAPI> codec;
    HRESULT hr = transform->QueryInterface(IID_ICodecAPI, codec.putVoid());
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the C++ bool cannot be stored directly.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return codec->SetValue(&api, &v);
}

LONGLONG frameTime(int index, UINT32 fpsNum, UINT32 fpsDen) {
    // Multiplying before dividing, in 64 bits, keeps rounding from adding up: at 30/1 frames 1, 2
    // and 3 fall at 333333, 666666 and 1000000.
    return LONGLONG(index) * 10'000'000 * fpsDen / fpsNum;
}

ComPtr<IMFSample> makeFrameSample(const uint8_t* bytes, size_t size, LONGLONG time, LONGLONG duration) {
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(DWORD(size), buffer.put());
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    std::memcpy(memory, bytes, size);
    buffer->Unlock();
    // A new memory buffer has a current length of zero, so without this call the picture would
    // count as empty.
    buffer->SetCurrentLength(DWORD(size));
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.put());
    sample->AddBuffer(buffer.get());
    // A negative time or duration leaves that attribute unset, which is how a test makes a sample
    // without one.
    if (time >= 0) sample->SetSampleTime(time);
    if (duration >= 0) sample->SetSampleDuration(duration);
    return sample;
}

HRESULT pullOne(IMFTransform* transform, EncodedFrame& frame) {
    // The zeroed slot carries no sample, so the transform has to supply its own.
    MFT_OUTPUT_DATA_BUFFER slot{};
    DWORD status = 0;
    HRESULT hr = transform->ProcessOutput(0, 1, &slot, &status);
    ComPtr<IMFSample> sample;
    // Takes over the reference before the result is checked, so every return below releases the
    // sample.
    sample.attach(slot.pSample);
    if (slot.pEvents) slot.pEvents->Release();
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    sample->ConvertToContiguousBuffer(buffer.put());
    BYTE* memory = nullptr;
    DWORD length = 0;
    buffer->Lock(&memory, nullptr, &length);
    frame.bytes.assign(memory, memory + length);
    buffer->Unlock();
    sample->GetSampleTime(&frame.time);
    if (FAILED(sample->GetSampleDuration(&frame.duration))) frame.duration = -1;
    UINT64 dts = 0;
    // A decode time is required of each output, so a sample without one is an error. A missing
    // clean point merely counts as false.
    if (FAILED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &dts))) return MF_E_ATTRIBUTENOTFOUND;
    frame.decodeTime = int64_t(dts);
    UINT32 clean = 0;
    sample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
    frame.cleanPoint = clean != 0;
    return S_OK;
}

std::vector<EncodedFrame> pullAll(IMFTransform* transform) {
    std::vector<EncodedFrame> frames;
    for (;;) {
        EncodedFrame frame;
        // Any result but S_OK ends the loop, and the frame of that call is not added.
        if (pullOne(transform, frame) != S_OK) break;
        frames.push_back(std::move(frame));
    }
    return frames;
}

EncodeRun encodeFrames(IMFTransform* transform, const std::vector<uint8_t>& raw, size_t frameBytes, int count) {
    EncodeRun result;
    // Remembers the first failure only; the run carries on after it.
    auto note = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result.failure)) result.failure = hr;
    };
    note(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    note(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
    for (int i = 0; i < count; ++i) {
        LONGLONG time = frameTime(i);
        result.inputTimes.push_back(time);
        // The duration reaches to the next frame's time, so the samples join without gaps despite
        // rounding: 333333, 333333, then 333334.
        auto sample = makeFrameSample(raw.data() + size_t(i) * frameBytes, frameBytes, time, frameTime(i + 1) - time);
        note(transform->ProcessInput(0, sample.get(), 0));
        // Emptying the transform after each input keeps its output queue from filling up, at which
        // point it would refuse further input.
        for (auto& frame : pullAll(transform)) result.frames.push_back(std::move(frame));
    }
    result.beforeDrain = result.frames.size();
    note(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
    note(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    for (auto& frame : pullAll(transform)) result.frames.push_back(std::move(frame));
    return result;
}

std::vector<uint8_t> concatenate(const std::vector<EncodedFrame>& frames) {
    std::vector<uint8_t> all;
    for (const auto& frame : frames) all.insert(all.end(), frame.bytes.begin(), frame.bytes.end());
    return all;
}

std::vector<int> nalTypes(const std::vector<uint8_t>& unit) {
    std::vector<int> types;
    // Finds the three-byte start code 00 00 01, which also matches the tail of the four-byte form.
    // In 00 00 00 01 67 the match is at index 1 and 0x67 & 0x1F gives 7. A start code with no byte
    // after it is ignored.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types.push_back(unit[i + 3] & 0x1F);
            i += 3;
        }
    }
    return types;
}

std::vector<uint8_t> makeRawVideo(const std::string& path, UINT32 width, UINT32 height, int frames,
                                  const std::string& pixelFormat) {
    // The rate is fixed at 30, the default of frameTime and OutputTypeSpec.
    return fixtures::rawPictures(path, std::to_string(width) + "x" + std::to_string(height), 30, frames, pixelFormat);
}

bool decodeToI420(const std::string& h264Path, const std::string& yuvPath) {
    std::string cmd = "ffmpeg -v error -y -i " + testsupport::shellQuote(h264Path) +
                      " -f rawvideo -pix_fmt yuv420p " + testsupport::shellQuote(yuvPath);
    return testsupport::run(cmd).exitCode == 0;
}

std::vector<uint8_t> swapChromaPlanes(const std::vector<uint8_t>& i420, UINT32 width, UINT32 height) {
    // For 320x240 this gives 76800 luma bytes, 19200 for each chroma plane and 115200 for the
    // frame. Only whole frames are converted; a shorter tail stays zero.
    const size_t luma = size_t(width) * height, chroma = luma / 4, frame = luma + 2 * chroma;
    std::vector<uint8_t> yv12(i420.size());
    for (size_t at = 0; at + frame <= i420.size(); at += frame) {
        std::memcpy(&yv12[at], &i420[at], luma);
        std::memcpy(&yv12[at + luma], &i420[at + luma + chroma], chroma);
        std::memcpy(&yv12[at + luma + chroma], &i420[at + luma], chroma);
    }
    return yv12;
}

}  // namespace mfttest
