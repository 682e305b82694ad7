// The source reader: the platform's media source (readwrite/media_source.h)
// for one file, its audio and video streams offered as Media Foundation
// streams (container order, other kinds left out, cover pictures too), and
// for decoded video the registered decoder transform of the stream's type;
// samples read synchronously.
//
// Conventions, as on Windows where they matter to callers:
// - Times are 100-ns units from the start of the presentation (the
//   container's start time is subtracted, so MPEG-TS clips start near 0 as
//   MP4 ones do). Native samples carry the packet's presentation time (its
//   decode time when it has none) and MFSampleExtension_DecodeTimestamp.
// - Native samples are the container's packets as stored: H.264 and HEVC
//   from MP4 or Matroska stay length-prefixed (no start codes).
// - Decoded video is delivered in the decoder's frame: 16-aligned for
//   H.264 (1920x1088 for 1080p) with MF_MT_MINIMUM_DISPLAY_APERTURE giving the
//   picture, which sits top-left; the margin repeats the edge pixels.
// - Video decodes into NV12, I420/IYUV, YUY2 and, when the caller enabled
//   MF_SOURCE_READER_ENABLE_(ADVANCED_)VIDEO_PROCESSING, RGB32 (B, G, R,
//   0xFF). Audio streams deliver their native samples only: their one
//   accepted type is the native one. MF_LOW_LATENCY on the reader's
//   attributes is set on its video decoders' own before their input type.
// - With video processing, interlaced pictures (by the decoder's flag, or
//   the output type's MF_MT_INTERLACE_MODE) are deinterlaced.
// - A damaged packet is dropped and reading goes on with the next one; the
//   decoder recovers at the next key frame. Pictures that only serve as
//   references before the presentation starts (an edit list's) are not
//   delivered.
// - A seek lands on the key frame at or before the requested time; the
//   first sample after it is that key frame (marked discontinuous).
// - Read errors of the container (a cut file) end every stream as its end
//   would, after the decoders gave out what they hold.
// - Packets of a selected stream the caller is not reading wait in a queue
//   (up to kQueueLimitBytes per stream, the oldest dropped beyond that).
//
// Threading: one object per file; calls are serialised by a lock, so one
// thread at a time does the work. Ownership follows COM.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/mfreadwrite.h"
#include "readwrite/media_source.h"
#include "readwrite/source_ffmpeg.h"
#include "readwrite/source_media_types.h"
#include "readwrite/source_video_decoder.h"
#include "transforms/deinterlacer.h"

namespace mfcompat::source {

struct ReaderStream {
    DWORD id = 0;  // the media source's stream identifier
    const AVStream* stream = nullptr;
    bool video = false;
    bool selected = false;
    bool ended = false;
    bool discontinuity = true;
    ComPtr<IMFMediaType> nativeType;
    ComPtr<IMFMediaType> currentType;
    // Set when the current type is an uncompressed video type.
    std::unique_ptr<VideoDecoder> decoder;
    FrameConverter converter;
    // With video processing, interlaced pictures are made progressive
    // before they are converted.
    Deinterlacer deinterlacer;
    VideoLayout layout;
    std::deque<PacketPtr> queue;
    size_t queuedBytes = 0;
};

class SourceReader : public ComObject<IMFSourceReader> {
public:
    static HRESULT open(const std::string& path, IMFAttributes* attributes, IMFSourceReader** reader);

    HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) override;
    HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) override;
    HRESULT GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) override;
    HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) override;
    HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) override;
    HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override;
    HRESULT ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override;
    HRESULT Flush(DWORD streamIndex) override;
    HRESULT GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID riid, LPVOID* object) override;
    HRESULT GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) override;

    static constexpr size_t kQueueLimitBytes = 32u << 20;

private:
    SourceReader() = default;
    ~SourceReader() override;
    HRESULT load(const std::string& path, IMFAttributes* attributes);
    HRESULT takeStreams(IMFPresentationDescriptor* presentation);
    // The reader stream a caller's index names (first video/audio aliases
    // resolved), or -1.
    int resolve(DWORD streamIndex) const;
    void select(ReaderStream& stream, bool selected);
    void discardPending(ReaderStream& stream);
    HRESULT setVideoOutput(ReaderStream& stream, REFGUID subtype);
    DWORD characteristics() const;

    // Reading.
    enum class Pull { Packet, End, Error };
    Pull demux(PacketPtr& packet, int& owner);
    Pull nextPacketFor(int index, PacketPtr& packet);
    Pull nextPacketOfAny(int& index, PacketPtr& packet);
    void enqueue(ReaderStream& stream, PacketPtr packet);
    HRESULT readFrom(int index, DWORD& flags, ComPtr<IMFSample>& sample);
    HRESULT readAny(int& index, DWORD& flags, ComPtr<IMFSample>& sample);
    ComPtr<IMFSample> sampleOf(ReaderStream& stream, const AVPacket* packet);
    HRESULT deliverPacket(ReaderStream& stream, const AVPacket* packet, ComPtr<IMFSample>& sample);
    bool notePictureAspect(ReaderStream& stream, AVFrame* frame);
    HRESULT deliverFrame(ReaderStream& stream, DWORD& flags, ComPtr<IMFSample>& sample);
    // Feeds one packet to a decoding stream; S_FALSE when pictures must come
    // out first (the packet is kept at the front of the stream's queue).
    HRESULT feed(ReaderStream& stream, PacketPtr& packet);

    std::mutex lock;
    ComPtr<IMFMediaSource> source;
    ComPtr<IPacketSource> packets;
    std::vector<ReaderStream> streams;
    bool videoProcessing = false;
    bool lowLatency = false;  // MF_LOW_LATENCY: passed on to the video decoders
    bool demuxEnded = false;
    LONGLONG originHns = 0;
    LONGLONG duration = -1;  // 100 ns; -1 when the container does not say
    LONGLONG fileSize = -1;

    // The picture being delivered and the decoder's sample that carries it.
    FramePtr frame;
    ComPtr<IMFSample> picture;
};

}  // namespace mfcompat::source
