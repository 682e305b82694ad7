// corvane_impl::MFTImpl: the transcoder behind MFTInterface. A media source
// becomes an H.264 High 1280x720 (30000/1001, 1,799,100 bit/s) + AAC MP4
// through the platform's transcode API and a media session.
//
// Pictures: each output frame shows the source picture nearest its own time
// on the source's clock (the platform's frame-rate converter), so no picture
// is shown more than half a source frame from its sound. This departs from
// ffmpeg by design, where ffmpeg's pictures leave their time: its `-r`
// output option lets pictures drift about a frame before it drops or
// repeats one (a 60 fps source's pictures then run two or three source
// frames behind their sound) and adds frames at the end, and its fps filter
// shows the last picture nearest each frame, for a 60 fps source the one
// after the frame's time. The reference is the source's own time; the frame
// count is that of the fps filter.
//
// Life: the constructor starts COM (apartment-threaded) and Media
// Foundation on the creating thread; the destructor shuts down the source
// and the session, joins the worker and ends what the constructor started.
// One transcode per object: a second call answers MF_E_INVALIDREQUEST and
// changes nothing.
//
// Paths: a source that exists and is no regular file (a FIFO, a device, a
// folder) is refused before it is opened, so that nothing waits on a FIFO;
// an output that exists and is no regular file, or that names the file of
// the source this object made, is refused before the session creates it.
// The platform refuses the rest: a read-only output, a file another media
// source holds, and it writes the output beside its place and renames it
// in only once finished.
//
// Threading: transcode with a listener runs the session's event loop on one
// worker thread of the object and returns at once; the listener hears the
// result once, on that worker. Without a listener the loop runs on the
// caller's thread. stop may come from any thread. The object may be ended
// from inside onTranscodeFinished: the worker then ends by itself, and COM
// stays started on the creating thread (only that thread can end it).
//
// Output: four progress lines on standard output ("Ready to start.",
// "Started encoding...", "Finished encoding.", "Output file created."), or
// a failure line; written so that the stream's orientation (narrow or wide)
// stays what the host made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "corvane/corvane.h"
#include "core/file_identity.h"
#include "core/platform.h"
#include "transcoder/transcode_profile_interface.h"

namespace corvane_impl {

// The frame-rate rule of the video profile: a rate above 30 becomes 30000/1000;
// the bitrate sees the rate clamped to 15..30, which is returned.
float applyFrameRateRule(uint32_t& numerator, uint32_t& denominator);

class MFTImpl final : public MFTInterface {
public:
    MFTImpl();
    ~MFTImpl() override;
    void release() override { delete this; }
    int32_t transcode(IMFMediaSource* source, const wchar_t* outputUrl, MFTListener* listener) override;
    void stop() override;
    HRESULT createMediaSource(const wchar_t* url, IMFMediaSource** source) override;

private:
    HRESULT prepareSource(IMFMediaSource* newSource);
    HRESULT checkOutputPath(const wchar_t* outputUrl) const;
    int32_t buildTopology(const wchar_t* outputUrl, MFTListener* listener);
    int32_t runSessionEvents(MFTListener* listener);
    HRESULT handleEvent(MediaEventType type, bool& closed);
    HRESULT setAudioAttributes();
    HRESULT setVideoAttributes();
    HRESULT setContainerAttributes();
    void applyEncoderSettings();
    void tuneTransformNode(IMFTopologyNode* node);

    IMFMediaSession* session = nullptr;
    IMFMediaSource* source = nullptr;
    IMFTopology* topology = nullptr;
    IMFTranscodeProfile* profile = nullptr;
    bool platformStarted = false;
    uint32_t targetWidth = 1280, targetHeight = 720;
    uint32_t pixelAspectNum = 1, pixelAspectDen = 1;
    uint32_t frameRateNum = 30000, frameRateDen = 1001;
    std::thread worker;
    std::mutex workerAssigned;  // held by transcode until `worker` is assigned
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};

    // Which start-ups succeeded, so that only those are shut down, and on
    // which thread COM was started (only that thread can end it).
    bool comStarted = false;
    bool mediaFoundationStarted = false;
    std::thread::id creatingThread;
    bool transcodeCalled = false;
    // The file behind the last source createMediaSource made, so that an
    // output naming it (by any name) is refused before it is truncated.
    IMFMediaSource* createdSource = nullptr;  // compared, never used
    FileIdentity createdSourceFile;
};

}  // namespace corvane_impl
