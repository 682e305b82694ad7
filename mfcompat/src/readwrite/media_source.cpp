/*
 * Presents a demuxed media file as a Media Foundation source. The resolver turns a URL into a path
 * and opens it, descriptors tell the caller which streams exist, and a reader then pulls packets
 * through readPacket. Stream ids are positions in file.streams; idOfContainerIndex leads from the
 * demuxer's own index back to them, with -1 for a stream that is not read. Either beginReading or
 * selectStream must come before readPacket, since open maps no stream and unmapped packets are
 * dropped. One lock guards the reading state, while the two progress positions are atomics.
 */
#include "readwrite/media_source.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "codec/codec_parameters.h"
#include "mf/media_objects.h"
#include "readwrite/source_media_types.h"
#include "win32/path_conversion.h"

namespace mfcompat::source {

// Sample times are in 100 ns and relative to `origin`: a packet at 2 s with an origin of 0.5 s
// gets 15,000,000. Returns null when no sample could be made.
ComPtr<IMFSample> sampleOfPacket(const AVPacket* packet, AVRational base, LONGLONG origin) {
    ComPtr<IMFSample> sample = newSampleWithBytes(packet->data, static_cast<DWORD>(packet->size));
    if (!sample) return nullptr;
    int64_t presented = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // No encoder holds a picture back for seconds: a presentation time that
    // far from its decode time is damage, and believing it would stretch
    // the timeline (and every output made at a fixed rate) by that much.
    constexpr LONGLONG kLongestReorderDelay = 10 * 10'000'000LL;
    // With a presentation time of 12 s and a decode time of 1 s the gap is 11 s, so the decode
    // time is used; a gap of exactly 10 s is still believed.
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE &&
        std::llabs(toHns(packet->pts, base) - toHns(packet->dts, base)) > kLongestReorderDelay)
        presented = packet->dts;
    // A packet with neither time leaves the sample without one, so that it is not mistaken for a
    // picture at zero.
    if (presented != AV_NOPTS_VALUE) sample->SetSampleTime(toHns(presented, base) - origin);
    if (packet->dts != AV_NOPTS_VALUE)
        sample->SetUINT64(MFSampleExtension_DecodeTimestamp, static_cast<UINT64>(toHns(packet->dts, base) - origin));
    // A duration is a span, so the origin is not taken off; libavformat gives 0 when it is
    // unknown, and then none is set.
    if (packet->duration > 0) sample->SetSampleDuration(toHns(packet->duration, base));
    if (packet->flags & AV_PKT_FLAG_KEY) sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
    // The decoder needs such a packet to build later pictures, but its own output is not meant to
    // be shown.
    if (packet->flags & AV_PKT_FLAG_DISCARD) sample->SetUINT32(MFCompatSampleExtension_ReferenceOnly, TRUE);
    // Tells the consumer that the sample time above is really a decode time. A packet whose
    // presentation time was rejected as damage does not get this mark, since it did carry one.
    if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
        sample->SetUINT32(MFCompatSampleExtension_DecodeTimeOnly, TRUE);
    size_t setupSize = 0;
    // New codec setup in mid-stream travels with the first packet that needs it. The size limit
    // keeps the cast to UINT32 from cutting the length.
    if (const uint8_t* setup = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &setupSize);
        setup && setupSize > 0 && setupSize <= UINT32_MAX)
        sample->SetBlob(MFCompatSampleExtension_NewSetup, setup, static_cast<UINT32>(setupSize));
    if (std::vector<UINT8> side = packSideData(packet); !side.empty() && side.size() <= UINT32_MAX)
        sample->SetBlob(MFCompatSampleExtension_PacketSideData, side.data(), static_cast<UINT32>(side.size()));
    return sample;
}

}  // namespace mfcompat::source

