// The sink writer: IMFSinkWriter over libavformat's MP4 (or QuickTime)
// muxer. MFCreateSinkWriterFromURL checks at once that the file can be made
// (a folder that is missing or not writable, or a read-only file at the
// path, fails there) but touches nothing: the recording goes to a sibling
// temporary file that replaces the path once it holds its first fragment
// (RecordingFile), so an older file is replaced only by a recording.
//
// While it records, the file is written in fragments and plays up to its
// last one; Finalize turns it into an ordinary file, in place
// (FragmentedMuxer).
//
// Life: AddStream and SetInputMediaType (before BeginWriting; after it,
// MF_E_INVALIDREQUEST), BeginWriting (needs a stream, MF_E_SINK_NO_STREAMS,
// and every input type, MF_E_INVALIDREQUEST), WriteSample, NotifyEndOfSegment
// per stream (drains a PCM stream's encoder; that stream then refuses
// samples with MF_E_INVALIDREQUEST), Finalize (ends every stream, writes the
// index, closes the file; reports the first error met since BeginWriting).
// After Finalize the writer's calls fail with MF_E_SHUTDOWN. Releasing an
// unfinalised writer leaves the fragments written (Windows' writer leaves a
// file without an index), the samples it still held as the last one. A
// stream that never got a sample is left out of the file; a writer that
// got no sample at all leaves no file.
// SendStreamTick checks its arguments and answers S_OK (an MP4 track has no
// gap marker; the next sample's time tells the gap); Flush and PlaceMarker
// are E_NOTIMPL; GetServiceForStream is MF_E_UNSUPPORTED_SERVICE.
// GetStatistics (one stream, or all summed) fills llLastTimestampReceived,
// qwNumSamplesReceived, qwNumSamplesEncoded (packets made: AAC frames for a
// PCM stream), qwNumSamplesProcessed and qwByteCountProcessed (packets and
// bytes handed to the muxer).
//
// The file header waits until every H.264 stream knows its decoder
// configuration (from MF_MT_MPEG_SEQUENCE_HEADER, or the parameter sets of
// its first sample that has them); packets written before that are kept in
// memory and go out once the header is written. Annex B
// samples are written as they come: libavformat's MP4 muxer writes the avcC
// box from Annex B extradata and converts each packet to length-prefixed NAL
// units itself.
//
// Timing: sample time -> pts; MFSampleExtension_DecodeTimestamp (signed
// 100 ns in the UINT64) -> dts for H.264, else dts = pts; duration from the
// sample, else one frame at the stream's frame rate. Negative decode times
// (B-frames) and the AAC encoder's priming (first frame `delay` samples
// before the first PCM sample, AVCodecParameters.initial_padding set) give
// the muxer a start before zero, which it turns into an edit list, so that
// video and audio both present from their first input time.
//
// Threading: streams may be written from different threads at once, one
// thread per stream at a time. Each stream converts (and encodes) its
// samples under its own lock; the muxer, the pending packets and the
// writer's state are under one muxer lock, always taken after a stream lock.
// Ownership: COM; the writer keeps a reference to nothing the caller passes
// (types are read when given, samples copied into packets).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/mfreadwrite.h"
#include "readwrite/sink_ffmpeg.h"
#include "readwrite/sink_file.h"
#include "readwrite/sink_fragments.h"
#include "readwrite/sink_stream.h"

namespace mfcompat::sink {

class SinkWriter : public ComObject<IMFSinkWriter> {
public:
    // Creates `path` for writing with `muxer`; nothing is left on failure.
    HRESULT open(const std::string& path, const AVOutputFormat* muxer);

    HRESULT AddStream(IMFMediaType* targetMediaType, DWORD* streamIndex) override;
    HRESULT SetInputMediaType(DWORD streamIndex, IMFMediaType* inputMediaType,
                              IMFAttributes* encodingParameters) override;
    HRESULT BeginWriting() override;
    HRESULT WriteSample(DWORD streamIndex, IMFSample* sample) override;
    HRESULT SendStreamTick(DWORD streamIndex, LONGLONG timestamp) override;
    HRESULT PlaceMarker(DWORD, LPVOID) override { return E_NOTIMPL; }
    HRESULT NotifyEndOfSegment(DWORD streamIndex) override;
    HRESULT Flush(DWORD) override { return E_NOTIMPL; }
    HRESULT Finalize() override;
    HRESULT GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) override;
    HRESULT GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* statistics) override;

private:
    enum class State { Configuring, Writing, Finalizing, Finalized };
    struct Pending {
        int stream;
        PacketPtr packet;
    };

    ~SinkWriter() override;

    HRESULT stateError() const;
    HRESULT streamFor(DWORD index, SinkStream** stream);
    HRESULT endStream(DWORD index);
    // Under the muxer lock:
    HRESULT submit(size_t index, std::vector<PacketPtr>& packets, std::vector<uint8_t>& discovered);
    bool readyForHeader() const;
    HRESULT writeHeader();
    HRESULT writePacket(size_t index, PacketPtr packet);
    HRESULT remember(HRESULT hr);

    std::mutex muxerLock;
    State state = State::Configuring;
    // In this order: the muxer goes first, the file it writes into last.
    RecordingFile file;
    FragmentedMuxer fragmenter;
    ff::OutputFormatPtr format;
    std::vector<std::unique_ptr<SinkStream>> streams;
    std::vector<std::vector<uint8_t>> configs;  // per stream, empty until known
    bool headerWritten = false;
    std::vector<Pending> pending;
    HRESULT firstError = S_OK;
};

}  // namespace mfcompat::sink
