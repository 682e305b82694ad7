/*
 * Finds the registered transforms, brings one to the point where both its types are set, and makes
 * the samples to feed it. Raw input is synthesised from the negotiated input type. For compressed
 * input the code looks up a transform that makes the format from raw data, negotiates that one in
 * the same way, runs it to the end and passes its output type and samples on. Negotiation and
 * production therefore call each other, held in check by a depth count. Failures travel back as
 * text in the result, so a caller must look at that before using the rest.
 */
#include "conformance_harness.h"

#include <cmath>
#include <cstring>

namespace conformance {

namespace {

constexpr UINT32 kWidth = 320;
constexpr UINT32 kHeight = 240;
constexpr UINT32 kFps = 30;
constexpr UINT32 kAudioRate = 48000;
constexpr UINT32 kChannels = 2;
constexpr UINT32 kAudioBlockSamples = 2048;  // per channel, per input sample
constexpr LONGLONG kHnsPerSecond = 10'000'000;

// The registry is asked for these categories in this order, so a transform in a category that
// isn't listed here is never found.
const GUID* const kCategories[] = {
    &MFT_CATEGORY_VIDEO_DECODER, &MFT_CATEGORY_VIDEO_ENCODER, &MFT_CATEGORY_VIDEO_EFFECT,
    &MFT_CATEGORY_VIDEO_PROCESSOR, &MFT_CATEGORY_AUDIO_DECODER, &MFT_CATEGORY_AUDIO_ENCODER,
    &MFT_CATEGORY_AUDIO_EFFECT, &MFT_CATEGORY_MULTIPLEXER, &MFT_CATEGORY_DEMULTIPLEXER,
};

// Uncompressed formats this harness can make samples of: bytes per pixel
// (video, in eighths) or bits per sample (audio).
struct RawFormat {
    const GUID* subtype;
    // For video this amounts to bits per pixel: a 320x240 NV12 frame takes 320 * 240 * 12 / 8 =
    // 115200 bytes.
    UINT32 size;
};
const RawFormat kRawVideo[] = {{&MFVideoFormat_NV12, 12}, {&MFVideoFormat_I420, 12}, {&MFVideoFormat_IYUV, 12},
                               {&MFVideoFormat_YV12, 12}, {&MFVideoFormat_YUY2, 16}, {&MFVideoFormat_RGB32, 32},
                               {&MFVideoFormat_ARGB32, 32}, {&MFVideoFormat_RGB24, 24}};
// The sample writer tells these two apart by size alone: 16 means integer samples, anything else
// float. Another audio format needs a change there as well.
const RawFormat kRawAudio[] = {{&MFAudioFormat_PCM, 16}, {&MFAudioFormat_Float, 32}};

// Null means "compressed" to the rest of the code, so a subtype missing from both tables is sought
// from a producer. The pointer refers to a static table and stays valid.
const RawFormat* rawFormat(const GUID& subtype) {
    for (const auto& f : kRawVideo)
        if (*f.subtype == subtype) return &f;
    for (const auto& f : kRawAudio)
        if (*f.subtype == subtype) return &f;
    return nullptr;
}

std::vector<MFT_REGISTER_TYPE_INFO> typesOf(IMFActivate* activate, const GUID& key) {
    UINT32 size = 0;
    activate->GetBlobSize(key, &size);
    // The blob is a plain array of type pairs, so its size gives the count. Without the attribute
    // the size stays 0 and the list is empty.
    std::vector<MFT_REGISTER_TYPE_INFO> types(size / sizeof(MFT_REGISTER_TYPE_INFO));
    if (size) activate->GetBlob(key, reinterpret_cast<UINT8*>(types.data()), size, &size);
    return types;
}

std::string nameOf(IMFActivate* activate) {
    wchar_t name[256] = {};
    UINT32 length = 0;
    activate->GetString(MFT_FRIENDLY_NAME_Attribute, name, 256, &length);
    std::string label;
    // Characters other than letters and digits become underscores, because gtest doesn't allow
    // them in test names: "AAC Encoder" turns into "AAC_Encoder".
    for (const wchar_t* c = name; *c; ++c) label += std::isalnum(*c) ? char(*c) : '_';
    return label.empty() ? "unnamed" : label;
}

bool has(IMFAttributes* type, const GUID& key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    bool present = SUCCEEDED(type->GetItem(key, &value));
    // GetItem returns a copy, and for strings, blobs and interfaces that copy owns something that
    // has to be released.
    PropVariantClear(&value);
    return present;
}

void setIfAbsent(IMFAttributes* type, const GUID& key, UINT32 value) {
    // Values already in the type win, so an offer is only completed, never altered.
    if (!has(type, key)) type->SetUINT32(key, value);
}
void setIfAbsent64(IMFAttributes* type, const GUID& key, UINT32 high, UINT32 low) {
    // Media types pack pairs into 64 bits with the first value on top: width over height, or
    // numerator over denominator of a rate.
    if (!has(type, key)) type->SetUINT64(key, (UINT64(high) << 32) | low);
}

// Fills in what an offer or a registered subtype leaves open.
void complete(IMFMediaType* type) {
    GUID major{}, subtype{};
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const RawFormat* raw = rawFormat(subtype);
    // Whatever isn't video is completed as audio.
    if (major == MFMediaType_Video) {
        setIfAbsent64(type, MF_MT_FRAME_SIZE, kWidth, kHeight);
        setIfAbsent64(type, MF_MT_FRAME_RATE, kFps, 1);
        setIfAbsent64(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        setIfAbsent(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        // A raw format's data rate follows from its geometry; an encoded one needs a target.
        if (!raw) setIfAbsent(type, MF_MT_AVG_BITRATE, 1'000'000);
        return;
    }
    setIfAbsent(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, kAudioRate);
    setIfAbsent(type, MF_MT_AUDIO_NUM_CHANNELS, kChannels);
    if (!raw) {
        setIfAbsent(type, MF_MT_AVG_BITRATE, 128'000);
        return;
    }
    // Read back rather than taken from the constants, since an offer may have brought its own rate
    // and channels. For 48 kHz stereo float, the block is 2 * 32 / 8 = 8 bytes and the rate 384000
    // bytes per second.
    UINT32 rate = 0, channels = 0;
    type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    setIfAbsent(type, MF_MT_AUDIO_BITS_PER_SAMPLE, raw->size);
    setIfAbsent(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * raw->size / 8);
    setIfAbsent(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * raw->size / 8);
}

ComPtr<IMFMediaType> fixtureType(const MFT_REGISTER_TYPE_INFO& registered) {
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.put()))) return {};
    type->SetGUID(MF_MT_MAJOR_TYPE, registered.guidMajorType);
    type->SetGUID(MF_MT_SUBTYPE, registered.guidSubtype);
    complete(type.get());
    return type;
}

// The fixture types of the registered subtypes, then the transform's own
// offers, completed.
std::vector<ComPtr<IMFMediaType>> candidates(IMFTransform* transform, bool input,
                                             const std::vector<MFT_REGISTER_TYPE_INFO>& registered) {
    std::vector<ComPtr<IMFMediaType>> list;
    for (const auto& info : registered)
        if (auto type = fixtureType(info)) list.push_back(type);
    // The limit ends the loop for a transform that offers a type at every index.
    for (DWORD index = 0; index < 32; ++index) {
        ComPtr<IMFMediaType> offered;
        HRESULT hr = input ? transform->GetInputAvailableType(0, index, offered.put())
                           : transform->GetOutputAvailableType(0, index, offered.put());
        // A failure is the normal end of the offers, and also covers a transform that can't offer
        // anything yet.
        if (FAILED(hr)) break;
        complete(offered.get());
        list.push_back(offered);
    }
    return list;
}

HRESULT setFirstAccepted(IMFTransform* transform, bool input, const std::vector<ComPtr<IMFMediaType>>& types) {
    // This is the result for an empty list, so having no candidates counts as a refusal.
    HRESULT last = MF_E_INVALIDMEDIATYPE;
    for (const auto& type : types) {
        last = input ? transform->SetInputType(0, type.get(), 0) : transform->SetOutputType(0, type.get(), 0);
        // MF_E_TRANSFORM_TYPE_NOT_SET concerns the order of the two sides, not this type. Trying
        // further types would be pointless, so the caller is told at once and can switch the
        // order.
        if (SUCCEEDED(last) || last == MF_E_TRANSFORM_TYPE_NOT_SET) return last;
    }
    return last;
}

ComPtr<IMFSample> sampleOf(const std::vector<BYTE>& bytes, LONGLONG time, LONGLONG duration) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateSample(sample.put())) || FAILED(MFCreateMemoryBuffer(DWORD(bytes.size()), buffer.put())))
        return {};
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    std::memcpy(memory, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer has a current length of 0 whatever its capacity, so without this call
    // the sample would look empty.
    buffer->SetCurrentLength(DWORD(bytes.size()));
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// Consecutive raw samples of the transform's current input type: a moving
// gradient for video, a tone for audio.
std::vector<ComPtr<IMFSample>> rawInputs(IMFMediaType* type, const RawFormat& raw, size_t count) {
    std::vector<ComPtr<IMFSample>> samples;
    GUID major{};
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (major == MFMediaType_Video) {
        UINT64 size = 0;
        type->GetUINT64(MF_MT_FRAME_SIZE, &size);
        // The upper half of the attribute is the width; the cast to 32 bits keeps the lower half,
        // the height.
        const size_t width = size >> 32, height = UINT32(size), bytes = width * height * raw.size / 8;
        // The division cuts 10000000 / 30 to 333333. Start times are multiples of the same number,
        // so each frame ends exactly where the next begins.
        const LONGLONG duration = kHnsPerSecond / kFps;
        for (size_t i = 0; i < count; ++i) {
            std::vector<BYTE> frame(bytes);
            // Treats the buffer as rows of width bytes, whatever the planes or pixel size. The
            // value is column + row + 3 * frame, modulo 256, so the picture shifts with each frame
            // and an encoder sees motion.
            for (size_t b = 0; b < bytes; ++b) frame[b] = BYTE((b % width) + 3 * i + (b / width));
            samples.push_back(sampleOf(frame, LONGLONG(i) * duration, duration));
        }
        return samples;
    }
    UINT32 rate = kAudioRate, channels = kChannels;
    type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    // 2048 samples at 48 kHz last 426666 units, cut down from 426666.67.
    const LONGLONG duration = LONGLONG(kAudioBlockSamples) * kHnsPerSecond / rate;
    for (size_t i = 0; i < count; ++i) {
        std::vector<BYTE> block(size_t(kAudioBlockSamples) * channels * raw.size / 8);
        for (size_t s = 0; s < size_t(kAudioBlockSamples) * channels; ++s) {
            // s / channels is the same for all channels of one instant, so they carry the same
            // tone. Adding i * kAudioBlockSamples continues the phase from block to block, which
            // avoids clicks at the joins.
            double value = 0.3 * std::sin(double(i * kAudioBlockSamples + s / channels) * 0.05);
            if (raw.size == 16) {
                int16_t pcm = int16_t(value * 32767);
                std::memcpy(&block[s * 2], &pcm, 2);
            } else {
                float pcm = float(value);
                std::memcpy(&block[s * 4], &pcm, 4);
            }
        }
        samples.push_back(sampleOf(block, LONGLONG(i) * duration, duration));
    }
    return samples;
}

// Takes the first entry that makes the subtype and accepts some raw format, which leaves out
// transforms that merely convert one compressed format to another. The result points into `all`
// and is valid only as long as that list is.
const RegisteredTransform* producerOf(const GUID& subtype, const std::vector<RegisteredTransform>& all) {
    for (const auto& entry : all) {
        bool makes = false, fromRaw = false;
        for (const auto& out : entry.outputs) makes |= out.guidSubtype == subtype;
        for (const auto& in : entry.inputs) fromRaw |= rawFormat(in.guidSubtype) != nullptr;
        if (makes && fromRaw) return &entry;
    }
    return nullptr;
}

// Either failure is set, or type and samples are both meant for the consumer's input.
struct Upstream {
    ComPtr<IMFMediaType> type;
    std::vector<ComPtr<IMFSample>> samples;
    std::string failure;
};

// Declared ahead because this function and produce call each other.
Negotiated negotiateWith(const RegisteredTransform& entry, size_t inputCount, int depth);

// Compressed input made by the transform that produces that format.
Upstream produce(const GUID& subtype, size_t count, int depth) {
    Upstream made;
    // Must stay alive to the end of the function, since producer points into it.
    const auto all = registeredTransforms();
    const RegisteredTransform* producer = producerOf(subtype, all);
    // The count starts at 0 for the transform under test and grows by one per producer. A producer
    // may thus need one producer of its own, but a third level is refused, which also stops
    // formats that depend on each other in a circle.
    if (!producer || depth > 1) {
        made.failure = "no registered transform produces the input format";
        return made;
    }
    Negotiated source = negotiateWith(*producer, count, depth + 1);
    if (!source.failure.empty()) {
        made.failure = "the producer of the input format: " + source.failure;
        return made;
    }
    IMFTransform* encoder = source.transform.get();
    for (const auto& sample : source.inputs) {
        encoder->ProcessInput(0, sample.get(), 0);
        // Output is taken after each input, so the producer isn't left holding finished samples
        // when the next one comes.
        pullAll(encoder, made.samples);
    }
    encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    pullAll(encoder, made.samples);
    // This is the producer's own version of the type, with whatever it added during negotiation,
    // such as codec configuration that a decoder needs.
    encoder->GetOutputCurrentType(0, made.type.put());
    if (made.samples.empty()) made.failure = "the producer of the input format gave no output";
    return made;
}

Negotiated negotiateWith(const RegisteredTransform& entry, size_t inputCount, int depth) {
    Negotiated result;
    result.transform = createInstance(entry);
    IMFTransform* transform = result.transform.get();
    if (!transform) {
        result.failure = "activation failed";
        return result;
    }
    // The first registered input decides for the whole transform whether its input is made here or
    // by a producer.
    const bool rawInput = !entry.inputs.empty() && rawFormat(entry.inputs[0].guidSubtype);
    std::vector<ComPtr<IMFMediaType>> inputTypes;
    Upstream upstream;
    if (rawInput) {
        inputTypes = candidates(transform, true, entry.inputs);
    } else {
        // Without registered inputs, upstream stays empty and its null type leads to the failure
        // below.
        upstream = entry.inputs.empty() ? Upstream{} : produce(entry.inputs[0].guidSubtype, inputCount, depth);
        if (!upstream.failure.empty() || !upstream.type) {
            result.failure = upstream.failure.empty() ? "no input format registered" : upstream.failure;
            return result;
        }
        inputTypes.push_back(upstream.type);
    }
    HRESULT hr = setFirstAccepted(transform, true, inputTypes);
    if (hr == MF_E_TRANSFORM_TYPE_NOT_SET) {  // this transform takes its output type first
        hr = setFirstAccepted(transform, false, candidates(transform, false, entry.outputs));
        // Raw candidates are collected again because the offers may have changed now that the
        // output type is known. Compressed input has just the producer's type, which has to match
        // the samples already made.
        if (SUCCEEDED(hr)) hr = setFirstAccepted(transform, true, rawInput ? candidates(transform, true, entry.inputs)
                                                                           : inputTypes);
    } else if (SUCCEEDED(hr)) {
        hr = setFirstAccepted(transform, false, candidates(transform, false, entry.outputs));
    }
    if (FAILED(hr)) {
        result.failure = "no type pair was accepted";
        return result;
    }
    if (rawInput) {
        ComPtr<IMFMediaType> current;
        transform->GetInputCurrentType(0, current.put());
        GUID subtype{};
        current->GetGUID(MF_MT_SUBTYPE, &subtype);
        // Built from the type the transform reports as current, so the samples fit the candidate
        // that was accepted and not just the first one tried.
        result.inputs = rawInputs(current.get(), *rawFormat(subtype), inputCount);
    } else {
        result.inputs = std::move(upstream.samples);
    }
    return result;
}

}  // namespace

