#include "readwrite/sink_fragments.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace mfcompat::sink {

namespace {

constexpr uint32_t fourcc(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kMdat = fourcc("mdat"), kMoov = fourcc("moov"), kMoof = fourcc("moof");

// Half a second: with the encoder's own delay, what is on the disk trails
// what the host pushed by less than a second.
constexpr double kFragmentSeconds = 0.5, kKeyFrameCutSeconds = 0.25, kStalledStreamSeconds = 2.0;

uint32_t readBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint64_t readBe64(const uint8_t* p) { return uint64_t(readBe32(p)) << 32 | readBe32(p + 4); }

const uint8_t kFreeType[4] = {'f', 'r', 'e', 'e'};

void writeBe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A test's way to end the process between two steps of finishing, as a
// kill there would: MFCOMPAT_TEST_EXIT_AT_FINISH_STEP=N leaves with status
// 86 when step N is reached (steps count from 1; see finish()).
void finishingStep(int step) {
    static const int exitAt = [] {
        const char* asked = std::getenv("MFCOMPAT_TEST_EXIT_AT_FINISH_STEP");
        return asked ? std::atoi(asked) : 0;
    }();
    if (step == exitAt) _exit(86);
}

}  // namespace

FragmentedMuxer::~FragmentedMuxer() { closeFragmentMuxer(); }

void FragmentedMuxer::closeFragmentMuxer() {
    if (!fragments) return;
    if (fragments->pb) {
        uint8_t* unused = nullptr;
        avio_close_dyn_buf(fragments->pb, &unused);
        av_free(unused);
        fragments->pb = nullptr;
    }
    avformat_free_context(fragments);
    fragments = nullptr;
}

// ---- headers --------------------------------------------------------------------

HRESULT FragmentedMuxer::start(AVFormatContext* fileMuxer, RecordingFile& file) {
    this->file = fileMuxer;
    output = &file;
    pending.resize(fileMuxer->nb_streams);
    lead = 0;
    for (unsigned i = 0; i < fileMuxer->nb_streams; ++i) {
        if (fileMuxer->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            lead = static_cast<int>(i);
            break;
        }
    }
    HRESULT hr = startFragmentMuxer();
    if (FAILED(hr)) return hr;
    if (avformat_write_header(fileMuxer, nullptr) < 0) return output->failure();
    hr = output->flush();
    if (FAILED(hr)) return hr;
    // The file muxer ends its header with a placeholder box and the header
    // of the one mdat it means to write; the fragments bring their own mdat
    // boxes, so it becomes free space, and the muxer's later patching of
    // its size is dropped.
    const int64_t end = avio_tell(fileMuxer->pb);
    uint8_t tail[16];
    if (!output->readAt(end - 16, tail, sizeof tail) || readBe32(tail) != 8 || readBe32(tail + 12) != kMdat)
        return E_UNEXPECTED;
    const uint8_t freeBox[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    hr = output->writeAt(end - 8, freeBox, sizeof freeBox);
    output->protect(end - 16, 16);
    return hr;
}

HRESULT FragmentedMuxer::startFragmentMuxer() {
    closeFragmentMuxer();  // a start that failed (no header) is tried again at Finalize
    if (avformat_alloc_output_context2(&fragments, file->oformat, nullptr, nullptr) < 0 || !fragments)
        return E_OUTOFMEMORY;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* from = file->streams[i];
        AVStream* to = avformat_new_stream(fragments, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) return E_OUTOFMEMORY;
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
    }
    if (avio_open_dyn_buf(&fragments->pb) < 0) return E_OUTOFMEMORY;
    AVDictionary* options = nullptr;
    // The sample-less moov waits for the first fragment, so that it knows
    // the streams' start times (edit lists); offsets in each moof count from
    // the moof, wherever it lands in the file.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+delay_moov+default_base_moof", 0);
    int result = avformat_write_header(fragments, &options);
    av_dict_free(&options);
    return result < 0 ? E_FAIL : S_OK;
}

// ---- cutting --------------------------------------------------------------------

double FragmentedMuxer::seconds(int stream, int64_t ticks) const {
    return static_cast<double>(ticks) * av_q2d(file->streams[stream]->time_base);
}

bool FragmentedMuxer::cutBefore(int stream, const AVPacket& packet) const {
    if (stream != lead || pending[lead].empty()) return false;
    double span = seconds(lead, packet.dts - pending[lead].front()->dts);
    const bool video = file->streams[lead]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool keyFrame = video && (packet.flags & AV_PKT_FLAG_KEY);
    if (!showsAfterPending(lead, packet)) return false;
    return span >= kFragmentSeconds || (keyFrame && span >= kKeyFrameCutSeconds);
}

// A packet every pending one is shown before: cut there, the fragment
// holds no picture whose neighbours in display order (B frames, decoded
// after it) are left for the next fragment, which a kill could lose.
bool FragmentedMuxer::showsAfterPending(int stream, const AVPacket& packet) const {
    if (packet.pts == AV_NOPTS_VALUE) return true;
    for (const PacketPtr& earlier : pending[stream])
        if (earlier->pts != AV_NOPTS_VALUE && earlier->pts >= packet.pts) return false;
    return true;
}

// How many of the first `limit` pending packets of `stream` make a
// fragment that shows whole: the longest such run after which every
// pending packet is shown later than all of it.
size_t FragmentedMuxer::wholeRun(int stream, size_t limit) const {
    const auto& queue = pending[stream];
    auto ptsOf = [](const PacketPtr& p) { return p->pts == AV_NOPTS_VALUE ? p->dts : p->pts; };
    std::vector<int64_t> laterMin(queue.size() + 1, std::numeric_limits<int64_t>::max());
    for (size_t i = queue.size(); i-- > 0;) laterMin[i] = std::min(laterMin[i + 1], ptsOf(queue[i]));
    size_t best = 0;
    int64_t shownMax = std::numeric_limits<int64_t>::min();
    for (size_t n = 1; n <= limit; ++n) {
        shownMax = std::max(shownMax, ptsOf(queue[n - 1]));
        if (shownMax < laterMin[n]) best = n;
    }
    // Stamps that never allow a whole cut must not hold a stream back
    // without end.
    if (best == 0 && limit > 0 && seconds(stream, queue[limit]->dts - queue.front()->dts) >= 2 * kStalledStreamSeconds)
        return limit;
    return best;
}

bool FragmentedMuxer::anyStreamTooLong() const {
    for (size_t i = 0; i < pending.size(); ++i) {
        const auto& queue = pending[i];
        if (queue.size() > 1 && seconds(int(i), queue.back()->dts - queue.front()->dts) >= kStalledStreamSeconds)
            return true;
    }
    return false;
}

HRESULT FragmentedMuxer::add(int stream, PacketPtr packet) {
    if (FAILED(failed)) return failed;
    const bool cut = cutBefore(stream, *packet);
    pending[stream].push_back(std::move(packet));
    return cut || anyStreamTooLong() ? writeSamples(false) : S_OK;
}

// ---- writing a fragment ---------------------------------------------------------

// The fragment muxer takes the packets in decode order across the streams
// (its idea of where the recording starts comes from the first it sees) and
// answers with the boxes of the fragment.
HRESULT FragmentedMuxer::describeFragment(std::vector<Box>& boxes) {
    std::vector<size_t> next(pending.size(), 0);
    for (;;) {
        int pick = -1;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (next[i] >= taking[i]) continue;
            const AVPacket& candidate = *pending[i][next[i]];
            if (pick < 0 || av_compare_ts(candidate.dts, file->streams[i]->time_base,
                                          pending[pick][next[pick]]->dts, file->streams[pick]->time_base) < 0)
                pick = static_cast<int>(i);
        }
        if (pick < 0) break;
        const auto& queue = pending[pick];
        const size_t at = next[pick]++;
        PacketPtr copy(av_packet_clone(queue[at].get()));
        if (!copy) return E_OUTOFMEMORY;
        // A fragment's last sample lasts until the next one begins, or the
        // next fragment would start at the wrong time.
        if (at + 1 < queue.size()) copy->duration = queue[at + 1]->dts - queue[at]->dts;
        av_packet_rescale_ts(copy.get(), file->streams[pick]->time_base, fragments->streams[pick]->time_base);
        copy->stream_index = pick;
        if (av_write_frame(fragments, copy.get()) < 0) return E_FAIL;
    }
    HRESULT hr = flushInto(boxes);
    // Its first flush writes only the moov that waited for it.
    bool haveMoof = false;
    for (const Box& box : boxes) haveMoof = haveMoof || box.type == kMoof;
    if (SUCCEEDED(hr) && !haveMoof) hr = flushInto(boxes);
    return hr;
}

