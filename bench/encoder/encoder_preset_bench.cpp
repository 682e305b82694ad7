// Encodes raw I420 frames with the platform's H.264 encoder transform (the
// one the pipeline records with) at one CODECAPI_AVEncCommonQualityVsSpeed
// value, with the pipeline's other settings (2 B-pictures, GOP 450, CABAC,
// High profile, 1800 kbit/s), and writes the Annex B stream. bench/run times
// it as a whole process, like the ffmpeg run it is compared with, and
// measures the stream's PSNR with ffmpeg.
//
// usage: encoder_preset_bench RAW.yuv WIDTH HEIGHT QUALITY_VS_SPEED OUT.h264
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mfcompat.h"

using mfcompat::ComPtr;

namespace {

// Media Foundation keeps a frame size, rate or aspect ratio as two 32-bit halves of one 64-bit
// attribute, so pack(30, 1) means 30/1 frames a second. The high half is widened before the shift,
// because shifting a 32-bit value by 32 is undefined.
UINT64 pack(UINT32 high, UINT32 low) { return (UINT64(high) << 32) | low; }

// Returns an empty pointer when the enumeration fails, finds nothing or the activation fails; main
// tests the pointer rather than a result code.
ComPtr<IMFTransform> createEncoder() {
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> transform;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SORTANDFILTER, nullptr, &output, &activates,
                         &count)))
        return transform;
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, transform.putVoid());
    // The caller owns one reference to each activation object as well as the array itself, so all
    // of them are given back, including the ones that were not activated.
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return transform;
}

// Sets one codec property through ICodecAPI. The value travels in the VARIANT field that `type`
// selects, so only VT_BOOL and types that read ulVal, such as VT_UI4, fit here.
HRESULT setValue(IMFTransform* transform, const GUID& api, VARTYPE type, UINT32 value) {
    ComPtr<ICodecAPI> codec;
    HRESULT hr = transform->QueryInterface(IID_ICodecAPI, codec.putVoid());
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    // VARIANT_TRUE is -1, not 1, so a flag is translated instead of copied.
    if (type == VT_BOOL) v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else v.ulVal = value;
    return codec->SetValue(&api, &v);
}

// The output type goes first because Media Foundation's H.264 encoder takes an input type only
// once its output type is set. Size and rate must agree between the two.
HRESULT setTypes(IMFTransform* encoder, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> out, in;
    MFCreateMediaType(out.put());
    out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    out->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
    out->SetUINT64(MF_MT_FRAME_RATE, pack(30, 1));
    out->SetUINT32(MF_MT_AVG_BITRATE, 1800000);
    out->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    out->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
    out->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High);
    HRESULT hr = encoder->SetOutputType(0, out.get(), 0);
    if (FAILED(hr)) return hr;
    MFCreateMediaType(in.put());
    in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
    in->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
    in->SetUINT64(MF_MT_FRAME_RATE, pack(30, 1));
    in->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    return encoder->SetInputType(0, in.get(), 0);
}

// The next frame of `raw`, read straight into a new sample's buffer (as a
// capture source fills its own): no copy of the host's is counted.
ComPtr<IMFSample> nextFrame(std::ifstream& raw, size_t size, LONGLONG time) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateMemoryBuffer(DWORD(size), buffer.put()))) return {};
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    // A read that comes up short, at the end of the file or inside a last partial frame, sets the
    // stream's fail bit. The empty sample returned for it ends main's loop.
    bool whole = bool(raw.read(reinterpret_cast<char*>(memory), std::streamsize(size)));
    buffer->Unlock();
    if (!whole) return {};
    // A new memory buffer has a current length of 0 whatever its capacity, so without this the
    // encoder would see no data.
    buffer->SetCurrentLength(DWORD(size));
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.put());
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(time);
    // Media Foundation counts time in units of 100 ns: 1/30 s is 333333 of them, rounded down.
    sample->SetSampleDuration(333333);
    return sample;
}

// Writes every output the encoder has ready.
void drainOutputs(IMFTransform* encoder, std::ofstream& out) {
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER slot{};
        DWORD status = 0;
        // slot.pSample goes in null, which leaves the transform to supply the sample. The loop
        // ends at the first failing call, which is also how a transform says that it needs more
        // input.
        HRESULT hr = encoder->ProcessOutput(0, 1, &slot, &status);
        ComPtr<IMFSample> sample;
        // The sample and the events are taken over before the result is looked at, so the early
        // return releases them too.
        sample.attach(slot.pSample);
        if (slot.pEvents) slot.pEvents->Release();
        if (FAILED(hr) || !sample) return;
        ComPtr<IMFMediaBuffer> buffer;
        // A sample may hold several buffers; joining them lets one Lock cover the whole output.
        sample->ConvertToContiguousBuffer(buffer.put());
        BYTE* memory = nullptr;
        DWORD length = 0;
        buffer->Lock(&memory, nullptr, &length);
        out.write(reinterpret_cast<const char*>(memory), length);
        buffer->Unlock();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: encoder_preset_bench RAW.yuv WIDTH HEIGHT QUALITY_VS_SPEED OUT.h264\n", stderr);
        return 2;
    }
    const UINT32 width = UINT32(std::atoi(argv[2])), height = UINT32(std::atoi(argv[3]));
    const UINT32 qualityVsSpeed = UINT32(std::atoi(argv[4]));
    std::ifstream raw(argv[1], std::ios::binary);
    std::ofstream out(argv[5], std::ios::binary);
    if (!raw || !out || width < 2 || height < 2) return 1;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    int result = 1;
    {
        // The block's end releases the encoder before MFShutdown and CoUninitialize run below.
        ComPtr<IMFTransform> encoder = createEncoder();
        // The settings are applied before the media types, and the chain stops at the first one
        // refused, which leaves result at 1.
        if (encoder && SUCCEEDED(setValue(encoder.get(), CODECAPI_AVEncMPVDefaultBPictureCount, VT_UI4, 2)) &&
            SUCCEEDED(setValue(encoder.get(), CODECAPI_AVEncMPVGOPSize, VT_UI4, 450)) &&
            SUCCEEDED(setValue(encoder.get(), CODECAPI_AVEncH264CABACEnable, VT_BOOL, 1)) &&
            SUCCEEDED(setValue(encoder.get(), CODECAPI_AVEncCommonQualityVsSpeed, VT_UI4, qualityVsSpeed)) &&
            SUCCEEDED(setTypes(encoder.get(), width, height))) {
            encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
            encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
            // 4:2:0 takes one and a half bytes per pixel: 1280x720 gives 1382400 bytes.
            const size_t frameBytes = size_t(width) * height * 3 / 2;
            for (LONGLONG index = 0;; ++index) {
                ComPtr<IMFSample> sample = nextFrame(raw, frameBytes, index * 333333);
                if (!sample) break;
                if (FAILED(encoder->ProcessInput(0, sample.get(), 0))) break;
                // Emptying the encoder after every frame keeps it able to accept the next one.
                // Early calls may write nothing, as B-pictures make the encoder hold frames back.
                drainOutputs(encoder.get(), out);
            }
            encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
            // The drain command makes the encoder finish the frames it still holds; the last
            // drainOutputs call then writes them.
            encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
            drainOutputs(encoder.get(), out);
            result = out.good() ? 0 : 1;
        }
    }
    MFShutdown();
    CoUninitialize();
    return result;
}
