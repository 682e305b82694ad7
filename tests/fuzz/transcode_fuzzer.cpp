// Mutated media files through the public transcoder: CreateMFTInstance,
// createMediaSource, a synchronous transcode into a scratch MP4, release;
// every fourth input also plays, sound only (no window, SDL's dummy audio
// driver): init, open, play, the message pump until playback ends, an error
// or a short wall limit, close.
// The library takes paths, so each input is written to a scratch file
// first. Every result must be S_OK/0, -1, -2 or a failing HRESULT; a
// transcode that reports success must leave an MP4 that the source reader
// opens, with H.264 video or AAC audio. A crash, a hang, a leak or a sanitizer report
// is a fault.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <corvane/corvane.h>
extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_support.h"
#include "mfcompat/comptr.h"

using mfcompat::ComPtr;

namespace {
constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr int kProbedSamples = 4;

std::wstring wide(const std::filesystem::path& path) {
    std::string narrow = path.string();
    return std::wstring(narrow.begin(), narrow.end());
}

UINT64 decodedPictureArea(IMFSourceReader* reader) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(kVideo, type.put())) || !type) return 0;
    UINT64 size = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return 0;
    return (size >> 32) * (size & 0xFFFFFFFFu);
}

// A mutated header may declare a picture of up to 16383 x 16383 (in the
// container or only in a key frame's own header), which the transcoder
// decodes and scales whole, as it would a real file of that size; under the
// sanitizers that takes minutes and gigabytes without being a fault. The
// first decoded samples tell the size the decoder really gives.
constexpr UINT64 kMaxPictureArea = UINT64{4096} * 4096;

bool pictureIsTranscodable(const std::wstring& path) {
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, reader.put())) || !reader) return true;
    if (decodedPictureArea(reader.get()) > kMaxPictureArea) return false;
    ComPtr<IMFMediaType> uncompressed;
    MFCreateMediaType(uncompressed.put());
    uncompressed->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    uncompressed->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
    if (FAILED(reader->SetCurrentMediaType(kVideo, nullptr, uncompressed.get()))) return true;
    for (int i = 0; i < kProbedSamples; ++i) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(kVideo, 0, nullptr, &flags, nullptr, sample.put()))) return true;
        if (decodedPictureArea(reader.get()) > kMaxPictureArea) return false;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return true;
    }
    return true;
}

// The written file must be an MP4 the platform's own reader takes, with
// the streams the transcoder promises: H.264 video and AAC audio, one of
// them at least (an audio-only source gives an audio-only file).
GUID nativeSubtype(IMFSourceReader* reader, DWORD stream) {
    ComPtr<IMFMediaType> type;
    GUID subtype = GUID_NULL;
    if (SUCCEEDED(reader->GetNativeMediaType(stream, 0, type.put())) && type) type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

void expectReadableMp4(const std::filesystem::path& output) {
    std::error_code ignored;
    if (std::filesystem::file_size(output, ignored) == 0 || ignored)
        fuzzsupport::fail("transcode returned 0 without writing the MP4");
    ComPtr<IMFSourceReader> reader;
    HRESULT hr = MFCreateSourceReaderFromURL(wide(output).c_str(), nullptr, reader.put());
    if (FAILED(hr) || !reader) fuzzsupport::fail("the MP4 a successful transcode wrote does not open");
    GUID video = nativeSubtype(reader.get(), kVideo);
    GUID audio = nativeSubtype(reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    if (video == GUID_NULL && audio == GUID_NULL)
        fuzzsupport::fail("the MP4 a successful transcode wrote has no stream");
    if (video != GUID_NULL && video != MFVideoFormat_H264)
        fuzzsupport::fail("the MP4 a successful transcode wrote has video other than H.264");
    if (audio != GUID_NULL && audio != MFAudioFormat_AAC)
        fuzzsupport::fail("the MP4 a successful transcode wrote has audio other than AAC");
}

void transcodeOnce(const std::wstring& input) {
    std::filesystem::path output = fuzzsupport::scratchDir() / "output.mp4";
    std::error_code ignored;
    std::filesystem::remove(output, ignored);

    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    if (!transcoder) fuzzsupport::fail("CreateMFTInstance returned null");
    IMFMediaSource* source = nullptr;
    HRESULT opened = transcoder->createMediaSource(input.c_str(), &source);
    if (opened > 0) fuzzsupport::fail("createMediaSource returned a success code other than S_OK");
    if (SUCCEEDED(opened) && !source) fuzzsupport::fail("createMediaSource returned S_OK without a source");
    int32_t result = -2;
    if (source) {
        result = transcoder->transcode(source, wide(output).c_str(), nullptr);
        if (std::getenv("CORVANE_FUZZ_VERBOSE"))
            std::fprintf(stderr, "transcode: 0x%08X\n", static_cast<unsigned>(result));
        if (result > 0) fuzzsupport::fail("transcode returned a positive result");
    }
    transcoder->release();
    if (source) source->Release();
    if (result == 0) expectReadableMp4(output);
    std::filesystem::remove(output, ignored);
}
// Only the event types and error results the player documents reach the
// host.
class CheckingListener : public corvane_impl::MFPListener {
public:
    void onPlayerEvent(int32_t eventType) override {
        fuzzsupport::expectOneOf("onPlayerEvent", eventType, {0, 1, 2, 3, 4, 6, 7, 11});
        if (eventType == 11) finished = true;
    }
    void onPlayerError(int32_t hr) override {
        if (hr >= 0) fuzzsupport::fail("onPlayerError with a result that is not a failure");
        finished = true;
    }
    bool finished = false;
};

// Long enough for the seeds' first frames and a mutated header's
// surprises, short enough to keep the input rate up; a close during
// playback is itself a case worth running.
constexpr auto kPlayLimit = std::chrono::milliseconds(400);

void playOnce(const std::wstring& input) {
    corvane_impl::MFPInterface* player = CreateInstance();
    if (!player) fuzzsupport::fail("CreateInstance returned null");
    CheckingListener listener;
    int32_t initialized = player->init(nullptr, &listener);
    fuzzsupport::expectOneOf("player init", initialized, {0, -1, -2});
    if (initialized == 0) {
        int32_t opened = player->open(input.c_str());
        fuzzsupport::expectOneOf("player open", opened, {0, -1});
        fuzzsupport::expectOneOf("player play", player->play(), {0, -1});
        auto end = std::chrono::steady_clock::now() + kPlayLimit;
        while (!listener.finished && std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        int32_t state = 0;
        fuzzsupport::expectOneOf("player getState", player->getState(&state), {0, -1});
        if (std::getenv("CORVANE_FUZZ_VERBOSE"))
            std::fprintf(stderr, "player: open %d, state %d, %s\n", opened, state,
                         listener.finished ? "ended" : "closed while playing");
        fuzzsupport::expectOneOf("player close", player->close(), {0});
    }
    player->release();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::getenv("CORVANE_FUZZ_VERBOSE")) {
        av_log_set_level(AV_LOG_QUIET);
        // The transcoder reports its progress on standard output, a few
        // lines for every input; the fuzzer's own log is on standard error.
        if (!std::freopen("/dev/null", "w", stdout)) fuzzsupport::fail("cannot silence standard output");
    }
    // The player's sound goes nowhere; without this it would open the
    // machine's sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring path = wide(fuzzsupport::writeScratch("input", data, size));
    if (!pictureIsTranscodable(path)) return 0;
    transcodeOnce(path);
    if (size % 4 == 0) playOnce(path);
    return 0;
}
