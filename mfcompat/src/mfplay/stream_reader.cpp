#include "mfplay/stream_reader.h"

#include <algorithm>
#include <cmath>

#include "codec/h264_bitstream.h"
#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "mfcompat/mferror.h"
#include "transforms/transform_search.h"

namespace mfcompat::mfplay {

namespace {

// A type without the attribute yields GUID_NULL, so a comparison with a real type or subtype
// simply fails.
GUID guidOf(IMFMediaType* type, REFGUID key) {
    GUID value = GUID_NULL;
    type->GetGUID(key, &value);
    return value;
}

// When a packet's picture ends (0 when its time is unknown).
LONGLONG endOf(IMFSample* sample) {
    LONGLONG time = 0, duration = 0;
    if (FAILED(sample->GetSampleTime(&time))) return 0;
    sample->GetSampleDuration(&duration);
    // A negative duration counts as none: time 400000 with duration -1 ends at 400000.
    return time + std::max<LONGLONG>(duration, 0);
}

// Playback decodes at the stream's pace, at most twice it (the fastest
// rate): frame threads beyond what that needs each hold pictures and cost
// CPU time in handing work between them, for nothing. One thread keeps
// pace with this many pixels a second, a 1080p30 stream, with room to
// spare on any core of today; the decoder caps the count by the cores.
constexpr double kPixelsPerDecoderThread = 1920.0 * 1080 * 30;
constexpr double kFastestRate = 2.0;
constexpr double kUnknownFrameRate = 60.0;

UINT32 threadsToKeepPace(IMFMediaType* type) {
    UINT32 width = 0, height = 0, rateNumerator = 0, rateDenominator = 0;
    if (FAILED(readPair(type, MF_MT_FRAME_SIZE, width, height)) || !width || !height) return 0;
    double frameRate = kUnknownFrameRate;
    if (SUCCEEDED(readPair(type, MF_MT_FRAME_RATE, rateNumerator, rateDenominator)) && rateNumerator &&
        rateDenominator)
        frameRate = std::min(double(rateNumerator) / rateDenominator, 240.0);
    const double pixelsPerSecond = double(width) * height * frameRate * kFastestRate;
    return static_cast<UINT32>(std::clamp(std::ceil(pixelsPerSecond / kPixelsPerDecoderThread), 1.0, 64.0));
}

}  // namespace

HRESULT findDecoder(REFGUID category, IMFMediaType* input, ComPtr<IMFTransform>& decoder) {
    const UINT32 threads = category == MFT_CATEGORY_VIDEO_DECODER ? threadsToKeepPace(input) : 0;
    ComPtr<IMFAttributes> settings;
    if (!threads || FAILED(MFCreateAttributes(settings.put(), 1))) return findRegisteredDecoder(category, input, false, decoder);
    settings->SetUINT32(CODECAPI_AVDecNumWorkerThreads, threads);
    return findRegisteredDecoder(category, input, settings.get(), decoder);
}

// Takes the first stream, in presentation order, whose major type matches and for which a decoder
// is found. Only the first media type each stream offers is tried.
HRESULT findDecodableStream(IMFPresentationDescriptor* presentation, REFGUID majorType, DecodableStream& found) {
    const GUID category = majorType == MFMediaType_Video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER;
    DWORD count = 0;
    presentation->GetStreamDescriptorCount(&count);
    // Stays the result when no stream has the wanted major type; otherwise the caller gets the
    // error of the last decoder search that failed.
    HRESULT hr = MF_E_INVALIDSTREAMNUMBER;
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> native;
        if (FAILED(presentation->GetStreamDescriptorByIndex(i, &selected, stream.put())) ||
            FAILED(stream->GetMediaTypeHandler(handler.put())) ||
            FAILED(handler->GetMediaTypeByIndex(0, native.put())) || guidOf(native.get(), MF_MT_MAJOR_TYPE) != majorType)
            continue;
        if (hr = findDecoder(category, native.get(), found.decoder); FAILED(hr)) continue;
        found.index = i;
        stream->GetStreamIdentifier(&found.streamId);
        found.nativeType = native;
        return S_OK;
    }
    return hr;
}

