// Opening a media file for reading, behind the media source (and so the
// source reader on it): libavformat on the file protocol only, the streams
// offered as Media Foundation streams (audio and video in container order;
// cover pictures, streams without a codec, a picture size or a sound
// format left out), and what the file lets a reader do.
#pragma once

#include <string>
#include <vector>

#include "readwrite/source_ffmpeg.h"

namespace mfcompat::source {

struct OpenedFile {
    FormatPtr format;
    std::vector<AVStream*> streams;  // the offered streams, all discarded (AVDISCARD_ALL)
    LONGLONG originHns = 0;          // the container's start, subtracted from every time
};

// Opens `path`. Missing files and folders map to the Win32 codes, other
// I/O errors to their errno codes, anything that is not media to
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE, media without an audio or video stream
// to MF_E_INVALID_FILE_FORMAT.
HRESULT openMediaFile(const std::string& path, OpenedFile& file);

// Positions the demuxer on the file's first packet, as it stood after
// opening. A seek to the start time would land on the key frame at or
// before it, which skips the packets an edit list keeps only as references
// for the first pictures (they come before the start).
void rewindToFirstPacket(OpenedFile& file);

// MFMEDIASOURCE_* flags: can pause; can seek when the file is seekable and
// has a duration; slow seek for containers that search instead of an index.
DWORD fileCharacteristics(const AVFormatContext* format, const std::vector<AVStream*>& streams);

// The duration in 100-ns units, or -1 when the container does not know it.
LONGLONG fileDuration(const AVFormatContext* format);

}  // namespace mfcompat::source
