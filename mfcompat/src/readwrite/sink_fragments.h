// Writes a recording as fragments while it runs and turns it into an
// ordinary MP4 (or QuickTime) file at its end, in place.
//
// Two muxers of the same kind are fed the same packets. The file muxer
// (plain, today's layout of sample tables) writes every sample's bytes into
// the file and, at finish, the full `moov` after them: its sample tables
// point at those bytes wherever they lie. The fragment muxer (fragmented,
// to memory) only describes: its `moov` without samples and, for each
// fragment, the `moof` and the `mdat` header, which go into the file just
// before the file muxer writes that fragment's samples. The file muxer's
// own mdat header becomes a `free` box, so that the file on disk is, at
// every moment:
//
//   ftyp free free moov(no samples) [moof mdat]...                while recording
//   ftyp free free moov(no samples) [moof mdat]... moov(full)     finishing
//   ftyp free free mdat( moov(no samples) [moof mdat]... ) moov   after finish
//
// the last step being one write of the sample-less moov's header, so that
// whenever the writer is killed the first index in the file describes
// every sample in it.
//
// A fragment is cut before a video key frame once it holds a quarter of a
// second of the lead stream (the first video stream, else the first), and
// in any case once it holds half a second of it, or two seconds of any
// stream (a lead stream that stalls); but only where every picture taken
// shows whole: no P frame goes without the B frames shown before it. A
// fragment's `moof` is written after its samples, over a `free` box of its
// size, so that a `moof` in the file
// always has its samples, whenever the writer is stopped; the data is then
// synced on another thread, at most once a second (a power cut keeps what
// was written a second before it). The first fragment puts the file in
// place (RecordingFile::putInPlace), after a sync when it replaces an older
// file. A failed write cuts the file back to its last whole fragment and
// ends the recording; a failed finish does the same, so that what was
// recorded still plays (up to the write that covers the fragments; after
// it the file is left as it is).
//
// Tests end the process at a step of finishing with the environment
// variable MFCOMPAT_TEST_EXIT_AT_FINISH_STEP=N (finish() numbers them).
//
// Threading: one thread at a time (the sink writer's muxer lock).
// Ownership: borrows the file muxer's context and the file, which outlive
// this object; owns the fragment muxer and the packets not yet written.
#pragma once

#include <cstdint>
#include <vector>

#include "readwrite/sink_ffmpeg.h"
#include "readwrite/sink_file.h"

namespace mfcompat::sink {

class FragmentedMuxer {
public:
    FragmentedMuxer() = default;
    FragmentedMuxer(const FragmentedMuxer&) = delete;
    FragmentedMuxer& operator=(const FragmentedMuxer&) = delete;
    ~FragmentedMuxer();

    // `fileMuxer` has its streams described and writes through file.io().
    // Writes both headers.
    HRESULT start(AVFormatContext* fileMuxer, RecordingFile& file);
    // A packet of `stream` in the file muxer's time base of that stream.
    HRESULT add(int stream, PacketPtr packet);
    // Writes the packets not yet written as a fragment, up to the last
    // point where they show whole (the streams were not drained).
    HRESULT writeFragment();
    // The streams drained: the last fragment, the full index, and the
    // fragments covered by one mdat. With no sample recorded there is no
    // file (S_OK).
    HRESULT finish();

private:
    struct Box {
        uint32_t type = 0;
        std::vector<uint8_t> bytes;  // the whole box; for mdat, its header only
        uint64_t payload = 0;        // mdat: the bytes after the header
    };

    HRESULT writeSamples(bool everything);
    HRESULT startFragmentMuxer();
    void closeFragmentMuxer();
    bool cutBefore(int stream, const AVPacket& packet) const;
    bool anyStreamTooLong() const;
    bool showsAfterPending(int stream, const AVPacket& packet) const;
    size_t wholeRun(int stream, size_t limit) const;
    double seconds(int stream, int64_t ticks) const;
    HRESULT describeFragment(std::vector<Box>& boxes);
    HRESULT flushInto(std::vector<Box>& boxes);
    HRESULT writeFragmentBoxes(const std::vector<Box>& boxes);
    HRESULT fail(HRESULT hr, int64_t keepBytes);
    HRESULT coverFragments(int64_t fragmentsEnd);

    AVFormatContext* file = nullptr;
    RecordingFile* output = nullptr;
    AVFormatContext* fragments = nullptr;  // writes into a dynamic buffer
    int lead = 0;
    std::vector<std::vector<PacketPtr>> pending;  // per stream, decode order
    std::vector<size_t> taking;                   // per stream, how many go into this fragment
    int64_t initialMoov = -1;                     // where the sample-less moov is
    std::vector<int64_t> moofs;                   // where every fragment's moof is
    HRESULT failed = S_OK;
    bool finishing = false;
};

}  // namespace mfcompat::sink
