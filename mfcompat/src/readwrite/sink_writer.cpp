/*
 * Drives a recording from stream setup to finished file. Each written sample is turned into
 * packets by its SinkStream, then passes through submit and writePacket to the fragment muxer,
 * which owns the layout on disk. The state moves from Configuring through Writing and Finalizing
 * to Finalized, and each call is checked against it. The file header waits until every stream's
 * decoder configuration is known, and packets queue up until then. Where both locks are held, a
 * stream's mutex is taken before muxerLock; the reverse order could deadlock. The first lasting
 * failure is kept in firstError and ends further writing.
 */
#include "readwrite/sink_writer.h"

#include <algorithm>
#include <new>

#include "readwrite/sink_path.h"
#include "win32/file_sharing.h"

namespace mfcompat::sink {

// Takes no lock, so no other thread may still be inside a method.
SinkWriter::~SinkWriter() {
    // Released without Finalize: what was recorded stays as fragments, the
    // packets still held becoming the last one, up to where they show whole.
    if (headerWritten && state != State::Finalized) fragmenter.writeFragment();
    // The I/O context is the file's, not one avio_open made.
    if (format) format->pb = nullptr;
}

// Must succeed before any other method is used: BeginWriting adds its streams to the context made
// here, and the header goes out through the pb set here.
HRESULT SinkWriter::open(const std::string& path, const AVOutputFormat* muxer) {
    HRESULT hr = file.prepare(path);
    if (FAILED(hr)) return hr;
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, muxer, nullptr, nullptr) < 0 || !context) return E_OUTOFMEMORY;
    format.reset(context);
    format->pb = file.io();
    return S_OK;
}

// ---- configuration --------------------------------------------------------------

HRESULT SinkWriter::stateError() const {
    // For calls that need Writing: Configuring means the call came too early, anything else that
    // it came too late. The configuration methods make the opposite choice, since for them Writing
    // is the wrong moment.
    return state == State::Configuring ? MF_E_INVALIDREQUEST : MF_E_SHUTDOWN;
}

HRESULT SinkWriter::AddStream(IMFMediaType* targetMediaType, DWORD* streamIndex) {
    if (!targetMediaType || !streamIndex) return E_POINTER;
    std::lock_guard guard(muxerLock);
    if (state != State::Configuring) return state == State::Writing ? MF_E_INVALIDREQUEST : MF_E_SHUTDOWN;
    std::unique_ptr<SinkStream> stream;
    HRESULT hr = SinkStream::create(targetMediaType, stream);
    if (FAILED(hr)) return hr;
    streams.push_back(std::move(stream));
    *streamIndex = static_cast<DWORD>(streams.size() - 1);
    return S_OK;
}