namespace mfcompat::session {

namespace {

// Types are handed out and taken in as copies, so a caller that changes its own does not alter the
// handler's. A null `type` gives an empty copy; null comes back when none could be made.
ComPtr<IMFMediaType> copyOf(IMFMediaType* type) {
    ComPtr<IMFMediaType> copy = newMediaType();
    if (copy && type) type->CopyAllItems(copy.get());
    return copy;
}

// Only the major type and subtype count: two H.264 types with different frame sizes are the same
// format here.
bool sameFormat(IMFMediaType* a, IMFMediaType* b) {
    GUID majorA = GUID_NULL, majorB = GUID_NULL, subA = GUID_NULL, subB = GUID_NULL;
    a->GetGUID(MF_MT_MAJOR_TYPE, &majorA);
    b->GetGUID(MF_MT_MAJOR_TYPE, &majorB);
    a->GetGUID(MF_MT_SUBTYPE, &subA);
    b->GetGUID(MF_MT_SUBTYPE, &subB);
    return majorA == majorB && subA == subB;
}

}  // namespace

// ---- media type handler --------------------------------------------------------

MediaTypeHandler::MediaTypeHandler(ComPtr<IMFMediaType> type) : nativeType(type), currentType(std::move(type)) {}

// On a mismatch `closest` receives a copy of the native type, which the caller releases; on a
// match it stays null.
HRESULT MediaTypeHandler::IsMediaTypeSupported(IMFMediaType* mediaType, IMFMediaType** closest) {
    if (closest) *closest = nullptr;
    if (!mediaType) return E_POINTER;
    std::lock_guard guard(lock);
    if (sameFormat(mediaType, nativeType.get())) return S_OK;
    if (closest) *closest = copyOf(nativeType.get()).detach();
    return MF_E_INVALIDMEDIATYPE;
}

HRESULT MediaTypeHandler::GetMediaTypeCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT MediaTypeHandler::GetMediaTypeByIndex(DWORD index, IMFMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    // One type is offered, so index 1 already ends a caller's enumeration.
    if (index != 0) return MF_E_NO_MORE_TYPES;
    std::lock_guard guard(lock);
    *mediaType = copyOf(nativeType.get()).detach();
    return *mediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaTypeHandler::SetCurrentMediaType(IMFMediaType* mediaType) {
    if (!mediaType) return E_POINTER;
    std::lock_guard guard(lock);
    // The source delivers its stream as stored: only that format is current.
    if (!sameFormat(mediaType, nativeType.get())) return MF_E_INVALIDMEDIATYPE;
    // Replaces the pointer instead of writing into the type: currentType starts out as the same
    // object as nativeType, and a change in place would alter both.
    currentType = copyOf(mediaType);
    return currentType ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaTypeHandler::GetCurrentMediaType(IMFMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    std::lock_guard guard(lock);
    *mediaType = copyOf(currentType.get()).detach();
    return *mediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaTypeHandler::GetMajorType(GUID* majorType) {
    if (!majorType) return E_POINTER;
    std::lock_guard guard(lock);
    return nativeType->GetGUID(MF_MT_MAJOR_TYPE, majorType);
}

// ---- descriptors -------------------------------------------------------------------

HRESULT StreamDescriptor::GetStreamIdentifier(DWORD* identifier) {
    if (!identifier) return E_POINTER;
    *identifier = id;
    return S_OK;
}

HRESULT StreamDescriptor::GetMediaTypeHandler(IMFMediaTypeHandler** result) {
    if (!result) return E_POINTER;
    // Each call gives out the same handler, so a type made current by one caller is what the next
    // one reads back.
    handler.copyTo(result);
    return S_OK;
}

HRESULT PresentationDescriptor::GetStreamDescriptorCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard guard(lock);
    *count = static_cast<DWORD>(entries.size());
    return S_OK;
}

HRESULT PresentationDescriptor::GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                           IMFStreamDescriptor** descriptor) {
    if (!selected || !descriptor) return E_POINTER;
    *descriptor = nullptr;
    std::lock_guard guard(lock);
    if (index >= entries.size()) return E_INVALIDARG;
    *selected = entries[index].selected ? TRUE : FALSE;
    entries[index].descriptor.copyTo(descriptor);
    return S_OK;
}

// Changes the flag in this descriptor alone; which streams are really read is set by beginReading
// and selectStream.
HRESULT PresentationDescriptor::SelectStream(DWORD index) {
    std::lock_guard guard(lock);
    if (index >= entries.size()) return E_INVALIDARG;
    entries[index].selected = true;
    return S_OK;
}

HRESULT PresentationDescriptor::DeselectStream(DWORD index) {
    std::lock_guard guard(lock);
    if (index >= entries.size()) return E_INVALIDARG;
    entries[index].selected = false;
    return S_OK;
}

// The clone has its own selection flags but shares the stream descriptors, and with them their
// type handlers. The lock keeps a flag from changing during the copy.
HRESULT PresentationDescriptor::Clone(IMFPresentationDescriptor** copy) {
    if (!copy) return E_POINTER;
    std::lock_guard guard(lock);
    auto* clone = new (std::nothrow) PresentationDescriptor(entries);
    if (!clone) return E_OUTOFMEMORY;
    // Carries over the attributes too, such as the duration and file size set by the source.
    CopyAllItems(clone);
    *copy = clone;
    return S_OK;
}

// ---- media source ------------------------------------------------------------------

HRESULT MediaSource::open(const std::string& path, IMFMediaSource** result) {
    auto* created = new (std::nothrow) MediaSource();
    if (!created) return E_OUTOFMEMORY;
    // Takes over the first reference at once, so every early return below releases the half-built
    // source.
    ComPtr<IMFMediaSource> owner = adopt<IMFMediaSource>(created);
    if (HRESULT hr = source::openMediaFile(path, created->file); FAILED(hr)) return hr;
    created->readShare = ReadShare::hold(path);
    for (AVStream* stream : created->file.streams) {
        ComPtr<IMFMediaType> type = source::makeNativeType(created->file.format.get(), stream);
        if (!type) return E_OUTOFMEMORY;
        // Kept parallel to file.streams: nativeTypes[i] is the type of the stream with id i.
        created->nativeTypes.push_back(std::move(type));
    }
    // Sized by the container's stream count, not by file.streams, because packets carry the
    // container's index.
    created->idOfContainerIndex.assign(created->file.format->nb_streams, -1);
    created->packetsRead.assign(created->file.streams.size(), 0);
    created->jumps = source::TimestampJumps(created->file.format.get());
    *result = owner.detach();
    return S_OK;
}

HRESULT MediaSource::GetCharacteristics(DWORD* characteristics) {
    if (!characteristics) return E_POINTER;
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    *characteristics = source::fileCharacteristics(file.format.get(), file.streams);
    return S_OK;
}

HRESULT MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = nullptr;
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    std::vector<PresentationDescriptor::Entry> entries;
    bool haveVideo = false, haveAudio = false;
    for (size_t i = 0; i < file.streams.size(); ++i) {
        // New handlers with copied types for every descriptor, so a type set through one
        // presentation descriptor does not show up in another made later.
        auto handler = adopt<IMFMediaTypeHandler>(new MediaTypeHandler(copyOf(nativeTypes[i].get())));
        auto stream = adopt<IMFStreamDescriptor>(new StreamDescriptor(static_cast<DWORD>(i), handler));
        // As the source reader does: the first stream of each kind is selected.
        bool& first = file.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? haveVideo : haveAudio;
        // `first` is still false for the first stream of its kind: video, audio, audio come out as
        // selected, selected, not selected.
        entries.push_back({stream, !first});
        first = true;
    }
    auto* created = new PresentationDescriptor(std::move(entries));
    LONGLONG duration = source::fileDuration(file.format.get());
    // A negative duration means unknown; the attribute is then left out, as the cast would turn it
    // into a huge number.
    if (duration >= 0) created->SetUINT64(MF_PD_DURATION, static_cast<UINT64>(duration));
    int64_t size = file.format->pb ? avio_size(file.format->pb) : -1;
    if (size >= 0) created->SetUINT64(MF_PD_TOTAL_FILE_SIZE, static_cast<UINT64>(size));
    *descriptor = created;
    return S_OK;
}

// Moves only the read position. Positions are in 100 ns, the meaning of a null or GUID_NULL time
// format, and a negative one counts as 0.
HRESULT MediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                           const PROPVARIANT* startPosition) {
    if (!descriptor) return E_INVALIDARG;
    if (timeFormat && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    // An empty position goes on from where reading is.
    if (!startPosition || startPosition->vt == VT_EMPTY) return S_OK;
    if (startPosition->vt != VT_I8) return MF_E_INVALIDTYPE;
    return seekLocked(std::max<LONGLONG>(startPosition->hVal.QuadPart, 0));
}

// Reading goes on from the key frame presented last at or before
// `position`: on the video stream read, whose key frames decide where
// decoding can start, else on the first video stream, else (sound alone,
// every packet a key frame) on the container's clock.
HRESULT MediaSource::seekLocked(LONGLONG position) {
    // Refused before any state is touched, so reading can go on where it was.
    if (!(source::fileCharacteristics(file.format.get(), file.streams) & MFMEDIASOURCE_CAN_SEEK))
        return MF_E_INVALIDREQUEST;
    // Callers count from zero, the container from its origin: 5 s into a file that starts at 1.4 s
    // is a target of 64,000,000.
    LONGLONG target = std::max<LONGLONG>(position, 0) + file.originHns;
    AVStream* anchor = nullptr;
    // A later video stream replaces the anchor only if it is read and the anchor is not. With the
    // first video stream discarded and the second read, the second is used.
    for (AVStream* stream : file.streams)
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (!anchor || (stream->discard != AVDISCARD_ALL && anchor->discard == AVDISCARD_ALL)))
            anchor = stream;
    // Packets left from an earlier seek belong to the old position, and nextPacket would hand them
    // out first.
    readAhead.clear();
    jumps.restart();
    // Set although no packet has been read yet, because the file position moves and the next
    // beginReading must rewind.
    readSinceOpen = true;
    atEnd = false;
    if (anchor) return source::seekToKeyFrame(file, anchor, target, readAhead);
    AVFormatContext* format = file.format.get();
    // Stream -1 makes libavformat take the time in microseconds, so 64,000,000 becomes 6,400,000;
    // the backward flag picks a point at or before it.
    if (av_seek_frame(format, -1, av_rescale_q(target, source::kHns, AV_TIME_BASE_Q), AVSEEK_FLAG_BACKWARD) < 0)
        return E_FAIL;
    return S_OK;
}

