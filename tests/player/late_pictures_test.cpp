// Pictures that decode and draw slower than real time do not slow the
// sound or the playback down: the sound lasts as long as the source's, and
// playback ends when the source does, late pictures let go. The slowness
// comes from a video decoder registered in this process ahead of the
// platform's: it hands the platform decoder's pictures on, each a while
// after it was decoded, in buffers that take a while to read (as a very
// large picture takes a while to draw).
#include <chrono>
#include <thread>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"
#include "player_fixture.h"

namespace playertest {
namespace {

using namespace std::chrono_literals;
using mfcompat::ComPtr;

constexpr wchar_t kSlowDecoderName[] = L"slow test decoder";
// Pictures of 25 a second decoded at three times their duration, and
// each taking longer to draw than five of them last.
constexpr auto kDecodeTime = 120ms;
constexpr auto kDrawTime = 200ms;

// A picture's bytes that take kDrawTime to reach.
class SlowBuffer : public mfcompat::ComObject<IMFMediaBuffer> {
public:
    explicit SlowBuffer(ComPtr<IMFMediaBuffer> inner) : inner(std::move(inner)) {}
    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        std::this_thread::sleep_for(kDrawTime);
        return inner->Lock(buffer, maxLength, currentLength);
    }
    HRESULT Unlock() override { return inner->Unlock(); }
    HRESULT GetCurrentLength(DWORD* length) override { return inner->GetCurrentLength(length); }
    HRESULT SetCurrentLength(DWORD length) override { return inner->SetCurrentLength(length); }
    HRESULT GetMaxLength(DWORD* length) override { return inner->GetMaxLength(length); }

private:
    ComPtr<IMFMediaBuffer> inner;
};

// The same picture, its buffer slow to read.
ComPtr<IMFSample> slowToDraw(IMFSample* picture) {
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> copy;
    if (FAILED(picture->GetBufferByIndex(0, buffer.put())) || FAILED(MFCreateSample(copy.put()))) return nullptr;
    LONGLONG time = 0, duration = 0;
    if (SUCCEEDED(picture->GetSampleTime(&time))) copy->SetSampleTime(time);
    if (SUCCEEDED(picture->GetSampleDuration(&duration))) copy->SetSampleDuration(duration);
    copy->AddBuffer(mfcompat::adopt<IMFMediaBuffer>(new SlowBuffer(buffer)).get());
    return copy;
}

// The platform's own H.264 decoder, passed over the slow one.
ComPtr<IMFTransform> platformDecoder() {
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> decoder;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL, &input, nullptr, &activates, &count)))
        return decoder;
    for (UINT32 i = 0; i < count; ++i) {
        WCHAR name[64] = {};
        bool slowOne = SUCCEEDED(activates[i]->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, nullptr)) &&
                       std::wstring(name) == kSlowDecoderName;
        if (!decoder && !slowOne) activates[i]->ActivateObject(IID_IMFTransform, decoder.putVoid());
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return decoder;
}