HRESULT SinkWriter::SetInputMediaType(DWORD streamIndex, IMFMediaType* inputMediaType, IMFAttributes*) {
    std::lock_guard guard(muxerLock);
    if (state != State::Configuring) return state == State::Writing ? MF_E_INVALIDREQUEST : MF_E_SHUTDOWN;
    if (streamIndex >= streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    if (!inputMediaType) return E_POINTER;
    return streams[streamIndex]->setInput(inputMediaType);
}

HRESULT SinkWriter::BeginWriting() {
    std::lock_guard guard(muxerLock);
    if (state != State::Configuring) return state == State::Writing ? MF_E_INVALIDREQUEST : MF_E_SHUTDOWN;
    if (streams.empty()) return MF_E_SINK_NO_STREAMS;
    for (auto& stream : streams)
        if (!stream->hasInput()) return MF_E_INVALIDREQUEST;
    // Runs in the order of AddStream, so one index serves streams, configs and format->streams
    // alike.
    for (auto& stream : streams) {
        if (!avformat_new_stream(format.get(), nullptr)) return E_OUTOFMEMORY;
        configs.push_back(stream->initialConfig());
    }
    state = State::Writing;
    // An H.264 stream still waiting for its parameter sets leaves its config empty; the header is
    // then written from submit, or at the latest from Finalize.
    return readyForHeader() ? remember(writeHeader()) : S_OK;
}

// ---- writing --------------------------------------------------------------------

HRESULT SinkWriter::streamFor(DWORD index, SinkStream** stream) {
    std::lock_guard guard(muxerLock);
    if (state != State::Writing) return stateError();
    if (index >= streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    *stream = streams[index].get();
    return S_OK;
}

HRESULT SinkWriter::WriteSample(DWORD streamIndex, IMFSample* sample) {
    SinkStream* stream = nullptr;
    HRESULT hr = streamFor(streamIndex, &stream);
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;
    // Held until submit returns, so that packets of one stream reach the muxer in the order their
    // samples were converted.
    std::lock_guard streamGuard(stream->mutex);
    std::vector<PacketPtr> packets;
    std::vector<uint8_t> discovered;
    bool wantConfig = false;
    {
        // muxerLock is dropped again before the conversion, so a slow encode holds up only its own
        // stream. The answer can't go stale meanwhile: this stream's config changes only in
        // submit, under the stream mutex held here.
        std::lock_guard guard(muxerLock);
        wantConfig = configs[streamIndex].empty();
    }
    hr = stream->packetsFor(sample, wantConfig, packets, discovered);
    std::lock_guard guard(muxerLock);
    // Checked again because Finalize may have begun during the conversion; the packets are then
    // dropped.
    if (state != State::Writing) return stateError();
    // A sample the caller got wrong is refused alone; a failing encoder
    // spoils the file.
    if (hr == MF_E_INVALIDREQUEST || hr == MF_E_NO_SAMPLE_TIMESTAMP) return hr;
    if (FAILED(hr)) return remember(hr);
    return submit(streamIndex, packets, discovered);
}

HRESULT SinkWriter::SendStreamTick(DWORD streamIndex, LONGLONG) {
    SinkStream* stream = nullptr;
    // An MP4 track has no way to say "no data here"; the next sample's time
    // tells the gap.
    return streamFor(streamIndex, &stream);
}

// Leaves the state unchecked, because Finalize calls it while Finalizing, when streamFor would
// refuse.
HRESULT SinkWriter::endStream(DWORD index) {
    SinkStream* stream = streams[index].get();
    std::lock_guard streamGuard(stream->mutex);
    std::vector<PacketPtr> packets;
    std::vector<uint8_t> none;
    HRESULT hr = stream->finish(packets);
    std::lock_guard guard(muxerLock);
    if (FAILED(hr)) return remember(hr);
    return submit(index, packets, none);
}

HRESULT SinkWriter::NotifyEndOfSegment(DWORD streamIndex) {
    SinkStream* stream = nullptr;
    DWORD first = streamIndex, last = streamIndex;
    if (streamIndex == MF_SINK_WRITER_ALL_STREAMS) {
        HRESULT hr = streamFor(0, &stream);
        if (FAILED(hr)) return hr;
        first = 0;
        // Can't wrap below zero: streamFor(0) has just succeeded, so there is at least one stream.
        last = static_cast<DWORD>(streams.size() - 1);
    } else {
        HRESULT hr = streamFor(streamIndex, &stream);
        if (FAILED(hr)) return hr;
    }
    HRESULT result = S_OK;
    for (DWORD i = first; i <= last; ++i) {
        HRESULT hr = endStream(i);
        // A failure doesn't stop the loop; the remaining streams are still drained and the first
        // failure is reported.
        if (SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT SinkWriter::Finalize() {
    {
        std::lock_guard guard(muxerLock);
        if (state != State::Writing) return stateError();
        // Turns new samples away while the streams drain. The lock has to be released before
        // endStream, which takes a stream's mutex and then muxerLock itself.
        state = State::Finalizing;
    }
    // Results can be ignored here, as endStream records failures in firstError, which is returned
    // below.
    for (size_t i = 0; i < streams.size(); ++i) endStream(static_cast<DWORD>(i));
    std::lock_guard guard(muxerLock);
    if (!headerWritten) remember(writeHeader());
    if (headerWritten && SUCCEEDED(firstError)) remember(fragmenter.finish());
    file.finished();
    // Set after a failure too, which keeps the destructor from writing another fragment.
    state = State::Finalized;
    return firstError;
}

// ---- the muxer (under muxerLock) ------------------------------------------------

HRESULT SinkWriter::remember(HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(firstError)) firstError = hr;
    return hr;
}

HRESULT SinkWriter::submit(size_t index, std::vector<PacketPtr>& packets, std::vector<uint8_t>& discovered) {
    if (FAILED(firstError)) return firstError;
    // The first configuration found wins; later ones are ignored.
    if (configs[index].empty() && !discovered.empty()) configs[index] = std::move(discovered);
    if (!headerWritten) {
        // One queue for all streams keeps arrival order. Audio packets, for example, wait here
        // until the first video sample with an SPS and a PPS completes the configs; that same call
        // then writes the header and the queue.
        for (PacketPtr& packet : packets) pending.push_back({static_cast<int>(index), std::move(packet)});
        return readyForHeader() ? remember(writeHeader()) : S_OK;
    }
    for (PacketPtr& packet : packets) {
        HRESULT hr = writePacket(index, std::move(packet));
        if (FAILED(hr)) return remember(hr);
    }
    return S_OK;
}

bool SinkWriter::readyForHeader() const {
    for (const auto& config : configs)
        if (config.empty()) return false;
    return true;
}

// Also called at Finalize for a stream that never told its configuration:
// the muxer then decides whether the file can be written.
HRESULT SinkWriter::writeHeader() {
    for (size_t i = 0; i < streams.size(); ++i) {
        HRESULT hr = streams[i]->describe(format->streams[i], configs[i]);
        if (FAILED(hr)) return hr;
    }
    HRESULT started = fragmenter.start(format.get(), file);
    if (FAILED(started)) return started;
    // Set only once the fragment muxer has started, since the destructor and Finalize rely on it
    // before using fragmenter.
    headerWritten = true;
    std::vector<Pending> queued = std::move(pending);
    pending.clear();
    for (Pending& item : queued) {
        HRESULT hr = writePacket(static_cast<size_t>(item.stream), std::move(item.packet));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT SinkWriter::writePacket(size_t index, PacketPtr packet) {
    SinkStream& stream = *streams[index];
    AVStream* target = format->streams[index];
    packet->stream_index = static_cast<int>(index);
    // The muxer may choose another time base when its header is written: 3000 ticks of 1/90000
    // would become 500 in a track of 1/15000.
    av_packet_rescale_ts(packet.get(), stream.timeBase(), target->time_base);
    // Read now, because the packet is moved away before the counters are updated.
    const int size = packet->size;
    HRESULT hr = fragmenter.add(static_cast<int>(index), std::move(packet));
    if (FAILED(hr)) return hr;
    // Counts packets the fragment muxer accepted, which may still be waiting in memory for their
    // fragment.
    ++stream.samplesWritten;
    stream.bytesWritten += static_cast<uint64_t>(size);
    return S_OK;
}

// ---- the rest -------------------------------------------------------------------

HRESULT SinkWriter::GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::lock_guard guard(muxerLock);
    return state == State::Finalized ? MF_E_SHUTDOWN : MF_E_UNSUPPORTED_SERVICE;
}

HRESULT SinkWriter::GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* statistics) {
    if (!statistics) return E_POINTER;
    if (statistics->cb != sizeof(MF_SINK_WRITER_STATISTICS)) return E_INVALIDARG;
    std::lock_guard guard(muxerLock);
    if (state == State::Finalized) return MF_E_SHUTDOWN;
    size_t first = streamIndex, last = streamIndex;
    if (streamIndex == MF_SINK_WRITER_ALL_STREAMS) {
        first = 0;
        last = streams.size() - 1;
    } else if (streamIndex >= streams.size()) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    *statistics = {};
    statistics->cb = sizeof(MF_SINK_WRITER_STATISTICS);
    // With no streams, last has wrapped to the largest size_t, and the second condition ends the
    // loop at once. Counts are summed over the streams but the timestamp is the latest: 100 and
    // 250 samples give 350, times 7 and 9 give 9.
    for (size_t i = first; i <= last && i < streams.size(); ++i) {
        const SinkStream& s = *streams[i];
        statistics->llLastTimestampReceived = std::max<LONGLONG>(statistics->llLastTimestampReceived, s.lastTimeReceived);
        statistics->qwNumSamplesReceived += s.samplesReceived;
        statistics->qwNumSamplesEncoded += s.samplesEncoded;
        statistics->qwNumSamplesProcessed += s.samplesWritten;
        statistics->qwByteCountProcessed += s.bytesWritten;
    }
    return S_OK;
}

}  // namespace mfcompat::sink

using mfcompat::sink::SinkWriter;

HRESULT MFCreateSinkWriterFromURL(LPCWSTR outputURL, IMFByteStream* byteStream, IMFAttributes* attributes,
                                  IMFSinkWriter** sinkWriter) {
    if (!sinkWriter) return E_POINTER;
    *sinkWriter = nullptr;
    if (!outputURL) return E_POINTER;
    if (byteStream) return E_NOTIMPL;
    std::string path;
    HRESULT hr = mfcompat::sink::narrowPath(outputURL, path);
    // Path, sharing and container are settled before open(), so a refused request never reaches
    // RecordingFile::prepare.
    if (SUCCEEDED(hr)) hr = mfcompat::checkWriteSharing(path);
    if (FAILED(hr)) return hr;
    const AVOutputFormat* muxer = nullptr;
    hr = mfcompat::sink::chooseMuxer(attributes, path, &muxer);
    if (FAILED(hr)) return hr;
    auto* writer = new (std::nothrow) SinkWriter();
    if (!writer) return E_OUTOFMEMORY;
    hr = writer->open(path, muxer);
    if (FAILED(hr)) {
        writer->Release();
        return hr;
    }
    *sinkWriter = writer;
    return S_OK;
}