// Leaves the read position alone, so a Start with an empty position resumes there.
HRESULT MediaSource::Stop() {
    std::lock_guard guard(lock);
    return shutDown ? MF_E_SHUTDOWN : S_OK;
}

HRESULT MediaSource::Pause() {
    std::lock_guard guard(lock);
    return shutDown ? MF_E_SHUTDOWN : S_OK;
}

HRESULT MediaSource::Shutdown() {
    {
        std::lock_guard guard(lock);
        if (shutDown) return MF_E_SHUTDOWN;
        shutDown = true;
        readShare.release();
    }
    // Reached by the first call only, and after the lock is released. The file itself stays open,
    // so pointers given out by streamOf remain valid.
    events.shutdown();
    return S_OK;
}

const AVStream* MediaSource::streamOf(DWORD streamId) {
    std::lock_guard guard(lock);
    return streamId < file.streams.size() ? file.streams[streamId] : nullptr;
}

// Starts a read from the first packet with exactly the streams listed, and forgets the counts,
// positions and read-ahead packets of the read before.
HRESULT MediaSource::beginReading(const std::vector<DWORD>& streamIds) {
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    idOfContainerIndex.assign(file.format->nb_streams, -1);
    for (AVStream* stream : file.streams) stream->discard = AVDISCARD_ALL;
    for (DWORD id : streamIds) {
        if (id >= file.streams.size()) return MF_E_INVALIDSTREAMNUMBER;
        file.streams[id]->discard = AVDISCARD_DEFAULT;
        // If file.streams holds container streams 1 and 2, reading both gives the map -1, 0, 1.
        idOfContainerIndex[file.streams[id]->index] = static_cast<int>(id);
    }
    atEnd = false;
    readAhead.clear();
    jumps.restart();
    readPosition.store(0);
    writtenPosition.store(0);
    // endedEarly compares these counts with the container's index, so they have to start with the
    // first packet.
    packetsRead.assign(file.streams.size(), 0);
    // A fresh source is at its first packet already; a rewind is only needed
    // after a read, and costs a search on containers without an index.
    if (std::exchange(readSinceOpen, false)) source::rewindToFirstPacket(file);
    return S_OK;
}

