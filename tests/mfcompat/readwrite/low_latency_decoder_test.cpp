// A video decoder asked for low latency (a thumbnail wants one picture now),
// or told to decode with one thread (a player at a stream's pace), gives
// each picture for the packet that completes it, without frame threads
// holding pictures back, and the pictures are the same.
#include <gtest/gtest.h>

#include <atomic>

#include "mfcompat/comobject.h"
#include "mfcompat/mftransform.h"
#include "reader_fixtures.h"

using namespace readertest;

namespace {

// `settings` are copied onto the decoder's attributes before its input type.
ComPtr<IMFTransform> h264Decoder(IMFMediaType* native, IMFAttributes* settings) {
    // The search filters on input subtype alone; the output filter is null, so decoders match
    // whatever they put out.
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ComPtr<IMFTransform> decoder;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL, &input, nullptr, &activates, &count)))
        return decoder;
    // Only the first match is tried, and a failed activation leaves `decoder` null. The caller
    // owns each activation object and the array holding them, so both are freed below whether or
    // not activation worked.
    if (count > 0) activates[0]->ActivateObject(IID_IMFTransform, decoder.putVoid());
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    if (!decoder) return decoder;
    ComPtr<IMFAttributes> attributes;
    // This has to come before SetInputType, since a decoder may set up its threads there and later
    // changes could come too late. A null `settings` leaves the decoder's defaults alone.
    if (settings && SUCCEEDED(decoder->GetAttributes(attributes.put()))) settings->CopyAllItems(attributes.get());
    ComPtr<IMFMediaType> offered;
    // The order matters: output types are offered only once the input type is known, and the first
    // one offered is taken as it is. The || stops at the first failure, and the caller then gets
    // null rather than a half-configured decoder.
    if (FAILED(decoder->SetInputType(0, native, 0)) || FAILED(decoder->GetOutputAvailableType(0, 0, offered.put())) ||
        FAILED(decoder->SetOutputType(0, offered.get(), 0)))
        decoder = nullptr;
    return decoder;
}

// Feeds the first `packets` samples; returns the pictures out so far and the
// first one's bytes.
size_t picturesAfter(IMFSourceReader* reader, IMFTransform* decoder, int packets, std::vector<uint8_t>& first) {
    size_t pictures = 0;
    // `fed` counts real samples only, so a read that gives neither a sample nor the end of the
    // stream does not use up one of the `packets`. A read error or the end of the stream stops
    // feeding early, and the count so far is returned.
    for (int fed = 0; fed < packets;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.put())) ||
            (flags & MF_SOURCE_READERF_ENDOFSTREAM))
            break;
        if (!sample) continue;
        ++fed;
        if (FAILED(decoder->ProcessInput(0, sample.get(), 0))) break;
        // Everything ready is taken after each packet, before the next one goes in. A picture the
        // decoder holds back is therefore missing from the count, which is what the test looks
        // for. Any failure ends this loop, the usual one being a request for more input.
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER slot{};
            DWORD status = 0;
            if (FAILED(decoder->ProcessOutput(0, 1, &slot, &status))) break;
            ComPtr<IMFSample> picture;
            // The slot went in with no sample, so the one that comes back is the decoder's own
            // with a reference for the caller. attach takes that reference over without adding
            // another.
            picture.attach(slot.pSample);
            // The old count is compared, so only picture 0 is copied. With no picture at all,
            // `first` keeps what it held before.
            if (pictures++ == 0) first = sampleBytes(picture.get());
        }
    }
    return pictures;
}

TEST(LowLatencyDecoder, EachPacketGivesItsPictureAndTheSamePicture) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // No B-frames: every packet completes a picture of its own.
    std::string path =
        clip("lowlatency.mp4", fixtures::pictures("640x360", 25, 1) + " -c:v libx264 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    ComPtr<IMFAttributes> lowLatency, oneThread;
    ASSERT_EQ(MFCreateAttributes(lowLatency.put(), 1), S_OK);
    ASSERT_EQ(MFCreateAttributes(oneThread.put(), 1), S_OK);
    lowLatency->SetUINT32(MF_LOW_LATENCY, TRUE);
    oneThread->SetUINT32(CODECAPI_AVDecNumWorkerThreads, 1);
    std::vector<uint8_t> usual;
    std::vector<std::vector<uint8_t>> quick;
    // The two quick settings come first and the default last, so `quick` gets two entries and
    // `usual` is filled in the final pass. The cast gives the list a single element type; a bare
    // nullptr would not compile here.
    for (IMFAttributes* settings : {lowLatency.get(), oneThread.get(), static_cast<IMFAttributes*>(nullptr)}) {
        // A new reader in each pass starts at the first packet again, so all three decoders are
        // fed the same three packets. Video processing is off because the packets must arrive
        // still compressed.
        auto reader = openReader(path, false);
        ASSERT_TRUE(reader);
        ComPtr<IMFMediaType> native;
        ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put()), S_OK);
        ComPtr<IMFTransform> decoder = h264Decoder(native.get(), settings);
        ASSERT_TRUE(decoder);
        if (settings) {
            SCOPED_TRACE(settings == lowLatency.get() ? "low latency" : "one thread");
            quick.emplace_back();
            EXPECT_EQ(picturesAfter(reader.get(), decoder.get(), 3, quick.back()), 3u)
                << "three packets in, three pictures out";
        } else {
            // Frame threads may hold them back; drain to get the first one.
            picturesAfter(reader.get(), decoder.get(), 3, usual);
            // The drain tells the decoder to give up what it holds without waiting for more
            // packets.
            decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
            picturesAfter(reader.get(), decoder.get(), 0, usual);
            MFT_OUTPUT_DATA_BUFFER slot{};
            DWORD status = 0;
            // This runs only if feeding gave no picture. The first output after the drain is then
            // the stream's first picture, the same one the quick decoders' bytes are taken from.
            if (usual.empty() && SUCCEEDED(decoder->ProcessOutput(0, 1, &slot, &status))) {
                ComPtr<IMFSample> picture;
                picture.attach(slot.pSample);
                usual = sampleBytes(picture.get());
            }
        }
    }
    // Without this check, a run in which no decoder gave a picture would compare empty vectors and
    // pass.
    ASSERT_FALSE(usual.empty());
    for (const std::vector<uint8_t>& first : quick) EXPECT_EQ(first, usual) << "the first picture is the same either way";
    MFShutdown();
}

