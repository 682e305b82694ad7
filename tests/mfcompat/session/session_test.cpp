// The platform's transcode topology and media session as a caller of the
// Media Foundation API sees them.
#include <gtest/gtest.h>

#include <thread>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfcompat.h"

using mfcompat::ComPtr;

namespace {

// 2 s 320x240 H.264 with AAC sound.
std::string smallClip() { return fixtures::clip("small.mp4", fixtures::h264Aac("320x240", 25, 2)); }

// The directory is made on the first call and shared by every test in the process, so each test
// needs its own file name.
std::string scratchFile(const std::string& name) {
    static testsupport::ScratchDir dir("session");
    return dir.file(name);
}

// Pairs startup with shutdown even when an ASSERT returns early. Each test declares it first, so
// it is destroyed last, after the interface pointers declared below it have been released.
struct Platform {
    Platform() { MFStartup(MF_VERSION); }
    ~Platform() { MFShutdown(); }
};

// Asks for 1280x720 at 30000/1001 pictures a second, while the clip is 320x240 at 25, so a
// topology built from this profile has to both scale and convert the rate. The sound takes the
// first AAC type on offer.
ComPtr<IMFTranscodeProfile> fixedProfile() {
    ComPtr<IMFTranscodeProfile> profile;
    MFCreateTranscodeProfile(profile.put());
    ComPtr<IMFCollection> types;
    EXPECT_EQ(MFTranscodeGetAudioOutputAvailableTypes(MFAudioFormat_AAC, MFT_ENUM_FLAG_ALL, nullptr, types.put()),
              S_OK);
    ComPtr<IUnknown> first;
    EXPECT_EQ(types->GetElement(0, first.put()), S_OK);
    ComPtr<IMFAttributes> audio;
    first.as(audio);
    profile->SetAudioAttributes(audio.get());
    ComPtr<IMFAttributes> video;
    MFCreateAttributes(video.put(), 6);
    video->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // Width goes in the upper 32 bits and height in the lower; the rate below packs numerator and
    // denominator the same way, about 29.97. The cast to UINT64 must come before the shift, as
    // shifting a 32-bit value by 32 is undefined.
    video->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(1280) << 32) | 720);
    video->SetUINT64(MF_MT_FRAME_RATE, (UINT64(30000) << 32) | 1001);
    profile->SetVideoAttributes(video.get());
    return profile;
}

}  // namespace

TEST(TranscodeTopology, OneBranchOfRealTransformsPerStream) {
    Platform platform;
    ComPtr<IMFCollection> types;
    ASSERT_EQ(MFTranscodeGetAudioOutputAvailableTypes(MFAudioFormat_AAC, 0, nullptr, types.put()), S_OK);
    ComPtr<IUnknown> element;
    ASSERT_EQ(types->GetElement(0, element.put()), S_OK);
    ComPtr<IMFMediaType> first;
    ASSERT_EQ(element.as(first), S_OK);
    UINT32 rate = 0, channels = 0, bits = 0, bytesPerSecond = 0;
    first->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    first->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    first->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    first->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(bits, 16u);
    // 16000 bytes a second are 128 kbit/s. The values of this first entry matter beyond this check
    // because fixedProfile takes the same element 0.
    EXPECT_EQ(bytesPerSecond, 16000u);

    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    ComPtr<IMFSourceResolver> resolver;
    ASSERT_EQ(MFCreateSourceResolver(resolver.put()), S_OK);
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    ASSERT_EQ(resolver->CreateObjectFromURL(testsupport::widen(input).c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                            &type, object.put()),
              S_OK);
    EXPECT_EQ(type, MF_OBJECT_MEDIASOURCE);
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(object.as(source), S_OK);
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(MFCreateTranscodeTopology(source.get(), testsupport::widen(scratchFile("topo.mp4")).c_str(),
                                        fixedProfile().get(), topology.put()),
              S_OK);
    // Video: decoder, frame-rate converter, processor, H.264 encoder;
    // audio: decoder, resampler, AAC encoder; two sources, one output.
    WORD count = 0;
    topology->GetNodeCount(&count);
    // Indexed directly by node type; the four slots cover output, source stream, transform and
    // tee, numbered 0 to 3.
    int kinds[4] = {};
    bool sawScaledEncoder = false;
    for (WORD i = 0; i < count; ++i) {
        ComPtr<IMFTopologyNode> node;
        ASSERT_EQ(topology->GetNode(i, node.put()), S_OK);
        MF_TOPOLOGY_TYPE kind;
        node->GetNodeType(&kind);
        ++kinds[kind];
        ComPtr<IUnknown> held;
        ComPtr<IMFTransform> transform;
        // Nodes that hold no transform are passed over only after they have been counted, so the
        // totals below include every node. For the rest, a current output type must already be set
        // once the topology is built.
        if (kind != MF_TOPOLOGY_TRANSFORM_NODE || FAILED(node->GetObject(held.put())) || FAILED(held.as(transform)))
            continue;
        ComPtr<IMFMediaType> output;
        ASSERT_EQ(transform->GetOutputCurrentType(0, output.put()), S_OK);
        GUID subtype = GUID_NULL;
        UINT64 size = 0;
        output->GetGUID(MF_MT_SUBTYPE, &subtype);
        output->GetUINT64(MF_MT_FRAME_SIZE, &size);
        // Both conditions must hold on one transform. The source is H.264 too, but at 320x240, so
        // only an encoder set to the profile's size matches.
        if (subtype == MFVideoFormat_H264 && size == ((UINT64(1280) << 32) | 720)) sawScaledEncoder = true;
    }
    EXPECT_EQ(kinds[MF_TOPOLOGY_SOURCESTREAM_NODE], 2);
    EXPECT_EQ(kinds[MF_TOPOLOGY_TRANSFORM_NODE], 7);
    EXPECT_EQ(kinds[MF_TOPOLOGY_OUTPUT_NODE], 1);
    EXPECT_TRUE(sawScaledEncoder);
    source->Shutdown();
}