class SlowDecoder : public mfcompat::ComObject<IMFTransform> {
public:
    explicit SlowDecoder(ComPtr<IMFTransform> inner) : inner(std::move(inner)) {}

    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        HRESULT hr = inner->ProcessOutput(flags, count, buffers, status);
        if (hr != S_OK || !buffers[0].pSample) return hr;
        std::this_thread::sleep_for(kDecodeTime);
        ComPtr<IMFSample> picture;
        picture.attach(buffers[0].pSample);
        buffers[0].pSample = slowToDraw(picture.get()).detach();
        return buffers[0].pSample ? S_OK : E_OUTOFMEMORY;
    }

    // The rest as the platform's decoder has it.
    HRESULT GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override { return inner->GetStreamLimits(a, b, c, d); }
    HRESULT GetStreamCount(DWORD* a, DWORD* b) override { return inner->GetStreamCount(a, b); }
    HRESULT GetStreamIDs(DWORD a, DWORD* b, DWORD c, DWORD* d) override { return inner->GetStreamIDs(a, b, c, d); }
    HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override { return inner->GetInputStreamInfo(id, info); }
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        return inner->GetOutputStreamInfo(id, info);
    }
    HRESULT GetAttributes(IMFAttributes** attributes) override { return inner->GetAttributes(attributes); }
    HRESULT GetInputStreamAttributes(DWORD id, IMFAttributes** a) override { return inner->GetInputStreamAttributes(id, a); }
    HRESULT GetOutputStreamAttributes(DWORD id, IMFAttributes** a) override {
        return inner->GetOutputStreamAttributes(id, a);
    }
    HRESULT DeleteInputStream(DWORD id) override { return inner->DeleteInputStream(id); }
    HRESULT AddInputStreams(DWORD n, DWORD* ids) override { return inner->AddInputStreams(n, ids); }
    HRESULT GetInputAvailableType(DWORD id, DWORD i, IMFMediaType** t) override { return inner->GetInputAvailableType(id, i, t); }
    HRESULT GetOutputAvailableType(DWORD id, DWORD i, IMFMediaType** t) override {
        return inner->GetOutputAvailableType(id, i, t);
    }
    HRESULT SetInputType(DWORD id, IMFMediaType* t, DWORD f) override { return inner->SetInputType(id, t, f); }
    HRESULT SetOutputType(DWORD id, IMFMediaType* t, DWORD f) override { return inner->SetOutputType(id, t, f); }
    HRESULT GetInputCurrentType(DWORD id, IMFMediaType** t) override { return inner->GetInputCurrentType(id, t); }
    HRESULT GetOutputCurrentType(DWORD id, IMFMediaType** t) override { return inner->GetOutputCurrentType(id, t); }
    HRESULT GetInputStatus(DWORD id, DWORD* f) override { return inner->GetInputStatus(id, f); }
    HRESULT GetOutputStatus(DWORD* f) override { return inner->GetOutputStatus(f); }
    HRESULT SetOutputBounds(LONGLONG a, LONGLONG b) override { return inner->SetOutputBounds(a, b); }
    HRESULT ProcessEvent(DWORD id, IMFMediaEvent* e) override { return inner->ProcessEvent(id, e); }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR p) override { return inner->ProcessMessage(m, p); }
    HRESULT ProcessInput(DWORD id, IMFSample* s, DWORD f) override { return inner->ProcessInput(id, s, f); }

private:
    ComPtr<IMFTransform> inner;
};

class SlowDecoderFactory : public mfcompat::ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object) *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<IMFTransform> platform = platformDecoder();
        if (!platform) return E_FAIL;
        return mfcompat::adopt<IMFTransform>(new SlowDecoder(platform))->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

struct LateCase {
    const char* name;
    bool sound;
};

class LatePictures : public PlayerTest, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_H264},
            output{MFMediaType_Video, MFVideoFormat_I420};
        ASSERT_EQ(MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_DECODER, kSlowDecoderName, 0, 1, &input, 1, &output),
                  S_OK);
    }
    void TearDown() override { MFTUnregisterLocal(factory.get()); }

    ComPtr<SlowDecoderFactory> factory = mfcompat::adopt<SlowDecoderFactory>(new SlowDecoderFactory);
};

TEST_P(LatePictures, NeitherTheSoundNorThePlaybackWaitsForThem) {
    const double seconds = 2.0;
    std::string clip = makeClip("late.mp4", seconds, "320x240", GetParam().sound ? "" : "-an");
    if (HasFatalFailure()) return;
    Window window(320, 240);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window.handle(), &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000)) << "no play event";
    // Every picture decoded and drawn would take 50 x 320 ms.
    ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, 30000)) << "no end";
    std::vector<Heard> heard = listener.heard();
    double took = std::chrono::duration<double>(heard.back().at - heard.front().at).count();
    player->close();

    std::cout << "playback lasted " << took << " s for " << seconds << " s\n";
    EXPECT_NEAR(took, seconds, 0.6);
    if (GetParam().sound) {
        double heardSeconds = static_cast<double>(testsupport::readFile(audioFile()).size()) / 2 / kChannels / kRate;
        std::cout << "sound lasted " << heardSeconds << " s for " << seconds << " s\n";
        // The device stays open for the sound and no longer: a buffer or two
        // beyond it, never the time a picture takes.
        EXPECT_NEAR(heardSeconds, seconds, 0.15);
    }
}

const LateCase kLateCases[] = {{"with_sound", true}, {"video_only", false}};

INSTANTIATE_TEST_SUITE_P(Clips, LatePictures, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace playertest
