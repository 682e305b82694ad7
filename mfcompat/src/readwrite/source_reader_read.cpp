// ReadSample: packets from the container to the stream asked for, through
// the decoder when the stream delivers uncompressed video.
#include <algorithm>

#include "mf/media_objects.h"
#include "readwrite/source_reader.h"

namespace mfcompat::source {

// Reads on until a packet belongs to a selected stream and puts that stream's position in `owner`;
// packets of unselected streams are thrown away here. Once `demuxEnded` is set, each further call
// answers End without touching the container.
SourceReader::Pull SourceReader::demux(PacketPtr& packet, int& owner) {
    while (!demuxEnded) {
        DWORD id = 0;
        // Read errors of a damaged or cut file end the presentation like
        // its end does; what was read before stays valid.
        HRESULT hr = packets->readPacket(packet, id);
        // Lack of memory leaves `demuxEnded` unset, so the streams are not ended by it and a later
        // call reads on.
        if (hr == E_OUTOFMEMORY) return Pull::Error;
        if (hr != S_OK) {
            demuxEnded = true;
            break;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].id == id && streams[i].selected) {
                owner = static_cast<int>(i);
                return Pull::Packet;
            }
        }
    }
    packet.reset();
    return Pull::End;
}

void SourceReader::enqueue(ReaderStream& stream, PacketPtr packet) {
    stream.queuedBytes += static_cast<size_t>(packet->size);
    stream.queue.push_back(std::move(packet));
    // The oldest packets go first, but the newest stays even when it alone is over the limit. With
    // 30 MiB waiting and 5 MiB added, the front is dropped until at most 32 MiB remain.
    while (stream.queuedBytes > kQueueLimitBytes && stream.queue.size() > 1) {
        stream.queuedBytes -= static_cast<size_t>(stream.queue.front()->size);
        stream.queue.pop_front();
    }
}

SourceReader::Pull SourceReader::nextPacketFor(int index, PacketPtr& packet) {
    ReaderStream& stream = streams[index];
    // Queued packets were read before whatever the container gives next, so they must go first to
    // keep the stream in decode order.
    if (!stream.queue.empty()) {
        packet = std::move(stream.queue.front());
        stream.queue.pop_front();
        stream.queuedBytes -= static_cast<size_t>(packet->size);
        return Pull::Packet;
    }
    for (;;) {
        int owner = -1;
        Pull pulled = demux(packet, owner);
        if (pulled != Pull::Packet || owner == index) return pulled;
        // A packet read on the way to this stream is kept for its owner, which gets it when its
        // turn comes.
        enqueue(streams[owner], std::move(packet));
    }
}

// The queued packet that comes first in the file's time, else the next one
// the container gives.
SourceReader::Pull SourceReader::nextPacketOfAny(int& index, PacketPtr& packet) {
    int best = -1;
    LONGLONG bestTime = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const ReaderStream& stream = streams[i];
        if (!stream.selected || stream.ended || stream.queue.empty()) continue;
        const AVPacket* front = stream.queue.front().get();
        // Each stream counts in its own time base, so the times are compared in 100-ns units: a
        // dts of 90000 in 1/90000 s becomes 10,000,000.
        LONGLONG time = toHns(front->dts != AV_NOPTS_VALUE ? front->dts : front->pts, stream.stream->time_base);
        // On equal times the stream with the lower index wins, as only an earlier time replaces
        // the best.
        if (best < 0 || time < bestTime) {
            best = static_cast<int>(i);
            bestTime = time;
        }
    }
    if (best >= 0) {
        index = best;
        // The chosen queue is not empty, so this takes its front packet and never reads the
        // container.
        return nextPacketFor(best, packet);
    }
    return demux(packet, index);
}

ComPtr<IMFSample> SourceReader::sampleOf(ReaderStream& stream, const AVPacket* packet) {
    return sampleOfPacket(packet, stream.stream->time_base, originHns);
}

HRESULT SourceReader::deliverPacket(ReaderStream& stream, const AVPacket* packet, ComPtr<IMFSample>& sample) {
    sample = sampleOf(stream, packet);
    if (!sample) return E_OUTOFMEMORY;
    // Reading the flag also clears it, so just the first sample after it was set carries the mark.
    if (std::exchange(stream.discontinuity, false)) sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    return S_OK;
}