// Keeps the read position. Packets of a deselected stream that a seek had already read ahead are
// still dropped, since readPacket checks the map on each one.
HRESULT MediaSource::selectStream(DWORD streamId, bool selected) {
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    if (streamId >= file.streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    AVStream* stream = file.streams[streamId];
    stream->discard = selected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    idOfContainerIndex[stream->index] = selected ? static_cast<int>(streamId) : -1;
    return S_OK;
}

HRESULT MediaSource::seekTo(LONGLONG time) {
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    return seekLocked(time);
}

// S_OK comes with a packet, S_FALSE means the end and repeats until a seek or beginReading clears
// atEnd. Packets of streams that are not read are skipped inside the loop.
HRESULT MediaSource::readPacket(source::PacketPtr& packet, DWORD& streamId) {
    std::lock_guard guard(lock);
    if (shutDown) return MF_E_SHUTDOWN;
    if (atEnd) return S_FALSE;
    for (;;) {
        int err = nextPacket(packet);
        if (err == AVERROR_EOF) {
            atEnd = true;
            packet.reset();
            return endedEarly() ? MF_E_INVALID_STREAM_DATA : S_FALSE;
        }
        // Anything else is a file that ends or breaks before its streams
        // do (an MP4 whose index points past the end of a cut file).
        if (err < 0) {
            packet.reset();
            return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : MF_E_INVALID_STREAM_DATA;
        }
        // Set for skipped packets as well, since the demuxer has moved on either way.
        readSinceOpen = true;
        int index = packet->stream_index;
        // The upper bound matters because some demuxers add streams while reading, and their
        // indexes lie past the end of the map.
        if (index >= 0 && index < static_cast<int>(idOfContainerIndex.size()) && idOfContainerIndex[index] >= 0) {
            streamId = static_cast<DWORD>(idOfContainerIndex[index]);
            ++packetsRead[streamId];
            // Must come before the time is read below, so that progress follows the mended
            // timestamps.
            jumps.mend(packet.get(), file.format->streams[index]);
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                LONGLONG position = source::toHns(ts, file.format->streams[index]->time_base) - file.originHns;
                // Packets arrive in decode order, so times can step back: 0, 3, 1, 2 leaves the
                // position at 3. A plain store is enough, as writers hold the lock.
                if (position > readPosition.load()) readPosition.store(position);
            }
            return S_OK;
        }
    }
}