HRESULT FragmentedMuxer::flushInto(std::vector<Box>& boxes) {
    if (av_write_frame(fragments, nullptr) < 0) return E_FAIL;
    uint8_t* bytes = nullptr;
    int size = avio_close_dyn_buf(fragments->pb, &bytes);
    fragments->pb = nullptr;
    if (avio_open_dyn_buf(&fragments->pb) < 0) {
        av_free(bytes);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    for (int at = 0; at + 8 <= size && SUCCEEDED(hr);) {
        uint64_t boxSize = readBe32(bytes + at);
        int header = 8;
        if (boxSize == 1 && at + 16 <= size) {
            boxSize = readBe64(bytes + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = static_cast<uint64_t>(size - at);
        }
        Box box;
        box.type = readBe32(bytes + at + 4);
        if (boxSize < static_cast<uint64_t>(header) || boxSize > static_cast<uint64_t>(size - at)) {
            hr = E_UNEXPECTED;
            break;
        }
        const size_t kept = box.type == kMdat ? static_cast<size_t>(header) : static_cast<size_t>(boxSize);
        box.bytes.assign(bytes + at, bytes + at + kept);
        box.payload = boxSize - kept;
        boxes.push_back(std::move(box));
        at += static_cast<int>(boxSize);
    }
    av_free(bytes);
    return hr;
}

HRESULT FragmentedMuxer::writeFragmentBoxes(const std::vector<Box>& boxes) {
    AVIOContext* io = file->pb;
    const Box* moof = nullptr;
    int64_t moofAt = -1;
    for (const Box& box : boxes) {
        if (box.type == kMoov && initialMoov < 0) {
            initialMoov = avio_tell(io);
            avio_write(io, box.bytes.data(), static_cast<int>(box.bytes.size()));
        } else if (box.type == kMoof) {
            // Free space until the samples are in the file.
            moof = &box;
            moofAt = avio_tell(io);
            avio_wb32(io, static_cast<unsigned>(box.bytes.size()));
            avio_write(io, kFreeType, 4);
            avio_write(io, std::vector<uint8_t>(box.bytes.size() - 8).data(), static_cast<int>(box.bytes.size() - 8));
        } else if (box.type == kMdat) {
            avio_write(io, box.bytes.data(), static_cast<int>(box.bytes.size()));
            const int64_t samplesAt = avio_tell(io);
            // The fragment muxer lays out its mdat stream by stream; the
            // file muxer writes the same bytes in the same order.
            for (size_t i = 0; i < pending.size(); ++i)
                for (size_t k = 0; k < taking[i]; ++k) {
                    AVPacket* packet = pending[i][k].get();
                    packet->stream_index = static_cast<int>(i);
                    if (av_write_frame(file, packet) < 0) return output->failure();
                }
            if (static_cast<uint64_t>(avio_tell(io) - samplesAt) != box.payload) return E_UNEXPECTED;
        }
    }
    if (!moof) return E_UNEXPECTED;
    HRESULT hr = output->flush();
    if (finishing) finishingStep(2);
    if (SUCCEEDED(hr)) hr = output->writeAt(moofAt, moof->bytes.data(), moof->bytes.size());
    if (finishing) finishingStep(3);
    if (SUCCEEDED(hr)) hr = output->syncSoon();
    if (SUCCEEDED(hr) && !output->inPlace()) {
        // An older file is given up only for one that has reached the disk.
        if (output->replacesAFile()) hr = output->sync();
        if (SUCCEEDED(hr)) hr = output->putInPlace();
    }
    if (SUCCEEDED(hr)) moofs.push_back(moofAt);
    return hr;
}

HRESULT FragmentedMuxer::writeFragment() { return writeSamples(false); }

// Without `everything` (the streams go on, or were abandoned undrained),
// the newest packet of each stream waits for the next fragment: its
// duration is known once its successor is there; and a stream is cut only
// where what is taken shows whole (wholeRun).
HRESULT FragmentedMuxer::writeSamples(bool everything) {
    if (FAILED(failed)) return failed;
    taking.assign(pending.size(), 0);
    bool empty = true;
    for (size_t i = 0; i < pending.size(); ++i) {
        taking[i] = everything || pending[i].empty() ? pending[i].size()
                                                      : wholeRun(static_cast<int>(i), pending[i].size() - 1);
        empty = empty && taking[i] == 0;
    }
    if (empty) return S_OK;
    const int64_t fragmentStart = avio_tell(file->pb);
    std::vector<Box> boxes;
    HRESULT hr = describeFragment(boxes);
    if (SUCCEEDED(hr)) hr = output->create();
    if (SUCCEEDED(hr)) hr = writeFragmentBoxes(boxes);
    if (FAILED(hr)) return fail(hr, fragmentStart);
    for (size_t i = 0; i < pending.size(); ++i)
        pending[i].erase(pending[i].begin(), pending[i].begin() + static_cast<std::ptrdiff_t>(taking[i]));
    return S_OK;
}

// The file ends at its last whole fragment, and nothing more is written.
HRESULT FragmentedMuxer::fail(HRESULT hr, int64_t keepBytes) {
    failed = hr;
    output->seal();
    output->truncate(keepBytes);
    return hr;
}

// ---- the end --------------------------------------------------------------------

// Every step leaves a file whose first index describes all that is in it:
//   1  the last fragment's samples and (2) its moof       fragments play
//   4  the full moov after the fragments (5: on disk)     the first moov,
//      sample-less, and the fragments still play; readers skip a second moov
//   6  the sample-less moov's header becomes the header   one write: now
//      of an mdat spanning it and every fragment (7: on   ftyp free mdat moov,
//      disk)                                               an ordinary file
// The full moov's sample tables point into that mdat, at the bytes the
// fragments' own mdat boxes held.
HRESULT FragmentedMuxer::finish() {
    finishing = true;
    finishingStep(1);
    HRESULT hr = writeSamples(true);
    if (FAILED(hr)) return hr;
    if (moofs.empty()) return S_OK;
    const int64_t fragmentsEnd = avio_tell(file->pb);
    if (av_write_trailer(file) < 0) return fail(output->failure(), fragmentsEnd);
    hr = output->flush();
    finishingStep(4);
    if (SUCCEEDED(hr)) hr = output->sync();
    finishingStep(5);
    if (FAILED(hr)) return fail(hr, fragmentsEnd);
    uint8_t index[8];
    if (!output->readAt(fragmentsEnd, index, sizeof index) || readBe32(index + 4) != kMoov) return E_UNEXPECTED;
    return coverFragments(fragmentsEnd);
}

// Past this write the file no longer plays as fragments, so a failure from
// here on leaves it as it is (cutting it back would cut off its index).
HRESULT FragmentedMuxer::coverFragments(int64_t fragmentsEnd) {
    if (initialMoov < 0 || fragmentsEnd <= initialMoov) return E_UNEXPECTED;
    const uint64_t size = static_cast<uint64_t>(fragmentsEnd - initialMoov);
    uint8_t header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    size_t headerSize = 16;
    if (size <= std::numeric_limits<uint32_t>::max()) {
        writeBe32(header, static_cast<uint32_t>(size));
        headerSize = 8;
    } else {
        writeBe32(header + 8, static_cast<uint32_t>(size >> 32));
        writeBe32(header + 12, static_cast<uint32_t>(size));
    }
    HRESULT hr = output->writeAt(initialMoov, header, headerSize);
    finishingStep(6);
    if (SUCCEEDED(hr)) hr = output->sync();
    finishingStep(7);
    return hr;
}

}  // namespace mfcompat::sink