// The container's pixel aspect, else the one the bitstream signals (an
// H.264 stream's VUI), which only decoding reveals when nothing probed it.
bool SourceReader::notePictureAspect(ReaderStream& stream, AVFrame* decoded) {
    AVRational aspect = av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(stream.stream), decoded);
    if (aspect.num <= 0 || aspect.den <= 0) return false;
    // The numerator sits in the upper 32 bits and the denominator in the lower, so 4:3 is stored
    // as 0x0000000400000003.
    UINT64 packed = (static_cast<UINT64>(aspect.num) << 32) | static_cast<UINT32>(aspect.den);
    UINT64 known = 0;
    // An aspect already known counts as no change; otherwise each picture would report a new media
    // type.
    if (SUCCEEDED(stream.currentType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &known)) && known == packed) return false;
    stream.currentType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packed);
    // The native type gets it too, because deliverFrame builds the next decoded type from that one
    // when the picture size changes.
    stream.nativeType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packed);
    return true;
}

// Turns the `frame` and `picture` that receive filled into the caller's sample. The layout is
// brought up to date first, since the converter refuses a frame whose size differs from the
// layout's visible size.
HRESULT SourceReader::deliverFrame(ReaderStream& stream, DWORD& flags, ComPtr<IMFSample>& sample) {
    if (frame->width != stream.layout.visibleWidth || frame->height != stream.layout.visibleHeight) {
        // The picture size changed mid-stream: so does the current type.
        VideoLayout layout = planLayout(stream.layout.subtype, stream.stream->codecpar->codec_id, frame->width,
                                        frame->height);
        ComPtr<IMFMediaType> type = makeDecodedVideoType(layout, stream.nativeType.get());
        if (!type) return E_OUTOFMEMORY;
        stream.layout = layout;
        stream.currentType = type;
        flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    }
    if (notePictureAspect(stream, frame.get())) flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    // The decoder's sample carries the picture's time, length and key mark.
    LONGLONG time = 0, length = 0;
    UINT32 key = 0;
    // Time, length and key mark are read now because `picture` is released before the new sample
    // can take them.
    picture->GetSampleTime(&time);
    bool timed = SUCCEEDED(picture->GetSampleDuration(&length)) && length > 0;
    picture->GetUINT32(MFSampleExtension_CleanPoint, &key);
    const AVFrame* progressive = videoProcessing ? stream.deinterlacer.apply(frame.get()) : frame.get();
    if (!progressive) return E_OUTOFMEMORY;
    HRESULT hr = stream.converter.convert(progressive, stream.layout, sample);
    // The converter holds its own reference to the pixels, so the reader can let go of both here,
    // also when the conversion failed.
    frame.reset();
    picture = nullptr;
    if (FAILED(hr)) return hr;
    sample->SetSampleTime(time);
    if (timed) sample->SetSampleDuration(length);
    if (key) sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
    if (std::exchange(stream.discontinuity, false)) sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    return S_OK;
}

// Wraps the packet as a sample and offers it to the decoder. Both S_OK and S_FALSE let the
// callers' loops go on; after S_FALSE the next receive makes room.
HRESULT SourceReader::feed(ReaderStream& stream, PacketPtr& packet) {
    ComPtr<IMFSample> sample = sampleOf(stream, packet.get());
    if (!sample) return E_OUTOFMEMORY;
    switch (stream.decoder->send(sample.get())) {
    case VideoDecoder::Fed::Full:
        // Pictures must come out first; the packet waits at the front.
        stream.queuedBytes += static_cast<size_t>(packet->size);
        // The front is where nextPacketFor looks first, so the refused packet is offered again
        // before later ones and decode order holds. Its size is added back because taking it out
        // had subtracted it.
        stream.queue.push_front(std::move(packet));
        return S_FALSE;
    case VideoDecoder::Fed::Failed: return E_OUTOFMEMORY;
    default: return S_OK;  // taken, or damaged and dropped
    }
}

// Alternates between taking pictures from the decoder and giving it packets until there is a
// sample or the stream ends. A stream without a decoder returns its next packet at once.
HRESULT SourceReader::readFrom(int index, DWORD& flags, ComPtr<IMFSample>& sample) {
    ReaderStream& stream = streams[index];
    while (!stream.ended) {
        if (stream.decoder) {
            // Pictures are asked for before each packet, so the decoder gets new input only when
            // it has nothing to give.
            VideoDecoder::Got got = stream.decoder->receive(frame, picture);
            if (got == VideoDecoder::Got::Frame) return deliverFrame(stream, flags, sample);
            if (got == VideoDecoder::Got::Ended) break;
        }
        PacketPtr packet;
        Pull pulled = nextPacketFor(index, packet);
        if (pulled == Pull::Error) return E_OUTOFMEMORY;
        if (pulled == Pull::End) {
            // The decoder's last pictures come out once it knows the input ended.
            if (stream.decoder && !stream.decoder->inputEnded()) {
                stream.decoder->send(nullptr);
                continue;
            }
            break;
        }
        if (!stream.decoder) return deliverPacket(stream, packet.get(), sample);
        if (HRESULT hr = feed(stream, packet); FAILED(hr)) return hr;
    }
    // A stream that had already ended comes straight here, so each further read reports the end
    // again, with S_OK and no sample.
    stream.ended = true;
    flags |= MF_SOURCE_READERF_ENDOFSTREAM;
    return S_OK;
}