TEST(MediaSession, ShutdownWakesAWaiterAndFailsLaterCalls) {
    Platform platform;
    ComPtr<IMFMediaSession> session;
    ASSERT_EQ(MFCreateMediaSession(nullptr, session.put()), S_OK);
    ComPtr<IMFMediaEvent> none;
    EXPECT_EQ(session->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.put()), MF_E_NO_EVENTS_AVAILABLE);
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        ComPtr<IMFMediaEvent> event;
        waited = session->GetEvent(0, event.put());
    });
    // The pause gives the thread time to block in GetEvent. If it starts late, the call meets a
    // session already shut down and must return the same code, so the result does not hang on
    // timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This is an EXPECT because an ASSERT would return before the join, and destroying a thread
    // still joinable ends the process. The join also makes it sound to read waited afterwards.
    EXPECT_EQ(session->Shutdown(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> later;
    // Without the no-wait flag this call would block on an empty queue, so it must notice the
    // shutdown before it waits.
    EXPECT_EQ(session->GetEvent(0, later.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(session->Close(), MF_E_SHUTDOWN);
}

TEST(MediaSession, CloseWithoutStartQueuesClosedAfterTopologySet) {
    Platform platform;
    std::string input = smallClip();
    ASSERT_FALSE(input.empty());
    ComPtr<IMFSourceResolver> resolver;
    MFCreateSourceResolver(resolver.put());
    MF_OBJECT_TYPE type;
    ComPtr<IUnknown> object;
    ASSERT_EQ(resolver->CreateObjectFromURL(testsupport::widen(input).c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                            &type, object.put()),
              S_OK);
    ComPtr<IMFMediaSource> source;
    object.as(source);
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(MFCreateTranscodeTopology(source.get(), testsupport::widen(scratchFile("closed.mp4")).c_str(),
                                        fixedProfile().get(), topology.put()),
              S_OK);
    ComPtr<IMFMediaSession> session;
    MFCreateMediaSession(nullptr, session.put());
    ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
    // A second topology is refused while the first is still set, even though it is the same
    // object.
    EXPECT_EQ(session->SetTopology(0, topology.get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(session->Close(), S_OK);
    // GetEvent with no flags waits for each event in turn, so the loop checks the order as well as
    // the arrival. The type and status start at values that fail, so one left unwritten is
    // noticed.
    for (MediaEventType expected : {MESessionTopologySet, MESessionClosed}) {
        ComPtr<IMFMediaEvent> event;
        ASSERT_EQ(session->GetEvent(0, event.put()), S_OK);
        MediaEventType got = MEUnknown;
        HRESULT status = E_FAIL;
        event->GetType(&got);
        event->GetStatus(&status);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(status, S_OK);
    }
    // The session goes first, as its topology still refers to the source.
    session->Shutdown();
    source->Shutdown();
}
