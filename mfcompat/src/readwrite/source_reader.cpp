/*
 * Opens a media file as a reader and answers its calls on selection, media types, seeking and
 * presentation attributes. Loading turns the media source's stream descriptors into reader
 * streams, and later calls find theirs through resolve and change it under the shared lock. A
 * stream keeps its native type unchanged beside a current type, and has a decoder only while the
 * current type is an uncompressed one. Deselecting, flushing and seeking all end in
 * discardPending, which brings queue, decoder and flags back to a fresh start together. Loading
 * has to succeed first, because the other calls use the source and its packet interface without
 * checking them.
 */
#include "readwrite/source_reader.h"

#include <algorithm>
#include <cstring>

#include "codec/subtypes.h"
#include "mf/media_objects.h"
#include "win32/path_conversion.h"

namespace mfcompat::source {

// ---- opening --------------------------------------------------------------------

HRESULT SourceReader::open(const std::string& path, IMFAttributes* attributes, IMFSourceReader** reader) {
    auto* created = new (std::nothrow) SourceReader();
    if (!created) return E_OUTOFMEMORY;
    // From here the smart pointer owns the reader, so a failed load destroys the half-built object
    // on return; the caller's pointer is written only on success.
    ComPtr<IMFSourceReader> owner = adopt<IMFSourceReader>(created);
    HRESULT hr = created->load(path, attributes);
    if (SUCCEEDED(hr)) *reader = owner.detach();
    return hr;
}

SourceReader::~SourceReader() {
    streams.clear();  // the decoders first
    // The source is still null when load failed to open the file.
    if (source) source->Shutdown();
}

HRESULT SourceReader::load(const std::string& path, IMFAttributes* attributes) {
    if (HRESULT hr = session::MediaSource::open(path, source.put()); FAILED(hr)) return hr;
    // A second interface on the same source object: descriptors come through one, packets, seeks
    // and stream selection through the other.
    if (HRESULT hr = source.as(packets); FAILED(hr)) return hr;
    originHns = packets->originHns();
    ComPtr<IMFPresentationDescriptor> presentation;
    if (HRESULT hr = source->CreatePresentationDescriptor(presentation.put()); FAILED(hr)) return hr;
    UINT64 value = 0;
    // A missing attribute leaves the field at -1, which GetPresentationAttribute later reports as
    // not found.
    if (SUCCEEDED(presentation->GetUINT64(MF_PD_DURATION, &value))) duration = static_cast<LONGLONG>(value);
    if (SUCCEEDED(presentation->GetUINT64(MF_PD_TOTAL_FILE_SIZE, &value))) fileSize = static_cast<LONGLONG>(value);
    if (HRESULT hr = takeStreams(presentation.get()); FAILED(hr)) return hr;
    // Either attribute turns processing on. setVideoOutput needs the flag to accept RGB32, and it
    // can only run once load has returned.
    videoProcessing = readFlag(attributes, MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING) ||
                      readFlag(attributes, MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING);
    lowLatency = readFlag(attributes, MF_LOW_LATENCY);
    return S_OK;
}

// The source's streams with their native types; the source's own selection
// (the first stream of each kind) is Media Foundation's default.
HRESULT SourceReader::takeStreams(IMFPresentationDescriptor* presentation) {
    DWORD count = 0;
    presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> descriptor;
        ComPtr<IMFMediaTypeHandler> handler;
        ReaderStream entry;
        if (HRESULT hr = presentation->GetStreamDescriptorByIndex(i, &selected, descriptor.put()); FAILED(hr))
            return hr;
        descriptor->GetStreamIdentifier(&entry.id);
        if (HRESULT hr = descriptor->GetMediaTypeHandler(handler.put()); FAILED(hr)) return hr;
        if (HRESULT hr = handler->GetMediaTypeByIndex(0, entry.nativeType.put()); FAILED(hr)) return hr;
        // The source knows streams by identifier, callers by position in the vector; the entry
        // keeps the identifier so that select can translate.
        entry.stream = packets->streamOf(entry.id);
        if (!entry.stream) return MF_E_INVALIDSTREAMNUMBER;
        entry.video = entry.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // A separate copy, so that the two types never share one object.
        entry.currentType = copyMediaType(entry.nativeType.get());
        if (!entry.currentType) return E_OUTOFMEMORY;
        streams.push_back(std::move(entry));
        // Runs after the push because the move has emptied the local entry; the element in the
        // vector is the one to mark.
        if (selected) select(streams.back(), true);
    }
    return S_OK;
}