std::vector<RegisteredTransform> registeredTransforms() {
    std::vector<RegisteredTransform> all;
    for (const GUID* category : kCategories) {
        IMFActivate** activates = nullptr;
        UINT32 count = 0;
        // Null filters with all flags ask for every transform of the category. A category that
        // can't be listed is skipped, and the others are still searched.
        if (FAILED(MFTEnumEx(*category, MFT_ENUM_FLAG_ALL, nullptr, nullptr, &activates, &count))) continue;
        for (UINT32 i = 0; i < count; ++i) {
            RegisteredTransform entry;
            // The entry takes over the reference from the enumeration, so afterwards just the
            // array itself is left to free.
            entry.activate.attach(activates[i]);
            entry.name = nameOf(activates[i]);
            entry.category = *category;
            entry.inputs = typesOf(activates[i], MFT_INPUT_TYPES_Attributes);
            entry.outputs = typesOf(activates[i], MFT_OUTPUT_TYPES_Attributes);
            all.push_back(std::move(entry));
        }
        if (activates) CoTaskMemFree(activates);
    }
    return all;
}

ComPtr<IMFTransform> createInstance(const RegisteredTransform& entry) {
    ComPtr<IMFTransform> transform;
    if (FAILED(entry.activate->ActivateObject(IID_IMFTransform, transform.putVoid()))) return {};
    // An activation object remembers what it created and may return it again; detaching makes the
    // next call build a separate instance.
    entry.activate->DetachObject();
    return transform;
}