// The caller owns the opened source and must shut it down, as probeMedia does, or hand it to a
// StreamReader, whose destructor does so.
HRESULT openMediaSource(LPCWSTR url, ComPtr<IMFMediaSource>& source) {
    ComPtr<IMFSourceResolver> resolver;
    if (HRESULT hr = MFCreateSourceResolver(resolver.put()); FAILED(hr)) return hr;
    MF_OBJECT_TYPE objectType = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    HRESULT hr = resolver->CreateObjectFromURL(url, MF_RESOLUTION_MEDIASOURCE, nullptr, &objectType, object.put());
    if (FAILED(hr)) return hr;
    return object.as(source);
}

HRESULT StreamReader::open(LPCWSTR url, REFGUID majorType, Output output, std::unique_ptr<StreamReader>& reader) {
    ComPtr<IMFMediaSource> source;
    if (HRESULT hr = openMediaSource(url, source); FAILED(hr)) return hr;
    HRESULT hr = open(source.get(), majorType, output, reader);
    if (FAILED(hr)) source->Shutdown();
    return hr;
}

// Takes over the source even when it fails: once `made` holds it, every early return destroys
// `made`, and the destructor shuts the source down.
HRESULT StreamReader::open(IMFMediaSource* source, REFGUID majorType, Output output,
                           std::unique_ptr<StreamReader>& reader) {
    std::unique_ptr<StreamReader> made(new StreamReader());
    made->source = ComPtr<IMFMediaSource>(source);
    if (FAILED(made->source.as(made->packets))) return E_NOINTERFACE;
    if (HRESULT hr = source->CreatePresentationDescriptor(made->presentation.put()); FAILED(hr)) return hr;
    DecodableStream found;
    if (HRESULT hr = findDecodableStream(made->presentation.get(), majorType, found); FAILED(hr)) return hr;
    made->streamId = found.streamId;
    made->native = found.nativeType;
    made->h264 = guidOf(found.nativeType.get(), MF_MT_SUBTYPE) == MFVideoFormat_H264;
    made->decoder = found.decoder;
    DWORD count = 0;
    made->presentation->GetStreamDescriptorCount(&count);
    // seek starts the source with this same presentation, so the selection made here also holds
    // after a seek.
    for (DWORD other = 0; other < count; ++other)
        if (other != found.index) made->presentation->DeselectStream(other);
    made->presentation->SelectStream(found.index);
    const AVStream* stream = made->packets->streamOf(made->streamId);
    if (!stream) return MF_E_INVALIDSTREAMNUMBER;
    made->timeBase = stream->time_base;
    made->origin = made->packets->originHns();
    if (HRESULT hr = made->packets->beginReading({made->streamId}); FAILED(hr)) return hr;
    if (output == Output::Packets) {
        // Without a decoder, read hands out packets directly, and the flush and the destructor's
        // message are skipped. The decoder had to be found all the same, so a stream nothing can
        // decode is refused here too.
        made->decoder = nullptr;
        made->output = made->native;
        reader = std::move(made);
        return S_OK;
    }
    if (HRESULT hr = made->adoptOutputType(); FAILED(hr)) return hr;
    made->decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    made->decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    reader = std::move(made);
    return S_OK;
}

StreamReader::~StreamReader() {
    if (decoder) decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    if (source) source->Shutdown();
}

// Runs at opening and again after each format change, since who allocates the samples and how
// large they must be can change with the type. The decoder must already have an output type set.
HRESULT StreamReader::adoptOutputType() {
    output = nullptr;
    if (HRESULT hr = decoder->GetOutputCurrentType(0, output.put()); FAILED(hr)) return hr;
    MFT_OUTPUT_STREAM_INFO info{};
    decoder->GetOutputStreamInfo(0, &info);
    providesSamples = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    outputBytes = std::max<DWORD>(info.cbSize, 1);
    return S_OK;
}

