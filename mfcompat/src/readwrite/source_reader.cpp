#include "readwrite/source_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "mf/media_objects.h"
#include "readwrite/source_path.h"

namespace mfcompat::source {

namespace {

bool isCoverPicture(const AVStream* stream) { return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

bool offeredAsStream(const AVStream* stream) {
    AVMediaType kind = stream->codecpar->codec_type;
    return (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) &&
           stream->codecpar->codec_id != AV_CODEC_ID_NONE && !isCoverPicture(stream);
}

bool folderExists(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a demuxer takes the file for its own kind (the text-art format
// takes any file, so it does not count).
bool recognisedFormat(const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext* io = nullptr;
    int err = avio_open2(&io, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (err < 0) return false;
    const AVInputFormat* format = nullptr;
    int score = av_probe_input_buffer2(io, &format, path.c_str(), nullptr, 0, 0);
    avio_closep(&io);
    return score > 0 && format && std::strcmp(format->name, "tty") != 0;
}

HRESULT openFailure(int err, const std::string& path) {
    if (err == AVERROR(ENOENT))
        return folderExists(path) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // A damaged header: the demuxers report its absurd table sizes (a sample
    // count of two billion) as ENOMEM and other damage as invalid data.
    // Either way the file is of a known kind and cannot be parsed.
    if (err == AVERROR(ENOMEM)) return MF_E_INVALID_FILE_FORMAT;
    if (err < 0 && err > -4096) {  // a plain errno from the file protocol
        HRESULT hr = hresultFromErrno(-err);
        if (hr != E_FAIL) return hr;
    }
    return recognisedFormat(path) ? MF_E_INVALID_FILE_FORMAT : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

// Containers whose seeks search the file instead of an index.
bool searchesToSeek(const AVFormatContext* format, const AVStream* stream) {
    static constexpr const char* searching[] = {"mpegts", "mpeg", "mpegvideo", "h264", "hevc", "m4v", "rawvideo"};
    for (const char* name : searching)
        if (std::strcmp(format->iformat->name, name) == 0) return true;
    return stream && avformat_index_get_entries_count(stream) == 0;
}

// An MP4/MOV header gives every stream's codec, size and start time, so
// packets can be read and timed before FFmpeg's probing has run.
bool headerDescribesStreams(const AVFormatContext* format) {
    if (std::strncmp(format->iformat->name, "mov,", 4) != 0 || (format->ctx_flags & AVFMTCTX_NOHEADER)) return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* codec = stream->codecpar;
        if (!offeredAsStream(stream)) continue;
        if (stream->start_time == AV_NOPTS_VALUE) return false;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && (codec->width <= 0 || codec->height <= 0)) return false;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0))
            return false;
    }
    return true;
}

// The container's start and duration from its streams, as FFmpeg's probing
// would have set them.
void takeTimingsFromStreams(AVFormatContext* format) {
    int64_t start = INT64_MAX, end = INT64_MIN;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!offeredAsStream(stream) || stream->start_time == AV_NOPTS_VALUE) continue;
        int64_t first = av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
        start = std::min(start, first);
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            end = std::max(end, first + av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
    }
    if (start == INT64_MAX) return;
    if (format->start_time == AV_NOPTS_VALUE) format->start_time = start;
    if (format->duration == AV_NOPTS_VALUE && end > start) format->duration = end - start;
}

}  // namespace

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
    // Only the file protocol: a name must not reach other protocols
    // ("concat:", "http:") or let a playlist inside the file reach them.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) return openFailure(err, path);
    format.reset(raw);
    // Any text file reads as the terminal-art format: not media.
    if (std::strcmp(format->iformat->name, "tty") == 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    // FFmpeg's probing decodes a few pictures of each stream; a header that
    // already describes every stream spares that (a key-frame scan or one
    // thumbnail frame costs less than the probe).
    if (headerDescribesStreams(format.get())) takeTimingsFromStreams(format.get());
    else if (avformat_find_stream_info(format.get(), nullptr) < 0) return MF_E_INVALID_FILE_FORMAT;

    bool haveVideo = false, haveAudio = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        stream->discard = AVDISCARD_ALL;
        if (!offeredAsStream(stream)) continue;
        ReaderStream entry;
        entry.stream = stream;
        entry.video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (entry.video && (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)) continue;
        bool& first = entry.video ? haveVideo : haveAudio;
        streams.push_back(std::move(entry));
        // Media Foundation selects the first stream of each kind.
        if (!first) select(streams.back(), true);
        first = true;
    }
    if (streams.empty()) return MF_E_INVALID_FILE_FORMAT;
    originHns = format->start_time != AV_NOPTS_VALUE ? toHns(format->start_time, AV_TIME_BASE_Q) : 0;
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
    DWORD flags = MFMEDIASOURCE_CAN_PAUSE;
    bool seekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL) && format->duration != AV_NOPTS_VALUE;
    if (!seekable) return flags;
    flags |= MFMEDIASOURCE_CAN_SEEK;
    const AVStream* anchor = nullptr;
    for (const auto& stream : streams)
        if (stream.video) {
            anchor = stream.stream;
            break;
        }
    if (!anchor && !streams.empty()) anchor = streams.front().stream;
    if (searchesToSeek(format.get(), anchor)) flags |= MFMEDIASOURCE_HAS_SLOW_SEEK;
    return flags;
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
        if (format->duration == AV_NOPTS_VALUE) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(std::max<LONGLONG>(toHns(format->duration, AV_TIME_BASE_Q), 0));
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
