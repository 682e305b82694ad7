// Seeking a media file to a presentation time: reading goes on from the key
// frame of a video stream that is presented last at or before that time, so
// that a decoder starting there shows the time asked for among its first
// pictures.
//
// libavformat's own seek cannot be taken at its word for this. Its MP4
// demuxer searches an index of decode times, turning the time asked for
// into one with a single offset for the whole stream: with B-frames and an
// edit list that starts inside the media, that offset is larger than a key
// frame's own, and a seek to the key frame's time lands a whole group of
// pictures early (as it does for open-GOP HEVC key frames, which it steps
// back from when it judges the time to be before them). A transport
// stream's search, or an edit list that keeps key frames before its start,
// can land on a key frame after the time. So its landing is only where the
// look starts: the packets from there show which key frame is the right
// one, and those read on the way are handed out before the demuxer's next.
//
// Threading: none of its own; the media source calls it under its lock.
#pragma once

#include <deque>

#include "readwrite/source_file.h"

namespace mfcompat::source {

// Packets a seek read while looking for its key frame, to be given out
// before the demuxer's next ones, in the order read.
struct ReadAhead {
    std::deque<PacketPtr> packets;
    int endError = 0;  // the demuxer's answer when the look ran into the file's end or a read error; 0 if not
    void clear() {
        packets.clear();
        endError = 0;
    }
};

// Positions `file` on the key frame of `anchor` presented last at or before
// `target` (100 ns on the container's clock, originHns included): what was
// read past to find it is in `ahead`, beginning with that key frame (or,
// where a seek can only land after the time, with the packet it landed on).
// E_FAIL when the container refuses to seek; E_OUTOFMEMORY.
HRESULT seekToKeyFrame(OpenedFile& file, AVStream* anchor, LONGLONG target, ReadAhead& ahead);

}  // namespace mfcompat::source