// Returns S_OK with a sample and S_FALSE at the end. `typeChanged` is cleared only here, so a
// change met before more packets had to be fed is still reported with the first sample of the new
// format.
HRESULT StreamReader::read(ComPtr<IMFSample>& sample, bool& typeChanged) {
    sample = nullptr;
    typeChanged = false;
    if (!decoder) return nextPacket(sample);
    while (!ended) {
        HRESULT hr = takeOutput(sample, typeChanged);
        if (hr == S_OK) return S_OK;
        if (FAILED(hr)) return hr;
        // The decoder wants more input.
        if (draining) {
            // All packets are in and the decoder wants more, so the drain has given everything it
            // held.
            ended = true;
            break;
        }
        if (hr = feedPacket(); FAILED(hr)) return hr;
    }
    return S_FALSE;
}

// S_OK with a sample, S_FALSE when the decoder needs more input.
HRESULT StreamReader::takeOutput(ComPtr<IMFSample>& sample, bool& typeChanged) {
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        ComPtr<IMFSample> own;
        // Each attempt needs a fresh sample, as the previous one may have gone to the caller.
        if (!providesSamples) {
            own = newSample();
            ComPtr<IMFMediaBuffer> memory = newMemoryBuffer(outputBytes);
            if (!own || !memory) return E_OUTOFMEMORY;
            own->AddBuffer(memory.get());
            buffer.pSample = own.get();
        }
        DWORD status = 0;
        HRESULT hr = decoder->ProcessOutput(0, 1, &buffer, &status);
        // The caller of ProcessOutput owns any event collection it returns, on failure as well.
        if (buffer.pEvents) buffer.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_FALSE;
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            // The decoder learnt its format from the stream: take what it offers now.
            ComPtr<IMFMediaType> offered;
            if (FAILED(hr = decoder->GetOutputAvailableType(0, 0, offered.put())) ||
                FAILED(hr = decoder->SetOutputType(0, offered.get(), 0)) || FAILED(hr = adoptOutputType()))
                return hr;
            typeChanged = true;
            // Asks again with a new buffer, because the one just offered was sized for the old
            // format.
            continue;
        }
        if (FAILED(hr)) return hr;
        // The decoder's reference is taken over, not added to; a second one would leak the sample.
        if (providesSamples) sample.attach(buffer.pSample);
        else sample = own;
        // A decoder that provides its samples may succeed without giving one; it is then asked
        // again.
        if (sample) return S_OK;
    }
}

HRESULT StreamReader::nextPacket(ComPtr<IMFSample>& sample) {
    if (ended) return S_FALSE;
    HRESULT hr = nextStreamSample(sample);
    if (hr == S_FALSE) ended = true;
    return hr;
}

// The stream's next packet as a sample: S_FALSE at the end of the file or
// where it is cut short (what was read still plays). `nonReference`, when
// asked for, says whether its picture is one no other refers to.
HRESULT StreamReader::nextStreamSample(ComPtr<IMFSample>& sample, bool* nonReference) {
    if (nonReference) *nonReference = false;
    // skipToKeyFrame already took this packet from the source, so it must come out before anything
    // newer. It is reported as a reference picture and therefore never passed over.
    if (keyFrameFound) {
        sample = std::move(keyFrameFound);
        return S_OK;
    }
    for (;;) {
        source::PacketPtr packet;
        DWORD id = 0;
        HRESULT hr = packets->readPacket(packet, id);
        if (hr == S_FALSE || hr == MF_E_INVALID_STREAM_DATA) return S_FALSE;
        if (FAILED(hr)) return hr;
        if (id != streamId) continue;
        // H.264 only: HEVC's sub-layer non-reference pictures may still be
        // references for a higher sub-layer.
        if (nonReference && h264 && !(packet->flags & AV_PKT_FLAG_KEY))
            *nonReference = h264::isNonReferencePicture(packet->data, static_cast<size_t>(std::max(packet->size, 0)));
        sample = session::sampleOfPacket(packet.get(), timeBase, origin);
        return sample ? S_OK : E_OUTOFMEMORY;
    }
}