// A decoder listed before the real ones that notes what its attributes held
// when its input type was set, then declines the type, so that the reader
// goes on to the real decoder.
class LatencyProbe : public mfcompat::ComObject<IMFTransform> {
public:
    // The reference points into the factory's counter, so the factory has to outlive each probe it
    // makes.
    explicit LatencyProbe(std::atomic<int>& seen) : seen(seen) { MFCreateAttributes(attributes.put(), 1); }
    // The caller gets the probe's own store, not a copy, so whatever it writes there is what
    // SetInputType reads later.
    HRESULT GetAttributes(IMFAttributes** out) override {
        if (!out || !attributes) return E_POINTER;
        *out = attributes.get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override {
        // A missing key leaves the flag at 0, so an unset wish and an explicit FALSE are both
        // noted as 0.
        UINT32 flag = 0;
        attributes->GetUINT32(MF_LOW_LATENCY, &flag);
        seen = flag ? 1 : 0;
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    // No input type is ever accepted, so the calls that depend on one answer that the type is not
    // set.
    HRESULT GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
    HRESULT SetOutputType(DWORD, IMFMediaType*, DWORD) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
    HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }

private:
    std::atomic<int>& seen;
    ComPtr<IMFAttributes> attributes;
};

class LatencyProbeFactory : public mfcompat::ComObject<IClassFactory> {
public:
    std::atomic<int> seen{-1};  // -1: no probe's input type was set
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object) *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The local pointer drops its reference on return, so the one QueryInterface adds keeps
        // the probe alive for the caller. If the interface is not supported, the probe goes away
        // here.
        ComPtr<IMFTransform> probe = mfcompat::adopt<IMFTransform>(new LatencyProbe(seen));
        return probe->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// A thumbnail asks its source reader for low latency; the reader passes it
// on to the decoder it sets up, before the decoder's input type.
TEST(LowLatencyDecoder, TheSourceReaderPassesItsWishToItsDecoder) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // Same name and arguments as in the test above, so both use one clip.
    std::string path =
        clip("lowlatency.mp4", fixtures::pictures("640x360", 25, 1) + " -c:v libx264 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    ComPtr<LatencyProbeFactory> factory = mfcompat::adopt<LatencyProbeFactory>(new LatencyProbeFactory);
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_H264}, output{MFMediaType_Video, MFVideoFormat_I420};
    ASSERT_EQ(MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_DECODER, L"latency probe", 0, 1, &input, 1, &output),
              S_OK);
    for (bool lowLatency : {true, false}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "default");
        // Back to -1 in each pass, which matches neither expected value, so a probe that was never
        // asked cannot pass on the last pass's result.
        factory->seen = -1;
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(MFCreateAttributes(attributes.put(), 2), S_OK);
        // RGB32 output needs the reader to convert the decoder's YUV pictures, which this switches
        // on.
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
        if (lowLatency) attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(MFCreateSourceReaderFromURL(testsupport::widen(path).c_str(), attributes.get(), reader.put()), S_OK);
        // Asking for uncompressed output is what makes the reader look for a decoder, so `seen` is
        // checked only after this call.
        ASSERT_EQ(setVideoOutput(reader.get(), MFVideoFormat_RGB32), S_OK);
        EXPECT_EQ(factory->seen.load(), lowLatency ? 1 : 0);
        EXPECT_EQ(readPictures(reader.get(), 1).size(), 1u) << "the real decoder took the stream";
    }
    // Local registration lasts for the whole process; left in place, the probe would be offered to
    // later tests too.
    MFTUnregisterLocal(factory.get());
    MFShutdown();
}

}  // namespace
