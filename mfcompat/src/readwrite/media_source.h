// The media source over libavformat, its presentation and stream
// descriptors, and the source resolver that opens it: the platform's one
// demuxer. The source reader stands on it (and on the registered decoder
// transforms), as do the media session and the player, so a file reads the
// same in all of them.
//
// Streams are the audio and video streams of readwrite/source_file.h, in
// container order; stream identifiers are the indexes in that list. Besides
// IMFMediaSource it answers IPacketSource, through which the platform's own
// consumers read the container's packets.
//
// Threading: every method takes the source's lock, so the session's reading
// thread and a host calling Shutdown may meet safely; the demuxer itself is
// freed only with the last reference.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mf/attribute_store.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"
#include "readwrite/source_file.h"
#include "readwrite/source_seek.h"
#include "readwrite/source_timestamp_jumps.h"
#include "mf/event_queue.h"
#include "win32/file_sharing.h"

MFCOMPAT_INTERFACE(IPacketSource, IUnknown)
// Packet access for the platform's own media session.
struct IPacketSource : IUnknown {
    // The codec of a stream (for its decoder), or null for an unknown id.
    virtual const AVStream* streamOf(DWORD streamId) = 0;
    // Restricts reading to the streams listed and rewinds to the start.
    virtual HRESULT beginReading(const std::vector<DWORD>& streamIds) = 0;
    // The next packet of a stream being read: S_OK with the packet (times
    // still in the stream's time base; originHns() gives the start to
    // subtract), S_FALSE at the end of the file; a read error of the
    // container (a cut or damaged file) is MF_E_INVALID_STREAM_DATA, a
    // source shut down MF_E_SHUTDOWN.
    virtual HRESULT readPacket(mfcompat::source::PacketPtr& packet, DWORD& streamId) = 0;
    virtual LONGLONG originHns() = 0;
    // Adds a stream to those read, or takes it out, where reading stands
    // (no rewind): the source reader's stream selection.
    virtual HRESULT selectStream(DWORD streamId, bool selected) = 0;
    // Positions reading on the key frame presented last at or before
    // `time` (100 ns from the presentation's start) of the video stream
    // read, or of the first video stream, else on the container's clock. MF_E_INVALIDREQUEST
    // when the source cannot seek, E_FAIL when the container refused.
    virtual HRESULT seekTo(LONGLONG time) = 0;
    // The session wrote media up to `end` (100 ns from the start) into its
    // file: what IMFCompatWriteProgress reports. Any thread.
    virtual void noteWritten(LONGLONG end) = 0;
};

namespace mfcompat::source {

// The compressed sample of one packet of a stream with time base `base`:
// its presentation time (its decode time when it has none) and
// MFSampleExtension_DecodeTimestamp in 100 ns from `origin`, its duration,
// CleanPoint on key frames, MFCompatSampleExtension_ReferenceOnly on
// packets outside the presentation, MFCompatSampleExtension_DecodeTimeOnly
// on packets with a decode time only, MFCompatSampleExtension_NewSetup on
// those from which on the stream's setup bytes change.
ComPtr<IMFSample> sampleOfPacket(const AVPacket* packet, AVRational base, LONGLONG origin);

}  // namespace mfcompat::source

namespace mfcompat::session {

class MediaTypeHandler : public ComObject<IMFMediaTypeHandler> {
public:
    explicit MediaTypeHandler(ComPtr<IMFMediaType> nativeType);
    HRESULT IsMediaTypeSupported(IMFMediaType* mediaType, IMFMediaType** closest) override;
    HRESULT GetMediaTypeCount(DWORD* count) override;
    HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** mediaType) override;
    HRESULT SetCurrentMediaType(IMFMediaType* mediaType) override;
    HRESULT GetCurrentMediaType(IMFMediaType** mediaType) override;
    HRESULT GetMajorType(GUID* majorType) override;

private:
    std::mutex lock;
    ComPtr<IMFMediaType> nativeType;
    ComPtr<IMFMediaType> currentType;
};

class StreamDescriptor : public AttributesImpl<ComObject<IMFStreamDescriptor>> {
public:
    StreamDescriptor(DWORD id, ComPtr<IMFMediaTypeHandler> handler) : id(id), handler(std::move(handler)) {}
    HRESULT GetStreamIdentifier(DWORD* identifier) override;
    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** result) override;

private:
    DWORD id;
    ComPtr<IMFMediaTypeHandler> handler;
};