// Maps a caller's index to a position in the vector. With audio at 0 and video at 1, the
// first-video alias gives 1, plain index 0 gives 0 and index 2 gives -1. Whatever is not video
// counts as audio. The all-streams value is no position, so callers that accept it test for it
// before coming here.
int SourceReader::resolve(DWORD streamIndex) const {
    if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM || streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
        bool video = streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].video == video) return static_cast<int>(i);
        return -1;
    }
    return streamIndex < streams.size() ? static_cast<int>(streamIndex) : -1;
}

// Keeps the reader's flag and the packet source's selection in step. Selecting discards nothing;
// deselecting drops what was waiting, so that old packets do not turn up if the stream is selected
// again.
void SourceReader::select(ReaderStream& stream, bool selected) {
    stream.selected = selected;
    packets->selectStream(stream.id, selected);
    if (!selected) discardPending(stream);
}

// The byte count must fall with the queue, since it measures what the queue holds. Clearing the
// ended flag lets a stream that had finished be read again, and the discontinuity flag is raised
// because what follows does not continue what was delivered before. The caller holds the lock.
void SourceReader::discardPending(ReaderStream& stream) {
    stream.queue.clear();
    stream.queuedBytes = 0;
    if (stream.decoder) stream.decoder->flush();
    stream.deinterlacer.reset();
    stream.ended = false;
    stream.discontinuity = true;
}

// ---- selection and types ------------------------------------------------------------

HRESULT SourceReader::GetStreamSelection(DWORD streamIndex, BOOL* selected) {
    if (!selected) return E_POINTER;
    std::lock_guard guard(lock);
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    *selected = streams[index].selected ? TRUE : FALSE;
    return S_OK;
}

HRESULT SourceReader::SetStreamSelection(DWORD streamIndex, BOOL selected) {
    std::lock_guard guard(lock);
    if (streamIndex == MF_SOURCE_READER_ALL_STREAMS) {
        for (auto& stream : streams) select(stream, selected != FALSE);
        return S_OK;
    }
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    // Only a real change is passed on, so repeating the present choice leaves the stream as it is.
    if (streams[index].selected != (selected != FALSE)) select(streams[index], selected != FALSE);
    return S_OK;
}

HRESULT SourceReader::GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    std::lock_guard guard(lock);
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    // 0xFFFFFFFF asks for the current native type: there is only one.
    if (mediaTypeIndex != 0 && mediaTypeIndex != 0xFFFFFFFFu) return MF_E_NO_MORE_TYPES;
    // The caller gets its own copy and cannot alter the reader's type through it.
    ComPtr<IMFMediaType> copy = copyMediaType(streams[index].nativeType.get());
    if (!copy) return E_OUTOFMEMORY;
    *mediaType = copy.detach();
    return S_OK;
}

HRESULT SourceReader::GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    std::lock_guard guard(lock);
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    ComPtr<IMFMediaType> copy = copyMediaType(streams[index].currentType.get());
    if (!copy) return E_OUTOFMEMORY;
    *mediaType = copy.detach();
    return S_OK;
}

