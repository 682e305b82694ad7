// One stream of the sink writer: its stored format (H.264 or AAC), the
// format of the samples written to it, and the turning of those samples
// into packets for libavformat.
//
// Stored formats (AddStream):
//   H.264  MFVideoFormat_H264 with MF_MT_FRAME_SIZE and MF_MT_FRAME_RATE;
//          MF_MT_AVG_BITRATE, MF_MT_PIXEL_ASPECT_RATIO (default 1:1),
//          MF_MT_MPEG2_PROFILE and MF_MT_MPEG_SEQUENCE_HEADER are optional.
//          Time base 1/90000.
//   AAC    MFAudioFormat_AAC with a rate the AAC encoder takes and 1 to 8
//          channels; MF_MT_AUDIO_BITS_PER_SAMPLE 16 if present; bit rate as
//          the AAC encoder reads it. Time base 1/rate.
// Inputs (SetInputMediaType): H.264 on an H.264 stream (passed through; a
// raw video input is MF_E_TOPO_CODEC_NOT_FOUND); on an AAC stream, 16-bit
// PCM of the same rate and channels (encoded by the AAC transform) or AAC of
// the same rate and channels (passed through, raw payload only).
//
// Decoder configuration: an H.264 stream takes MF_MT_MPEG_SEQUENCE_HEADER
// from its stored or input type; without one it waits for the first sample
// that holds an SPS and a PPS (Annex B) and takes those. AAC streams know
// theirs once the input type is set.
//
// Threading: a stream is used under its own `mutex` (held by the writer
// around sample conversion); the decoder configuration, once discovered, is
// handed to the writer, which keeps it under the muxer lock. The counters
// are atomic for GetStatistics.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mfreadwrite.h"
#include "readwrite/sink_ffmpeg.h"

namespace mfcompat::sink {

class SinkStream {
public:
    enum class Kind { H264, Aac };

    static HRESULT create(IMFMediaType* target, std::unique_ptr<SinkStream>& stream);

    HRESULT setInput(IMFMediaType* input);
    bool hasInput() const { return mode != Mode::None; }
    Kind kind() const { return streamKind; }
    AVRational timeBase() const { return base; }

    // The decoder configuration known before any sample (empty for an
    // H.264 stream that waits for its first parameter sets).
    const std::vector<uint8_t>& initialConfig() const { return config; }
    // Fills an AVStream's parameters and time base; `extradata` is the
    // decoder configuration (Annex B SPS/PPS, or the AudioSpecificConfig).
    HRESULT describe(AVStream* stream, const std::vector<uint8_t>& extradata) const;

    // The packets (in timeBase()) of one written sample; `discovered` gets
    // parameter sets found in it when the stream still needs them.
    HRESULT packetsFor(IMFSample* sample, bool wantConfig, std::vector<PacketPtr>& packets,
                       std::vector<uint8_t>& discovered);
    // The encoder's remaining packets (PCM inputs); afterwards the stream
    // takes no more samples.
    HRESULT finish(std::vector<PacketPtr>& packets);
    bool ended() const { return isEnded; }

    std::mutex mutex;
    std::atomic<uint64_t> samplesReceived{0};
    std::atomic<uint64_t> samplesEncoded{0};
    std::atomic<uint64_t> samplesWritten{0};
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<LONGLONG> lastTimeReceived{0};

private:
    enum class Mode { None, Passthrough, EncodePcm };

    SinkStream() = default;
    HRESULT readVideoTarget(IMFMediaType* target);
    HRESULT readAudioTarget(IMFMediaType* target);
    HRESULT setVideoInput(IMFMediaType* input);
    HRESULT setAudioInput(IMFMediaType* input);
    HRESULT startEncoder(IMFMediaType* input);
    HRESULT videoPacket(IMFSample* sample, PacketPtr& packet) const;
    HRESULT audioPacket(IMFSample* sample, PacketPtr& packet);
    HRESULT pullEncoded(std::vector<PacketPtr>& packets);

    Kind streamKind = Kind::H264;
    Mode mode = Mode::None;
    AVRational base{1, 90000};
    std::vector<uint8_t> config;

    // H.264
    UINT32 width = 0, height = 0;
    UINT32 fpsNum = 0, fpsDen = 1;
    UINT32 parNum = 1, parDen = 1;
    UINT32 profile = 0;
    // AAC
    UINT32 rate = 0, channels = 0;
    UINT32 delay = 0;  // priming samples the encoder puts ahead of the input
    ComPtr<IMFTransform> encoder;
    bool anchored = false;  // the first audio packet fixed the mapping below
    LONGLONG anchorTime = 0;
    int64_t anchorPts = 0;

    UINT32 bitrate = 0;
    bool isEnded = false;
};

}  // namespace mfcompat::sink