class PresentationDescriptor : public AttributesImpl<ComObject<IMFPresentationDescriptor>> {
public:
    struct Entry {
        ComPtr<IMFStreamDescriptor> descriptor;
        bool selected = false;
    };
    explicit PresentationDescriptor(std::vector<Entry> entries) : entries(std::move(entries)) {}
    HRESULT GetStreamDescriptorCount(DWORD* count) override;
    HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** descriptor) override;
    HRESULT SelectStream(DWORD index) override;
    HRESULT DeselectStream(DWORD index) override;
    HRESULT Clone(IMFPresentationDescriptor** copy) override;

private:
    std::mutex lock;
    std::vector<Entry> entries;
};

class MediaSource : public ComObject<IMFMediaSource, IPacketSource, IMFCompatReadProgress, IMFCompatWriteProgress> {
public:
    static HRESULT open(const std::string& path, IMFMediaSource** source);

    // IMFMediaEventGenerator
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events.getEvent(flags, event); }
    HRESULT BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) override {
        return events.queue(type, extendedType, status, value);
    }
    // IMFMediaSource
    HRESULT GetCharacteristics(DWORD* characteristics) override;
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    // A VT_I8 start position moves reading to the key frame at or before
    // it (MF_E_INVALIDREQUEST when the file cannot seek); an empty one
    // goes on where reading is.
    HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                  const PROPVARIANT* startPosition) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Shutdown() override;
    // IPacketSource
    const AVStream* streamOf(DWORD streamId) override;
    HRESULT beginReading(const std::vector<DWORD>& streamIds) override;
    HRESULT readPacket(source::PacketPtr& packet, DWORD& streamId) override;
    LONGLONG originHns() override { return file.originHns; }
    HRESULT selectStream(DWORD streamId, bool selected) override;
    HRESULT seekTo(LONGLONG time) override;
    // IMFCompatReadProgress
    HRESULT GetReadProgress(LONGLONG* position, LONGLONG* duration) override;
    // IMFCompatWriteProgress
    HRESULT GetWriteProgress(LONGLONG* position, LONGLONG* duration) override;
    void noteWritten(LONGLONG end) override;

private:
    MediaSource() = default;
    bool endedEarly() const;
    HRESULT seekLocked(LONGLONG position);
    int nextPacket(source::PacketPtr& packet);
    std::mutex lock;
    source::OpenedFile file;
    std::vector<ComPtr<IMFMediaType>> nativeTypes;
    std::vector<int> idOfContainerIndex;  // container stream index -> stream id, -1 when not read
    bool shutDown = false;
    bool atEnd = false;
    bool readSinceOpen = false;
    ReadShare readShare;  // writers in the process are refused the file until Shutdown
    std::atomic<LONGLONG> readPosition{0};
    std::atomic<LONGLONG> writtenPosition{0};
    std::vector<uint64_t> packetsRead;  // per stream id, since beginReading
    source::ReadAhead readAhead;        // what the last seek read past, given out first
    source::TimestampJumps jumps;       // joins a clock that leaps into one timeline
    EventQueue events;
};

// The player's files name the packets' samples here.
using source::sampleOfPacket;

class SourceResolver : public ComObject<IMFSourceResolver> {
public:
    HRESULT CreateObjectFromURL(LPCWSTR url, DWORD flags, IPropertyStore* properties, MF_OBJECT_TYPE* objectType,
                                IUnknown** object) override;
    HRESULT CreateObjectFromByteStream(IMFByteStream*, LPCWSTR, DWORD, IPropertyStore*, MF_OBJECT_TYPE*,
                                       IUnknown**) override {
        return E_NOTIMPL;
    }
    HRESULT BeginCreateObjectFromURL(LPCWSTR, DWORD, IPropertyStore*, IUnknown**, IMFAsyncCallback*,
                                     IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT EndCreateObjectFromURL(IMFAsyncResult*, MF_OBJECT_TYPE*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT BeginCreateObjectFromByteStream(IMFByteStream*, LPCWSTR, DWORD, IPropertyStore*, IUnknown**,
                                            IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT EndCreateObjectFromByteStream(IMFAsyncResult*, MF_OBJECT_TYPE*, IUnknown**) override {
        return E_NOTIMPL;
    }
    HRESULT CancelObjectCreation(IUnknown*) override { return E_NOTIMPL; }
};

}  // namespace mfcompat::session