// The packets a seek read ahead first, then the demuxer's.
int MediaSource::nextPacket(source::PacketPtr& packet) {
    if (!readAhead.packets.empty()) {
        packet = std::move(readAhead.packets.front());
        readAhead.packets.pop_front();
        return 0;
    }
    // The error met while reading ahead surfaces only after the queued packets are used up, and it
    // stays until readAhead is cleared.
    if (readAhead.endError != 0) return readAhead.endError;
    packet = source::newPacket();
    if (!packet) return AVERROR(ENOMEM);
    return av_read_frame(file.format.get(), packet.get());
}

// A file whose index lists more packets than it holds was cut short: its
// demuxer reports the end of the file where the index still goes on. (An
// MP4 edit list may hide the odd packet of the index; that is no cut.)
bool MediaSource::endedEarly() const {
    for (size_t id = 0; id < file.streams.size(); ++id) {
        const AVStream* stream = file.streams[id];
        // The demuxer does not deliver discarded streams, so their counts say nothing about a cut.
        if (stream->discard == AVDISCARD_ALL) continue;
        int indexed = avformat_index_get_entries_count(stream);
        // Edit lists leave a packet or two of the index unread.
        uint64_t slack = 2 + static_cast<uint64_t>(indexed) / 50;
        // With 1000 entries the slack is 22: 977 packets read count as cut short, 978 do not. A
        // stream without an index is never judged.
        if (indexed > 0 && packetsRead[id] + slack < static_cast<uint64_t>(indexed)) return true;
    }
    return false;
}