// Only the major type and subtype of the request decide; its other attributes, such as a frame
// size, are not read. The native subtype means stored packets, any other subtype means decoding,
// which only video streams offer.
HRESULT SourceReader::SetCurrentMediaType(DWORD streamIndex, DWORD*, IMFMediaType* mediaType) {
    if (!mediaType) return E_INVALIDARG;
    std::lock_guard guard(lock);
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    ReaderStream& stream = streams[index];
    GUID major = GUID_NULL, subtype = GUID_NULL, nativeMajor = GUID_NULL, nativeSubtype = GUID_NULL;
    if (FAILED(mediaType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(mediaType->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    stream.nativeType->GetGUID(MF_MT_MAJOR_TYPE, &nativeMajor);
    stream.nativeType->GetGUID(MF_MT_SUBTYPE, &nativeSubtype);
    if (major != nativeMajor) return MF_E_INVALIDMEDIATYPE;
    if (subtype == nativeSubtype) {
        // Native samples are delivered undecoded, so the decoder goes, along with any pictures it
        // still held.
        stream.decoder.reset();
        stream.currentType = copyMediaType(stream.nativeType.get());
        return stream.currentType ? S_OK : E_OUTOFMEMORY;
    }
    if (!stream.video) return MF_E_INVALIDMEDIATYPE;
    return setVideoOutput(stream, subtype);
}

// The checks and everything that can fail come before the layout and current type are replaced, so
// a refused request leaves the previous output in force.
HRESULT SourceReader::setVideoOutput(ReaderStream& stream, REFGUID subtype) {
    if (outputPixelFormat(subtype) == AV_PIX_FMT_NONE) return MF_E_INVALIDMEDIATYPE;
    // Colour conversion to RGB is the video processor's work, which the
    // caller has to ask for, as on Windows.
    if (subtype == MFVideoFormat_RGB32 && !videoProcessing) return MF_E_TOPO_CODEC_NOT_FOUND;
    const AVCodecParameters* codec = stream.stream->codecpar;
    VideoLayout layout = planLayout(subtype, codec->codec_id, codec->width, codec->height);
    ComPtr<IMFMediaType> type = makeDecodedVideoType(layout, stream.nativeType.get());
    if (!type) return E_OUTOFMEMORY;
    // The decoder is built from the native type, not the output subtype, so a change from NV12 to
    // YUY2 keeps the running decoder and replaces only the layout and type.
    if (!stream.decoder) {
        stream.decoder = VideoDecoder::create(stream.nativeType.get(), lowLatency);
        if (!stream.decoder) return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    stream.layout = layout;
    stream.currentType = type;
    stream.converter.useStreamColour(colour::streamColourOf(stream.nativeType.get()));
    return S_OK;
}

// ---- position and presentation --------------------------------------------------------

HRESULT SourceReader::SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) {
    if (timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (position.vt != VT_I8) return MF_E_INVALIDTYPE;
    std::lock_guard guard(lock);
    // The seek comes first: if it fails, queues and decoders keep their contents.
    if (HRESULT hr = packets->seekTo(position.hVal.QuadPart); FAILED(hr)) return hr;
    demuxEnded = false;
    // All streams share one demuxer position, so each has to forget what it held, whichever stream
    // the caller is reading.
    for (auto& stream : streams) discardPending(stream);
    return S_OK;
}

DWORD SourceReader::characteristics() const {
    DWORD flags = 0;
    source->GetCharacteristics(&flags);
    return flags;
}

HRESULT SourceReader::GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    std::lock_guard guard(lock);
    // Streams have no attributes of their own here: a valid index gives attribute not found, an
    // invalid one gives invalid stream number.
    if (streamIndex != MF_SOURCE_READER_MEDIASOURCE)
        return resolve(streamIndex) < 0 ? MF_E_INVALIDSTREAMNUMBER : MF_E_ATTRIBUTENOTFOUND;
    if (attribute == MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS) {
        value->vt = VT_UI4;
        value->ulVal = characteristics();
        return S_OK;
    }
    if (attribute == MF_PD_DURATION) {
        if (duration < 0) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
        return S_OK;
    }
    if (attribute == MF_PD_TOTAL_FILE_SIZE) {
        if (fileSize < 0) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(fileSize);
        return S_OK;
    }
    return MF_E_ATTRIBUTENOTFOUND;
}

// Unlike a seek, this does not move the demuxer or clear its end state; it only drops what the
// streams hold.
HRESULT SourceReader::Flush(DWORD streamIndex) {
    std::lock_guard guard(lock);
    if (streamIndex == MF_SOURCE_READER_ALL_STREAMS) {
        for (auto& stream : streams) discardPending(stream);
        return S_OK;
    }
    int index = resolve(streamIndex);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    discardPending(streams[index]);
    return S_OK;
}

HRESULT SourceReader::GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) {
    // The output is cleared even though the call always fails, so the caller is not left with a
    // stale pointer.
    if (object) *object = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
}

}  // namespace mfcompat::source

HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** sourceReader) {
    if (!sourceReader) return E_POINTER;
    *sourceReader = nullptr;
    if (!url) return E_INVALIDARG;
    std::string path;
    HRESULT hr = mfcompat::pathFromUrl(url, path);
    if (FAILED(hr)) return hr;
    return mfcompat::source::SourceReader::open(path, attributes, sourceReader);
}
