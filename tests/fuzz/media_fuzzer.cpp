// Mutated media files through the source reader (decoded to RGB32 as the
// thumbnail asks, and as native packets with a seek) and through
// GetThumbNail2. The library takes paths, so each input is written to a
// scratch file first. Any HRESULT is an answer; a crash, a hang, a leak, a
// sanitizer report, a decoded sample smaller than its declared picture, or
// S_OK without a JPEG is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <corvane/corvane.h>
extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_support.h"
#include "mfcompat/comptr.h"

using mfcompat::ComPtr;

namespace {
constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr int kDecodedSamples = 6;
constexpr int kNativeSamples = 24;

std::wstring wide(const std::filesystem::path& path) {
    std::string narrow = path.string();
    return std::wstring(narrow.begin(), narrow.end());
}

void touchSample(IMFSample* sample, UINT64 minimumBytes) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.put())) || !buffer) return;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return;
    if (length < minimumBytes) fuzzsupport::fail("a decoded sample is smaller than its picture");
    // The buffer is one heap block: its first and last bytes being readable
    // means the whole length is (the address sanitizer checks both).
    if (length > 0) {
        volatile uint8_t sink = data[0] ^ data[length - 1];
        (void)sink;
    }
    buffer->Unlock();
}

UINT64 pictureBytes(IMFSourceReader* reader) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(kVideo, type.put())) || !type) return 0;
    UINT64 size = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return 0;
    return (size >> 32) * (size & 0xFFFFFFFFu) * 4;
}

// A mutated header may declare a picture of up to 16383 x 16383, which is
// decoded and scaled whole, as a real file of that size would be; under the
// sanitizers that takes minutes and gigabytes without being a fault. Such
// inputs are decoded once and go no further.
constexpr UINT64 kMaxShapedPictureBytes = UINT64{4096} * 4096 * 4;

// Decodes a few samples; false when the picture is too large to go on.
bool readDecoded(const std::wstring& path) {
    ComPtr<IMFAttributes> attributes;
    if (FAILED(MFCreateAttributes(attributes.put(), 1))) return true;
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), attributes.get(), reader.put())) || !reader) return true;
    ComPtr<IMFMediaType> rgb;
    MFCreateMediaType(rgb.put());
    rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (FAILED(reader->SetCurrentMediaType(kVideo, nullptr, rgb.get()))) return true;
    reader->SetStreamSelection(kVideo, TRUE);
    for (int i = 0; i < kDecodedSamples; ++i) {
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(kVideo, 0, nullptr, &flags, &time, sample.put()))) return true;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return true;
        if (!sample) continue;
        UINT64 bytes = pictureBytes(reader.get());
        touchSample(sample.get(), bytes);
        if (bytes > kMaxShapedPictureBytes) return false;
    }
    return true;
}

void readNative(const std::wstring& path) {
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, reader.put())) || !reader) return;
    PROPVARIANT characteristics;
    PropVariantInit(&characteristics);
    reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS,
                                     &characteristics);
    PropVariantClear(&characteristics);
    for (int i = 0; i < kNativeSamples; ++i) {
        if (i == kNativeSamples / 2) {
            PROPVARIANT position;
            PropVariantInit(&position);
            position.vt = VT_I8;
            position.hVal.QuadPart = 5000000;
            reader->SetCurrentPosition(GUID_NULL, position);
        }
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, &flags, nullptr, sample.put()))) return;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return;
        if (sample) touchSample(sample.get(), 0);
    }
}

void makeThumbnail(const std::wstring& path, size_t inputSize) {
    static constexpr int32_t kBoxes[][2] = {{0, 0}, {160, 120}, {97, 61}, {2, 2000}, {0, 50}};
    const auto& box = kBoxes[inputSize % (sizeof kBoxes / sizeof kBoxes[0])];
    std::filesystem::path jpeg = fuzzsupport::scratchDir() / "thumb.jpg";
    std::error_code ignored;
    std::filesystem::remove(jpeg, ignored);
    HRESULT hr = GetThumbNail2(path.c_str(), wide(jpeg).c_str(), box[0], box[1]);
    if (std::getenv("CORVANE_FUZZ_VERBOSE"))
        std::fprintf(stderr, "GetThumbNail2 %dx%d: 0x%08X, %ju bytes\n", box[0], box[1], static_cast<unsigned>(hr),
                     static_cast<uintmax_t>(std::filesystem::file_size(jpeg, ignored)));
    if (hr == S_OK && std::filesystem::file_size(jpeg, ignored) == 0)
        fuzzsupport::fail("GetThumbNail2 returned S_OK without writing the JPEG");
    if (hr > 0) fuzzsupport::fail("GetThumbNail2 returned a success code other than S_OK");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Mutated files make FFmpeg's parsers complain on every input; the
    // fuzzer's log keeps only the faults.
    if (!std::getenv("CORVANE_FUZZ_VERBOSE")) av_log_set_level(AV_LOG_QUIET);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring path = wide(fuzzsupport::writeScratch("input", data, size));
    if (!readDecoded(path)) return 0;
    readNative(path);
    makeThumbnail(path, size);
    return 0;
}
