#include "readwrite/source_reader.h"

#include <algorithm>
#include <cstring>

#include "mf/media_objects.h"
#include "readwrite/source_file.h"
#include "readwrite/source_path.h"

namespace mfcompat::source {

// ---- opening --------------------------------------------------------------------

HRESULT SourceReader::open(const std::string& path, IMFAttributes* attributes, IMFSourceReader** reader) {
    auto* created = new (std::nothrow) SourceReader();
    if (!created) return E_OUTOFMEMORY;
    ComPtr<IMFSourceReader> owner = adopt<IMFSourceReader>(created);
    HRESULT hr = created->load(path, attributes);
    if (SUCCEEDED(hr)) *reader = owner.detach();
    return hr;
}

HRESULT SourceReader::load(const std::string& path, IMFAttributes* attributes) {
    frame = newFrame();
    if (!frame) return E_OUTOFMEMORY;
    OpenedFile file;
    if (HRESULT hr = openMediaFile(path, file); FAILED(hr)) return hr;
    readShare = ReadShare::hold(path);
    format = std::move(file.format);
    originHns = file.originHns;
    bool haveVideo = false, haveAudio = false;
    for (AVStream* stream : file.streams) {
        ReaderStream entry;
        entry.stream = stream;
        entry.video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        bool& first = entry.video ? haveVideo : haveAudio;
        streams.push_back(std::move(entry));
        // Media Foundation selects the first stream of each kind.
        if (!first) select(streams.back(), true);
        first = true;
    }
    if (HRESULT hr = makeStreamTypes(); FAILED(hr)) return hr;
    videoProcessing = readFlag(attributes, MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING) ||
                      readFlag(attributes, MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING);
    return S_OK;
}

HRESULT SourceReader::makeStreamTypes() {
    for (ReaderStream& entry : streams) {
        entry.nativeType = makeNativeType(format.get(), entry.stream);
        if (!entry.nativeType) return E_OUTOFMEMORY;
        entry.currentType = copyMediaType(entry.nativeType.get());
        if (!entry.currentType) return E_OUTOFMEMORY;
    }
    return S_OK;
}

int SourceReader::resolve(DWORD streamIndex) const {
    if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM || streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
        bool video = streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].video == video) return static_cast<int>(i);
        return -1;
    }
    return streamIndex < streams.size() ? static_cast<int>(streamIndex) : -1;
}

void SourceReader::select(ReaderStream& stream, bool selected) {
    stream.selected = selected;
    stream.stream->discard = selected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!selected) discardPending(stream);
}

void SourceReader::discardPending(ReaderStream& stream) {
    stream.queue.clear();
    stream.queuedBytes = 0;
    if (stream.decoder) stream.decoder->flush();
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
        stream.decoder.reset();
        stream.currentType = copyMediaType(stream.nativeType.get());
        return stream.currentType ? S_OK : E_OUTOFMEMORY;
    }
    if (!stream.video) return MF_E_INVALIDMEDIATYPE;
    return setVideoOutput(stream, subtype);
}

HRESULT SourceReader::setVideoOutput(ReaderStream& stream, REFGUID subtype) {
    if (outputPixelFormat(subtype) == AV_PIX_FMT_NONE) return MF_E_INVALIDMEDIATYPE;
    // Colour conversion to RGB is the video processor's work, which the
    // caller has to ask for, as on Windows.
    if (subtype == MFVideoFormat_RGB32 && !videoProcessing) return MF_E_TOPO_CODEC_NOT_FOUND;
    const AVCodecParameters* codec = stream.stream->codecpar;
    VideoLayout layout = planLayout(subtype, codec->codec_id, codec->width, codec->height);
    ComPtr<IMFMediaType> type = makeDecodedVideoType(layout, stream.nativeType.get());
    if (!type) return E_OUTOFMEMORY;
    if (!stream.decoder) {
        stream.decoder = VideoDecoder::create(stream.stream);
        if (!stream.decoder) return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    stream.layout = layout;
    stream.currentType = type;
    return S_OK;
}

// ---- position and presentation --------------------------------------------------------

HRESULT SourceReader::SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) {
    if (timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (position.vt != VT_I8) return MF_E_INVALIDTYPE;
    std::lock_guard guard(lock);
    if (!(characteristics() & MFMEDIASOURCE_CAN_SEEK)) return MF_E_INVALIDREQUEST;
    LONGLONG target = std::max<LONGLONG>(position.hVal.QuadPart, 0) + originHns;
    // Seek on the video stream read (its key frames decide where reading
    // can start), else on the container's clock.
    const ReaderStream* anchor = nullptr;
    for (const auto& stream : streams)
        if (stream.video && (!anchor || (stream.selected && !anchor->selected))) anchor = &stream;
    int err = anchor ? av_seek_frame(format.get(), anchor->stream->index, fromHns(target, anchor->stream->time_base),
                                     AVSEEK_FLAG_BACKWARD)
                     : av_seek_frame(format.get(), -1, av_rescale_q(target, kHns, AV_TIME_BASE_Q), AVSEEK_FLAG_BACKWARD);
    if (err < 0) return E_FAIL;
    demuxEnded = false;
    for (auto& stream : streams) discardPending(stream);
    return S_OK;
}

DWORD SourceReader::characteristics() const {
    std::vector<AVStream*> offered;
    for (const auto& stream : streams) offered.push_back(stream.stream);
    return fileCharacteristics(format.get(), offered);
}

HRESULT SourceReader::GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    std::lock_guard guard(lock);
    if (streamIndex != MF_SOURCE_READER_MEDIASOURCE)
        return resolve(streamIndex) < 0 ? MF_E_INVALIDSTREAMNUMBER : MF_E_ATTRIBUTENOTFOUND;
    if (attribute == MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS) {
        value->vt = VT_UI4;
        value->ulVal = characteristics();
        return S_OK;
    }
    if (attribute == MF_PD_DURATION) {
        LONGLONG duration = fileDuration(format.get());
        if (duration < 0) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
        return S_OK;
    }
    if (attribute == MF_PD_TOTAL_FILE_SIZE) {
        int64_t size = format->pb ? avio_size(format->pb) : -1;
        if (size < 0) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(size);
        return S_OK;
    }
    return MF_E_ATTRIBUTENOTFOUND;
}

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