HRESULT SourceReader::readAny(int& index, DWORD& flags, ComPtr<IMFSample>& sample) {
    for (;;) {
        // Ready pictures go out before anything more is read, the lowest stream index first. A
        // decoder that has ended is reported alone, and its stream is skipped from then on.
        for (size_t i = 0; i < streams.size(); ++i) {
            ReaderStream& stream = streams[i];
            if (!stream.selected || stream.ended || !stream.decoder) continue;
            VideoDecoder::Got got = stream.decoder->receive(frame, picture);
            if (got == VideoDecoder::Got::NeedInput) continue;
            index = static_cast<int>(i);
            if (got == VideoDecoder::Got::Frame) return deliverFrame(stream, flags, sample);
            stream.ended = true;
            flags |= MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        PacketPtr packet;
        Pull pulled = nextPacketOfAny(index, packet);
        if (pulled == Pull::Error) return E_OUTOFMEMORY;
        if (pulled == Pull::Packet) {
            ReaderStream& stream = streams[index];
            if (!stream.decoder) return deliverPacket(stream, packet.get(), sample);
            if (HRESULT hr = feed(stream, packet); FAILED(hr)) return hr;
            continue;
        }
        // The container is done: drain decoders, end the other streams one
        // call at a time, each with its own end-of-stream report.
        bool draining = false;
        // All decoders are told of the end in one pass, then the loop starts over to hand out what
        // they still hold.
        for (auto& stream : streams) {
            if (stream.selected && !stream.ended && stream.decoder && !stream.decoder->inputEnded()) {
                stream.decoder->send(nullptr);
                draining = true;
            }
        }
        if (draining) continue;
        // Decoding streams were ended by the loop at the top, so those left here deliver packets
        // and have none queued.
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].selected && !streams[i].ended) {
                index = static_cast<int>(i);
                streams[i].ended = true;
                flags |= MF_SOURCE_READERF_ENDOFSTREAM;
                return S_OK;
            }
        }
        // With every selected stream ended, `index` is still -1, and ReadSample reports the
        // caller's own stream number.
        flags |= MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
    }
}

HRESULT SourceReader::ReadSample(DWORD streamIndex, DWORD, DWORD* actualStreamIndex, DWORD* streamFlags,
                                 LONGLONG* timestamp, IMFSample** sample) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    // The outputs get defined values before any check can return early.
    if (actualStreamIndex) *actualStreamIndex = streamIndex;
    if (streamFlags) *streamFlags = 0;
    if (timestamp) *timestamp = 0;
    std::lock_guard guard(lock);
    int index = -1;
    DWORD flags = 0;
    ComPtr<IMFSample> result;
    HRESULT hr;
    if (streamIndex == MF_SOURCE_READER_ANY_STREAM) {
        // Without this check readAny would find no stream to read and answer with an end of
        // stream.
        if (std::none_of(streams.begin(), streams.end(), [](const ReaderStream& s) { return s.selected; }))
            return MF_E_INVALIDREQUEST;
        hr = readAny(index, flags, result);
    } else {
        index = resolve(streamIndex);
        if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!streams[index].selected) return MF_E_INVALIDREQUEST;
        hr = readFrom(index, flags, result);
    }
    if (FAILED(hr)) flags |= MF_SOURCE_READERF_ERROR;
    if (actualStreamIndex && index >= 0) *actualStreamIndex = static_cast<DWORD>(index);
    if (streamFlags) *streamFlags = flags;
    // An end of stream or an error brings no sample, which leaves the time at 0 and the sample
    // null.
    if (result) {
        LONGLONG time = 0;
        result->GetSampleTime(&time);
        if (timestamp) *timestamp = time;
        *sample = result.detach();
    }
    return hr;
}

}  // namespace mfcompat::source