Negotiated negotiate(const RegisteredTransform& entry, size_t inputCount) {
    // The transform under test is level 0 of the producer chain.
    return negotiateWith(entry, inputCount, 0);
}

HRESULT pullOne(IMFTransform* transform, ComPtr<IMFSample>& sample) {
    MFT_OUTPUT_STREAM_INFO info{};
    transform->GetOutputStreamInfo(0, &info);
    MFT_OUTPUT_DATA_BUFFER slot{};
    // Either flag is enough: in both cases the slot may go in with a null sample and the transform
    // fills it.
    const bool provides = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    ComPtr<IMFSample> ours;
    if (!provides) {
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateSample(ours.put());
        // When the transform names no size, 4 MiB is used as the buffer size.
        MFCreateMemoryBuffer(info.cbSize ? info.cbSize : 4u << 20, buffer.put());
        ours->AddBuffer(buffer.get());
        slot.pSample = ours.get();
    }
    DWORD status = 0;
    HRESULT hr = transform->ProcessOutput(0, 1, &slot, &status);
    // The transform may attach an event collection, and the caller has to release it whether or
    // not the call succeeded.
    if (slot.pEvents) slot.pEvents->Release();
    // Takes over the transform's reference, or null if it left none. With a sample made here, the
    // output parameter is touched only on success.
    if (provides) sample.attach(slot.pSample);
    else if (SUCCEEDED(hr)) sample = ours;
    return hr;
}

HRESULT pullAll(IMFTransform* transform, std::vector<ComPtr<IMFSample>>& samples) {
    // The bound turns an endless supply of output into a failure instead of a hang.
    for (int guard = 0; guard < 10000; ++guard) {
        ComPtr<IMFSample> sample;
        HRESULT hr = pullOne(transform, sample);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        // Samples pulled before the failure stay in the list.
        if (FAILED(hr)) return hr;
        samples.push_back(sample);
    }
    return E_UNEXPECTED;  // a transform that never runs dry
}

}  // namespace conformance
