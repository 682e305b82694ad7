#include "readwrite/source_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/ffmpeg_fields.h"
#include "mfcompat/mfreadwrite.h"
#include "win32/path_conversion.h"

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

// Exp-Golomb reading of an H.264 parameter set (emulation prevention bytes
// already removed); reads past the end give zeros.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    unsigned bit() {
        if (at >= bytes.size() * 8) return 0;
        unsigned value = (bytes[at / 8] >> (7 - at % 8)) & 1;
        ++at;
        return value;
    }
    unsigned bits(int count) {
        unsigned value = 0;
        while (count-- > 0) value = (value << 1) | bit();
        return value;
    }
    unsigned ue() {
        int zeros = 0;
        while (bit() == 0 && zeros < 32) ++zeros;
        return zeros >= 32 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
    int se() {
        unsigned code = ue();
        return (code & 1) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
    }

private:
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

// The first SPS of an avcC record, without its NAL header and with the
// emulation prevention bytes taken out.
std::vector<uint8_t> firstSpsOfAvcC(const uint8_t* data, int size) {
    if (size < 8 || data[0] != 1 || (data[5] & 0x1F) == 0) return {};
    int length = (data[6] << 8) | data[7];
    if (length < 2 || 8 + length > size) return {};
    std::vector<uint8_t> rbsp;
    for (int i = 9, zeros = 0; i < 8 + length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

void skipScalingList(BitReader& reader, int size) {
    for (int j = 0, last = 8, next = 8; j < size; ++j) {
        if (next != 0) next = (last + reader.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Whether an H.264 stream's sequence parameter set allows field pictures
// (frame_mbs_only_flag 0): only its pictures then say whether it is
// interlaced, and in what field order.
bool allowsFieldPictures(const AVCodecParameters* codec) {
    BitReader reader(firstSpsOfAvcC(codec->extradata, codec->extradata_size));
    unsigned profile = reader.bits(8);
    reader.bits(16);  // constraint flags, level
    reader.ue();      // seq_parameter_set_id
    static constexpr unsigned kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        unsigned chroma = reader.ue();
        if (chroma == 3) reader.bit();
        reader.ue();
        reader.ue();
        reader.bit();
        if (reader.bit()) {
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (reader.bit()) skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    reader.ue();  // log2_max_frame_num_minus4
    unsigned pocType = reader.ue();
    if (pocType == 0) {
        reader.ue();
    } else if (pocType == 1) {
        reader.bit();
        reader.se();
        reader.se();
        for (unsigned i = 0, cycle = std::min(reader.ue(), 255u); i < cycle; ++i) reader.se();
    }
    reader.ue();   // max_num_ref_frames
    reader.bit();  // gaps_in_frame_num_value_allowed_flag
    reader.ue();   // pic_width_in_mbs_minus1
    reader.ue();   // pic_height_in_map_units_minus1
    return reader.bit() == 0;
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
        // Interlacing is no part of an MP4 header: FFmpeg's probing finds it
        // in the first pictures, which consumers need to deinterlace.
        if (codec->codec_id == AV_CODEC_ID_H264 && ffmpeg::fieldOrderOf(codec->field_order) == AV_FIELD_UNKNOWN &&
            allowsFieldPictures(codec))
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

HRESULT openMediaFile(const std::string& path, OpenedFile& file) {
    // Only the file protocol: a name must not reach other protocols
    // ("concat:", "http:") or let a playlist inside the file reach them.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) return openFailure(err, path);
    file.format.reset(raw);
    AVFormatContext* format = file.format.get();
    // Any text file reads as the terminal-art format: not media.
    if (std::strcmp(format->iformat->name, "tty") == 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    // FFmpeg's probing decodes a few pictures of each stream; a header that
    // already describes every stream spares that (a key-frame scan or one
    // thumbnail frame costs less than the probe).
    if (headerDescribesStreams(format)) takeTimingsFromStreams(format);
    else if (avformat_find_stream_info(format, nullptr) < 0) return MF_E_INVALID_FILE_FORMAT;

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        stream->discard = AVDISCARD_ALL;
        if (!offeredAsStream(stream)) continue;
        const AVCodecParameters* codec = stream->codecpar;
        // A stream the container declares but that carries no packets (a
        // transport stream's AAC entry in a video-only segment) leaves its
        // format unknown after probing: it is no stream to read.
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && (codec->width <= 0 || codec->height <= 0)) continue;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0))
            continue;
        file.streams.push_back(stream);
    }
    if (file.streams.empty()) return MF_E_INVALID_FILE_FORMAT;
    file.originHns = format->start_time != AV_NOPTS_VALUE ? toHns(format->start_time, AV_TIME_BASE_Q) : 0;
    return S_OK;
}

void rewindToFirstPacket(OpenedFile& file) {
    AVFormatContext* format = file.format.get();
    if (!format->pb || !format->pb->seekable) return;
    // The indexed stream whose first entry comes first: seeking it to that
    // entry takes every stream back to its own first packet.
    const AVStream* earliest = nullptr;
    int64_t earliestTime = INT64_MAX;
    for (const AVStream* stream : file.streams) {
        const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
        if (!first) continue;
        int64_t time = av_rescale_q(first->timestamp, stream->time_base, AV_TIME_BASE_Q);
        if (time < earliestTime) {
            earliest = stream;
            earliestTime = time;
        }
    }
    if (earliest) {
        const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(earliest), 0);
        if (av_seek_frame(format, earliest->index, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0) return;
    }
    av_seek_frame(format, -1, format->start_time != AV_NOPTS_VALUE ? format->start_time : 0, AVSEEK_FLAG_BACKWARD);
}

DWORD fileCharacteristics(const AVFormatContext* format, const std::vector<AVStream*>& streams) {
    DWORD flags = MFMEDIASOURCE_CAN_PAUSE;
    bool seekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL) && format->duration != AV_NOPTS_VALUE;
    if (!seekable) return flags;
    flags |= MFMEDIASOURCE_CAN_SEEK;
    const AVStream* anchor = nullptr;
    for (const AVStream* stream : streams)
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            anchor = stream;
            break;
        }
    if (!anchor && !streams.empty()) anchor = streams.front();
    if (searchesToSeek(format, anchor)) flags |= MFMEDIASOURCE_HAS_SLOW_SEEK;
    return flags;
}

LONGLONG fileDuration(const AVFormatContext* format) {
    if (format->duration == AV_NOPTS_VALUE) return -1;
    return std::max<LONGLONG>(toHns(format->duration, AV_TIME_BASE_Q), 0);
}

}  // namespace mfcompat::source
