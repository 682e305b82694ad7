// EncoderMuxPipelineMFImpl: the Media Foundation backend of the pipeline.
// A sink writer writes the MP4 file; video frames are encoded by an H.264
// encoder transform that this object finds, tunes and drives itself, and
// PCM audio is encoded to AAC by the sink writer.
//
// COM (apartment-threaded) and Media Foundation are started by the
// constructor on the creating thread and shut down by the destructor, which
// must run on the same thread. No lock of its own besides the timeline's:
// see EncoderMuxPipelineHWInterface for what may run concurrently.
//
// Sample times come from MediaTimeline, not straight from the host: video
// times always advance, audio times follow the samples written (silence
// fills a gap, an overlap is trimmed), and a jump of the host's clock moves
// both streams alike. A timestamp whose media time does not fit is refused
// with E_INVALIDARG. Two things wait: an audio block whose stamp is far
// off the sample clock is kept until the next block shows whether it was
// a glitch, and encoded pictures are kept until the sound's first block
// says where the file starts (both are written at the latest when the file
// is finished).
//
// A file in which nothing was recorded (no frame taken by the encoder, no
// audio written) is not left when the writer is given up (closeWriter, or
// destruction); a file that holds a recording is never removed.
//
// The methods are in encoder_mux_pipeline_mf_impl.cpp (construction, opening,
// beginning, finishing and closing the file), _streams.cpp (adding the video
// and audio streams, the encoder's set-up) and _samples.cpp (frames through
// the encoder into the file, PCM into the sink writer).
#pragma once

#include <atomic>
#include <vector>
#include <string>

#include "encmux/encoder_mux_pipeline_hw_interface.h"
#include "encmux/media_timeline.h"
#include "core/platform.h"

class EncoderMuxPipelineMFImpl final : public EncoderMuxPipelineHWInterface {
public:
    EncoderMuxPipelineMFImpl();
    EncoderMuxPipelineMFImpl(const EncoderMuxPipelineMFImpl&) = delete;
    EncoderMuxPipelineMFImpl& operator=(const EncoderMuxPipelineMFImpl&) = delete;

    bool isWriterReady() override { return sinkWriter != nullptr; }
    bool hasVideoStream() override { return videoStreamIndex >= 0; }
    bool hasAudioStream() override { return audioStreamIndex >= 0; }
    int32_t openOutput(const char* path) override;
    int32_t addVideoStream(int32_t width, int32_t height, float frameRate) override;
    int32_t addAudioStream(int32_t sampleRate, int32_t channelCount) override;
    int32_t writeVideoFrame(int32_t width, int32_t height, int32_t pixelFormat, const uint8_t* const* planes,
                            const int32_t* planeWidths, const int32_t* planeHeights, const int32_t* planeStrides,
                            int64_t reserved, int64_t timestampMs) override;
    int32_t writeAudioSamples(int32_t reserved1, int32_t reserved2, const void* data, uint32_t byteCount,
                              int64_t timestampMs) override;
    int32_t beginWriting() override;
    int32_t finishWriting() override;
    int32_t closeWriter() override;
    void release() override { delete this; }

private:
    ~EncoderMuxPipelineMFImpl();

    // Video stream set-up steps.
    HRESULT activateEncoder();
    void tuneEncoder();
    HRESULT createVideoType(int32_t width, int32_t height, float frameRate, IMFMediaType** type);
    HRESULT chooseEncoderInputType();
    // Sample writing steps.
    HRESULT copyFrameIntoInputBuffer(int32_t width, int32_t height, const uint8_t* const* planes,
                                     const int32_t* planeWidths, const int32_t* planeHeights,
                                     const int32_t* planeStrides);
    HRESULT feedEncoder(IMFSample* rawSample);
    HRESULT writeReadyOutputs();
    HRESULT pullEncodedSample(IMFSample** sample);
    void drainEncoder();
    // PCM bytes as one run: `headBytes` carried over from the last block,
    // then the block's `data`; neither (both null) is silence.
    struct PcmBytes {
        const BYTE* head = nullptr;
        uint32_t headBytes = 0;
        const BYTE* data = nullptr;
        void copy(uint32_t from, uint32_t count, BYTE* out) const;
    };
    HRESULT writePcm(const PcmBytes& bytes, uint32_t from, uint32_t byteCount, int64_t time);
    HRESULT writePlacedAudio(const PcmBytes& bytes, const MediaTimeline::AudioPlacement& placement);
    HRESULT writeHeldAudio(const int64_t* nextTimestampMs);
    HRESULT writeEncodedVideo(IMFSample* encoded);
    HRESULT writeHeldVideo(int64_t offset);
    void forgetHeldSamples();
    void forgetPartialFrame() { partialFrameBytes = 0; }
    void giveUpWriter();

    IMFSinkWriter* sinkWriter = nullptr;
    // Read by the pushes of both kinds while control operations set them.
    std::atomic<int32_t> videoStreamIndex{-1};
    std::atomic<int32_t> audioStreamIndex{-1};
    IMFTransform* encoder = nullptr;
    // The last addVideoStream ran to its end: the encoder has its types and
    // was told a stream starts. A set-up that failed half-way keeps the
    // encoder and the stream, but no frame may reach such an encoder.
    bool encoderReady = false;
    DWORD encoderInputStreamId = 0xFFFFFFFF;
    DWORD encoderOutputStreamId = 0xFFFFFFFF;
    IMFMediaBuffer* inputBuffer = nullptr;
    MFT_OUTPUT_STREAM_INFO outputStreamInfo{};
    int64_t frameDuration = 0;
    bool comStarted = false;
    bool platformStarted = false;
    // Negotiated encoder input subtype; frames arrive as I420 and are laid
    // out in this subtype's order in inputBuffer.
    GUID encoderInputSubtype{};
    int32_t inputBufferWidth = 0;
    int32_t inputBufferHeight = 0;
    int32_t audioBlockBytes = 0;  // one sample of every channel
    // The start of a sample frame the last PCM block ended inside (audio
    // pushes only). AAC carries at most 8 channels of 2 bytes.
    static constexpr uint32_t kMaxFrameBytes = 16;
    uint8_t partialFrame[kMaxFrameBytes] = {};
    uint32_t partialFrameBytes = 0;
    MediaTimeline timeline;
    // The whole sample frames of an audio block the timeline holds (video
    // pushes never touch it).
    std::vector<uint8_t> heldPcm;
    // Encoded pictures waiting for the file's offset (MediaTimeline::
    // fileOffset); video pushes and finishing only.
    std::vector<IMFSample*> heldVideo;
    // The writer's first failure: a push that is held instead of written
    // reports it as a written one would.
    std::atomic<HRESULT> writeFailure{S_OK};
    HRESULT noteWrite(HRESULT hr) {
        HRESULT none = S_OK;
        if (FAILED(hr)) writeFailure.compare_exchange_strong(none, hr);
        return hr;
    }
    std::wstring outputPath;
    std::atomic<bool> recorded{false};
};
