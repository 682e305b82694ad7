#include "mfplay/video_path.h"

#include <algorithm>

namespace mfcompat::mfplay {

namespace {

constexpr size_t kQueuedFrames = 4;  // decoded pictures ahead of the clock
// How late for the clock (100-ns units) decoding may fall. Behind, the
// pictures no other refers to are passed over until decoding is ahead
// again; far behind, every packet up to the next key frame ahead. Late
// pictures that are decoded are not shown when a later one is due too.
constexpr LONGLONG kBehind = 800000;
constexpr LONGLONG kFarBehind = 3000000;

UINT32 high(UINT64 packed) { return static_cast<UINT32>(packed >> 32); }
UINT32 low(UINT64 packed) { return static_cast<UINT32>(packed); }

}  // namespace

VideoPath::VideoPath(const PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail)
    : clock(clock), latch(latch), wake(std::move(wake)), fail(std::move(fail)) {}

HRESULT VideoPath::open(LPCWSTR url, bool decoded, const PlaybackClock& clock, FailureLatch& latch, Wake wake,
                        Fail fail, std::unique_ptr<VideoPath>& path) {
    std::unique_ptr<VideoPath> made(new VideoPath(clock, latch, std::move(wake), std::move(fail)));
    auto output = decoded ? StreamReader::Output::Decoded : StreamReader::Output::Packets;
    if (HRESULT hr = StreamReader::open(url, MFMediaType_Video, output, made->reader); FAILED(hr)) return hr;
    made->readFormat();
    path = std::move(made);
    return S_OK;
}

VideoPath::~VideoPath() {
    {
        std::lock_guard guard(lock);
        quitting = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

void VideoPath::start() { thread = std::thread(&VideoPath::decodeLoop, this); }

void VideoPath::readFormat() {
    IMFMediaType* type = reader->outputType();
    VideoFormat f;
    UINT64 packed = 0;
    if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
        f.frameWidth = f.width = static_cast<int>(high(packed));
        f.frameHeight = f.height = static_cast<int>(low(packed));
    }
    MFVideoArea area{};
    UINT32 size = 0;
    if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) &&
        size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0) {
        f.width = area.Area.cx;
        f.height = area.Area.cy;
    }
    if (SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed)) && high(packed) && low(packed)) {
        f.aspectNumerator = high(packed);
        f.aspectDenominator = low(packed);
    }
    type->GetUINT32(MF_MT_VIDEO_ROTATION, &f.rotation);
    f.colour = colour::streamColourOf(type);
    format = f;
}

void VideoPath::reposition(LONGLONG target) {
    {
        std::lock_guard guard(lock);
        ++epoch;
        request = Request{true, target, epoch};
        frames.clear();
        passedUntil = 0;
        ended = false;
    }
    changed.notify_all();
}

VideoPath::Next VideoPath::takeNext() {
    Next next;
    {
        std::lock_guard guard(lock);
        if (frames.empty()) {
            next.ended = ended;
            return next;
        }
        next.frame = std::move(frames.front());
        frames.pop_front();
    }
    changed.notify_all();  // room for the decoder
    return next;
}

VideoPath::Due VideoPath::takeDue(LONGLONG now) {
    Due due;
    {
        std::lock_guard guard(lock);
        while (!frames.empty() && frames.front().time <= now) {
            const VideoFrame& taken = frames.front();
            due.shownUntil = std::max(due.shownUntil, taken.time + std::max<LONGLONG>(taken.duration, 0));
            due.shown = std::move(frames.front());
            frames.pop_front();
        }
        due.shownUntil = std::max(due.shownUntil, passedUntil);
        due.queued = !frames.empty();
        if (due.queued) due.nextTime = frames.front().time;
        due.ended = ended;
    }
    if (due.shown.sample) changed.notify_all();  // room for the decoder
    return due;
}

void VideoPath::decodeLoop() {
    uint64_t current = 0;
    LONGLONG dropBefore = 0;
    bool keptOne = false;
    LONGLONG decodedUntil = 0;  // the end of the latest picture decoded since then
    bool passingOver = false;  // pictures no other refers to are not decoded
    VideoFrame lastDropped;
    std::unique_lock guard(lock);
    // The presenter is woken without this path's lock held (its lock comes first).
    auto wakePresenter = [&] {
        guard.unlock();
        wake();
        guard.lock();
    };
    // A read error ends the stream; the host hears of the first one.
    auto endWith = [&](HRESULT hr) {
        ended = true;
        if (latch.raise()) {
            guard.unlock();
            fail(hr);
            guard.lock();
        }
        wakePresenter();
    };
    for (;;) {
        changed.wait(guard, [&] { return quitting || request.pending || (frames.size() < kQueuedFrames && !ended); });
        if (quitting) return;
        if (request.pending) {
            Request taken = request;
            request.pending = false;
            guard.unlock();
            reader->seek(taken.target);
            guard.lock();
            current = taken.epoch;
            dropBefore = taken.target;
            keptOne = false;
            passingOver = false;
            lastDropped = VideoFrame{};
            continue;
        }
        guard.unlock();
        // Once the pictures of a seek's target have come (before them every
        // one is a reference for the target), catch up with the clock.
        LONGLONG lag = keptOne ? clock.now() - decodedUntil : 0;
        if (lag > kBehind) passingOver = true;
        else if (lag < 0) passingOver = false;
        reader->passOverNonReference(passingOver);
        // At the end of the stream nothing comes after the late pictures
        // the decoder still holds: they are let go as soon as they are late.
        if (lag > kFarBehind || (lag > kBehind && reader->givingLastPictures())) {
            LONGLONG now = decodedUntil + lag;
            HRESULT hr = reader->skipToKeyFrame(now);
            guard.lock();
            if (current != epoch || request.pending) continue;
            passedUntil = std::max(passedUntil, reader->passedUntil());
            decodedUntil = now;
            if (FAILED(hr)) endWith(hr);
            continue;
        }
        ComPtr<IMFSample> sample;
        bool typeChanged = false;
        HRESULT hr = reader->read(sample, typeChanged);
        if (typeChanged) readFormat();
        guard.lock();
        if (current != epoch || request.pending) continue;  // a seek came in meanwhile
        passedUntil = std::max(passedUntil, reader->passedUntil());
        if (FAILED(hr)) {
            endWith(hr);
            continue;
        }
        if (hr == S_FALSE) {
            // A seek past the last picture shows the last one.
            if (!keptOne && lastDropped.sample) frames.push_back(std::move(lastDropped));
            ended = true;
            wakePresenter();
            continue;
        }
        VideoFrame frame;
        frame.sample = std::move(sample);
        frame.sample->GetSampleTime(&frame.time);
        frame.sample->GetSampleDuration(&frame.duration);
        frame.format = format;
        // An exact seek: pictures that end before the target are decoded but
        // not shown; the first one shown is the one on screen at that time.
        if (!keptOne && frame.time + std::max<LONGLONG>(frame.duration, 1) <= dropBefore) {
            lastDropped = std::move(frame);
            continue;
        }
        keptOne = true;
        decodedUntil = frame.time + std::max<LONGLONG>(frame.duration, 0);
        frames.push_back(std::move(frame));
        wakePresenter();
    }
}

}  // namespace mfcompat::mfplay