// The position is that of the furthest packet read, not the latest; the duration can be negative
// when it is unknown.
HRESULT MediaSource::GetReadProgress(LONGLONG* position, LONGLONG* duration) {
    if (!position || !duration) return E_POINTER;
    *position = readPosition.load();
    std::lock_guard guard(lock);
    *duration = source::fileDuration(file.format.get());
    return S_OK;
}

HRESULT MediaSource::GetWriteProgress(LONGLONG* position, LONGLONG* duration) {
    if (!position || !duration) return E_POINTER;
    *position = writtenPosition.load();
    std::lock_guard guard(lock);
    *duration = source::fileDuration(file.format.get());
    return S_OK;
}

void MediaSource::noteWritten(LONGLONG end) {
    // Streams are written side by side: the furthest one tells.
    LONGLONG known = writtenPosition.load();
    // A failed exchange reloads `known`. If 80 is to replace 50 but another thread has stored 90
    // meanwhile, the loop sees 90 and stops, so the position never goes back.
    while (end > known && !writtenPosition.compare_exchange_weak(known, end)) {
    }
}

// ---- resolver -------------------------------------------------------------------------

HRESULT SourceResolver::CreateObjectFromURL(LPCWSTR url, DWORD flags, IPropertyStore*, MF_OBJECT_TYPE* objectType,
                                            IUnknown** object) {
    if (!url || !objectType || !object) return E_POINTER;
    *object = nullptr;
    *objectType = MF_OBJECT_INVALID;
    // Only media sources are made: a request for a byte stream alone is E_NOTIMPL, one for neither
    // is E_INVALIDARG.
    if (!(flags & MF_RESOLUTION_MEDIASOURCE)) return (flags & MF_RESOLUTION_BYTESTREAM) ? E_NOTIMPL : E_INVALIDARG;
    std::string path;
    if (HRESULT hr = pathFromUrl(url, path); FAILED(hr)) return hr;
    ComPtr<IMFMediaSource> source;
    // The object type stays MF_OBJECT_INVALID and the object null until opening has succeeded.
    if (HRESULT hr = MediaSource::open(path, source.put()); FAILED(hr)) return hr;
    *objectType = MF_OBJECT_MEDIASOURCE;
    *object = static_cast<IUnknown*>(source.detach());
    return S_OK;
}

}  // namespace mfcompat::session

// The caller owns the one reference of the new resolver.
HRESULT MFCreateSourceResolver(IMFSourceResolver** resolver) {
    if (!resolver) return E_POINTER;
    *resolver = new (std::nothrow) mfcompat::session::SourceResolver();
    return *resolver ? S_OK : E_OUTOFMEMORY;
}