// Packets come in decode order, so the latest end is kept: with durations of 400000, times 0,
// 1200000 and 400000 leave 1600000, not 800000. An unknown time gives 0 and changes nothing.
void StreamReader::notePassedOver(IMFSample* sample) { passedEnd = std::max(passedEnd, endOf(sample)); }

// Gives the decoder one packet, or starts the drain when none is left. While non-reference
// pictures are passed over, it reads on until it finds one that others may need; the dropped ones
// only leave their end time.
HRESULT StreamReader::feedPacket() {
    ComPtr<IMFSample> input;
    bool nonReference = false;
    HRESULT hr = S_OK;
    for (;;) {
        hr = nextStreamSample(input, passingOverNonReference ? &nonReference : nullptr);
        if (hr != S_OK) break;
        if (!nonReference) {
            // Remembered in case a later skip flushes the decoder before this picture comes out.
            fedEnd = std::max(fedEnd, endOf(input.get()));
            break;
        }
        notePassedOver(input.get());
    }
    if (hr == S_FALSE) {
        draining = true;
        decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
        // A decoder that rejected most packets says so here; what it gave
        // has been played, and the rest is the end of the stream.
        decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        // Success although nothing was fed: read then goes back for the pictures the decoder still
        // held.
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    hr = decoder->ProcessInput(0, input.get(), 0);
    // Input is given only once every output was taken: a decoder that
    // still refuses it would never take it.
    if (hr == MF_E_NOTACCEPTING) return E_UNEXPECTED;
    return hr;
}

// Finds the first key frame at or after `notBefore` and holds it for the next read. With
// `notBefore` at 50000000, a key frame at 40000000 is passed over and one at 60000000 is kept. A
// read error returns before the decoder is flushed.
HRESULT StreamReader::skipToKeyFrame(LONGLONG notBefore) {
    if (ended) return S_FALSE;
    // A draining decoder means the packets have run out, so the search is skipped and the stream
    // ends below.
    for (; !draining;) {
        ComPtr<IMFSample> sample;
        HRESULT hr = nextStreamSample(sample);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) break;
        LONGLONG time = 0;
        UINT32 key = 0;
        if (SUCCEEDED(sample->GetSampleTime(&time)) && time >= notBefore &&
            SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &key)) && key) {
            // The decoder must be emptied before the key frame reaches it, or older pictures would
            // come out first.
            dropHeldPictures();
            keyFrameFound = std::move(sample);
            return S_OK;
        }
        notePassedOver(sample.get());
    }
    // Nothing left worth decoding (also what a draining decoder still
    // holds): the stream ends here.
    dropHeldPictures();
    ended = true;
    return S_FALSE;
}

// The pictures of the packets given to the decoder are passed over too.
void StreamReader::dropHeldPictures() {
    flushDecoder();
    passedEnd = std::max(passedEnd, fedEnd);
}

// Does not touch `draining` or `ended`; the callers set those to match.
void StreamReader::flushDecoder() {
    if (!decoder) return;
    decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
}

HRESULT StreamReader::seek(LONGLONG position) {
    HRESULT hr = S_OK;
    if (position <= 0) {
        // The start is where reading began: the source rewinds to it, also
        // in files that cannot seek and in those (transport streams) whose
        // search for a time misses their first packets.
        hr = packets->beginReading({streamId});
    } else {
        PROPVARIANT at;
        // The time is in units of 100 nanoseconds, so one second is 10000000; GUID_NULL below
        // names that format.
        InitPropVariantFromInt64(position, &at);
        hr = source->Start(presentation.get(), &GUID_NULL, &at);
        PropVariantClear(&at);
    }
    // A failed seek leaves the decoder, the held packet and the end flags as they were.
    if (FAILED(hr)) return hr;
    flushDecoder();
    // A key frame held from the old place would otherwise be the first packet read at the new one.
    keyFrameFound = nullptr;
    // These ends only grow while reading, so after a seek backwards the old values would outlast
    // the new pictures.
    passedEnd = 0;
    fedEnd = 0;
    // Clearing both flags lets a stream that was read to its end be read again.
    draining = false;
    ended = false;
    return S_OK;
}

}  // namespace mfcompat::mfplay
