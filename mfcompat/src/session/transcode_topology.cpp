// MFCreateTranscodeTopology: for each selected stream of the source that the
// profile has attributes for, a branch of real transforms from the source
// node to the one MP4 output node, every type set. Every transform comes
// from MFTEnumEx (locally registered ones first), as Media Foundation's
// topology loader finds them: the decoder that takes the stream's native
// type, the frame-rate converter (video effect) and video processor, the
// resampler (audio effect), and the encoders.
#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "session/file_sink.h"
#include "readwrite/media_source.h"
#include "session/topology.h"
#include "transforms/transform_search.h"

namespace mfcompat::session {

namespace {

// The call's result is dropped on purpose: an empty pointer is how the builders learn that the
// transform reports no current type, and they then fall back to the type they set themselves.
ComPtr<IMFMediaType> currentOutput(IMFTransform* transform) {
    ComPtr<IMFMediaType> type;
    transform->GetOutputCurrentType(0, type.put());
    return type;
}

// The first transform of a category that turns `input` into `output`, as
// MFTEnumEx lists them (locally registered ones first).
HRESULT firstTransform(REFGUID category, const MFT_REGISTER_TYPE_INFO& input, const MFT_REGISTER_TYPE_INFO& output,
                       ComPtr<IMFTransform>& transform) {
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    // The array and one reference to each activate in it belong to this function afterwards, so
    // every path past the check below has to release the entries and free the array.
    HRESULT hr = MFTEnumEx(category, MFT_ENUM_FLAG_ALL, &input, &output, &activates, &count);
    if (FAILED(hr)) return hr;
    // Starting from a failure makes the loop try the first entry, and an empty list returns this
    // code. If every activation fails, the caller gets the error of the last one.
    hr = MF_E_TOPO_CODEC_NOT_FOUND;
    for (UINT32 i = 0; i < count; ++i) {
        // After a success the remaining entries are only released, which is why the loop has no
        // early exit. With three entries where the first fails and the second activates, the third
        // is never activated but still freed.
        if (FAILED(hr)) hr = activates[i]->ActivateObject(IID_IMFTransform, transform.putVoid());
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return hr;
}

// Keeps the first registered transform that takes `input` (and `output`,
// when given).
HRESULT findTransform(REFGUID category, IMFMediaType* input, IMFMediaType* output, ComPtr<IMFTransform>& transform) {
    // The test sets the types on the candidate itself, and the builders rely on that: they never
    // set the input type of a decoder, converter, processor or resampler again.
    return findRegisteredTransform(
        category, input,
        [&](IMFTransform* candidate) {
            // The input type goes first, and the output type is tried only if it was accepted.
            // Without `output` the transform is left with its output type open, and the caller
            // must set it, as both builders do for their decoder.
            return SUCCEEDED(candidate->SetInputType(0, input, 0)) &&
                   (!output || SUCCEEDED(candidate->SetOutputType(0, output, 0)));
        },
        transform);
}

// Grows one branch from source to output by remembering its tail. The order is startAt, then add
// for each transform in data order, then finish; add and finish dereference `last`, which is null
// before startAt. The topology and output node are borrowed, so the caller must keep both alive
// while the builder is in use.
class BranchBuilder {
public:
    BranchBuilder(IMFTopology* topology, IMFTopologyNode* output) : topology(topology), output(output) {}

    HRESULT startAt(IMFMediaSource* source, IMFPresentationDescriptor* presentation, IMFStreamDescriptor* stream);
    HRESULT add(const ComPtr<IMFTransform>& transform);
    HRESULT finish(DWORD outputInput, IMFMediaType* storedType);

private:
    IMFTopology* topology;
    IMFTopologyNode* output;
    ComPtr<IMFTopologyNode> last;
};

// The source node carries no object; the source, its presentation and the stream travel as
// attributes, with the stream's identifier beside them.
HRESULT BranchBuilder::startAt(IMFMediaSource* source, IMFPresentationDescriptor* presentation,
                               IMFStreamDescriptor* stream) {
    ComPtr<IMFTopologyNode> node;
    if (HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, node.put()); FAILED(hr)) return hr;
    DWORD id = 0;
    stream->GetStreamIdentifier(&id);
    node->SetUnknown(MF_TOPONODE_SOURCE, source);
    node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation);
    node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream);
    node->SetUINT32(MF_TOPONODE_STREAMID, id);
    last = node;
    return topology->AddNode(node.get());
}

// `last` moves on only after the node is both held by the topology and connected, so it names a
// linked node. A failure may leave a node without a connection, which does no harm because
// buildTopology then drops the whole topology.
HRESULT BranchBuilder::add(const ComPtr<IMFTransform>& transform) {
    ComPtr<IMFTopologyNode> node;
    if (HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, node.put()); FAILED(hr)) return hr;
    node->SetObject(transform.get());
    if (HRESULT hr = topology->AddNode(node.get()); FAILED(hr)) return hr;
    if (HRESULT hr = last->ConnectOutput(0, node.get(), 0); FAILED(hr)) return hr;
    last = node;
    return S_OK;
}

// The stored type is attached to the output node's input, one per branch, so the single output
// node can describe each stream it receives separately.
HRESULT BranchBuilder::finish(DWORD outputInput, IMFMediaType* storedType) {
    output->SetInputPrefType(outputInput, storedType);
    return last->ConnectOutput(0, output, outputInput);
}

// A key missing from `from` is skipped without an error, so optional profile settings simply stay
// unset in the encoder type. The value is cleared on each pass because GetItem may allocate memory
// for it.
HRESULT copyKeys(IMFAttributes* from, IMFAttributes* to, std::initializer_list<GUID> keys) {
    for (const GUID& key : keys) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(from->GetItem(key, &value))) to->SetItem(key, value);
        PropVariantClear(&value);
    }
    return S_OK;
}

// Types are settled along a chain, each stage's output type being the next one's input: native,
// decoded, steady, scaled, H.264. Nodes are added only once all four transforms have accepted
// their types, so a missing codec leaves just the source node behind.
HRESULT buildVideo(BranchBuilder& branch, IMFMediaType* native, IMFAttributes* profile, ComPtr<IMFMediaType>& stored) {
    ComPtr<IMFTransform> decoder, rate, processor, encoder;
    if (HRESULT hr = findTransform(MFT_CATEGORY_VIDEO_DECODER, native, nullptr, decoder); FAILED(hr)) return hr;
    ComPtr<IMFMediaType> decoded;
    // The decoder already has its input type from findTransform, so it can now offer output types;
    // its first offer is taken as it is, and the later stages adapt to it.
    if (HRESULT hr = decoder->GetOutputAvailableType(0, 0, decoded.put()); FAILED(hr)) return hr;
    if (HRESULT hr = decoder->SetOutputType(0, decoded.get(), 0); FAILED(hr)) return hr;

    UINT32 width = 0, height = 0, rateNum = 0, rateDen = 0;
    // The size is mandatory, unlike the frame rate. Anything below 2 is refused because the
    // rounding further down would turn a width or height of 1 into 0.
    if (FAILED(readPair(profile, MF_MT_FRAME_SIZE, width, height)) || width < 2 || height < 2)
        return MF_E_INVALIDMEDIATYPE;
    // A missing rate, or one with a zero part, falls back to 30000/1001, about 29.97 frames per
    // second.
    if (FAILED(readPair(profile, MF_MT_FRAME_RATE, rateNum, rateDen)) || !rateNum || !rateDen) {
        rateNum = 30000;
        rateDen = 1001;
    }
    // Even sizes: 4:2:0 pictures have whole chroma samples.
    width &= ~1u;
    // Clearing the lowest bit rounds down, so 853x481 becomes 852x480. Both the scaled and the
    // H.264 type use the rounded values and therefore agree.
    height &= ~1u;

    ComPtr<IMFMediaType> steady = newMediaType();
    if (!steady) return E_OUTOFMEMORY;
    // Everything but the frame rate is copied from the decoded type, so this stage changes timing
    // only and leaves size and pixel format to the video processor.
    decoded->CopyAllItems(steady.get());
    steady->SetUINT64(MF_MT_FRAME_RATE, packPair(rateNum, rateDen));
    if (HRESULT hr = findTransform(MFT_CATEGORY_VIDEO_EFFECT, decoded.get(), steady.get(), rate); FAILED(hr))
        return hr;

    ComPtr<IMFMediaType> scaled = newMediaType();
    if (!scaled) return E_OUTOFMEMORY;
    scaled->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    scaled->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
    scaled->SetUINT64(MF_MT_FRAME_SIZE, packPair(width, height));
    scaled->SetUINT64(MF_MT_FRAME_RATE, packPair(rateNum, rateDen));
    scaled->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packPair(1, 1));
    scaled->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    // I420 stores one byte per luma sample, so an unpadded row is exactly `width` bytes.
    scaled->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
    scaled->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
    scaled->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    scaled->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709);
    scaled->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709);
    scaled->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (HRESULT hr = findTransform(MFT_CATEGORY_VIDEO_PROCESSOR, steady.get(), scaled.get(), processor); FAILED(hr))
        return hr;

    // The encoder is matched by subtypes alone and comes back without types. findTransform would
    // not fit here, since it sets the input type first and this encoder is given its output type
    // first.
    if (HRESULT hr = firstTransform(MFT_CATEGORY_VIDEO_ENCODER, {MFMediaType_Video, MFVideoFormat_I420},
                                    {MFMediaType_Video, MFVideoFormat_H264}, encoder);
        FAILED(hr))
        return hr;
    ComPtr<IMFMediaType> h264 = newMediaType();
    if (!h264) return E_OUTOFMEMORY;
    h264->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    h264->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // Only profile, level and bitrate are taken over directly. Size and rate come from the rounded
    // and defaulted values instead, because the profile's own could differ from what the processor
    // delivers.
    copyKeys(profile, h264.get(), {MF_MT_MPEG2_PROFILE, MF_MT_MPEG2_LEVEL, MF_MT_AVG_BITRATE});
    h264->SetUINT64(MF_MT_FRAME_SIZE, packPair(width, height));
    h264->SetUINT64(MF_MT_FRAME_RATE, packPair(rateNum, rateDen));
    h264->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packPair(1, 1));
    h264->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    // H.264 encoder transforms commonly refuse an input type until the output type is set, so keep
    // this order.
    if (HRESULT hr = encoder->SetOutputType(0, h264.get(), 0); FAILED(hr)) return hr;
    if (HRESULT hr = encoder->SetInputType(0, scaled.get(), 0); FAILED(hr)) return hr;

    for (const auto& transform : {decoder, rate, processor, encoder})
        if (HRESULT hr = branch.add(transform); FAILED(hr)) return hr;
    // An encoder that does not report its current type stores what it was given.
    stored = currentOutput(encoder.get());
    if (!stored) stored = h264;
    return S_OK;
}

// Follows the same plan as buildVideo with three transforms: the resampler alone turns the decoded
// audio into 16-bit PCM at the profile's rate and channel count.
HRESULT buildAudio(BranchBuilder& branch, IMFMediaType* native, IMFAttributes* profile, ComPtr<IMFMediaType>& stored) {
    ComPtr<IMFTransform> decoder, resampler, encoder;
    if (HRESULT hr = findTransform(MFT_CATEGORY_AUDIO_DECODER, native, nullptr, decoder); FAILED(hr)) return hr;
    ComPtr<IMFMediaType> decoded;
    if (HRESULT hr = decoder->GetOutputAvailableType(0, 0, decoded.put()); FAILED(hr)) return hr;
    if (HRESULT hr = decoder->SetOutputType(0, decoded.get(), 0); FAILED(hr)) return hr;

    UINT32 rate = 0, channels = 0;
    // Both values are required, with no default as there is for the frame rate.
    if (FAILED(profile->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(profile->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)))
        return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFMediaType> pcm = newMediaType();
    if (!pcm) return E_OUTOFMEMORY;
    pcm->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    pcm->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    pcm->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Each 16-bit sample takes 2 bytes: stereo at 48000 Hz gives a block of 4 bytes and 192000
    // bytes per second.
    pcm->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    pcm->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, channels * 2 * rate);
    pcm->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (HRESULT hr = findTransform(MFT_CATEGORY_AUDIO_EFFECT, decoded.get(), pcm.get(), resampler); FAILED(hr))
        return hr;

    if (HRESULT hr = firstTransform(MFT_CATEGORY_AUDIO_ENCODER, {MFMediaType_Audio, MFAudioFormat_PCM},
                                    {MFMediaType_Audio, MFAudioFormat_AAC}, encoder);
        FAILED(hr))
        return hr;
    ComPtr<IMFMediaType> aac = newMediaType();
    if (!aac) return E_OUTOFMEMORY;
    aac->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    aac->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    // Rate and channel count are the same profile values the PCM type was built from, so the
    // encoder is not asked to convert either.
    copyKeys(profile, aac.get(),
             {MF_MT_AUDIO_SAMPLES_PER_SECOND, MF_MT_AUDIO_NUM_CHANNELS, MF_MT_AUDIO_BITS_PER_SAMPLE,
              MF_MT_AUDIO_AVG_BYTES_PER_SECOND, MF_MT_AVG_BITRATE, MF_MT_AAC_PAYLOAD_TYPE,
              MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION});
    if (HRESULT hr = encoder->SetInputType(0, pcm.get(), 0); FAILED(hr)) return hr;
    if (HRESULT hr = encoder->SetOutputType(0, aac.get(), 0); FAILED(hr)) return hr;

    for (const auto& transform : {decoder, resampler, encoder})
        if (HRESULT hr = branch.add(transform); FAILED(hr)) return hr;
    stored = currentOutput(encoder.get());
    if (!stored) stored = aac;
    return S_OK;
}

// A failing getter becomes null, which buildTopology reads as "not in the profile": no container
// attributes means MP4, and no video or audio attributes means such streams are left out.
ComPtr<IMFAttributes> profileStore(IMFTranscodeProfile* profile, HRESULT (IMFTranscodeProfile::*get)(IMFAttributes**)) {
    ComPtr<IMFAttributes> store;
    if (FAILED((profile->*get)(store.put()))) return nullptr;
    return store;
}

HRESULT buildTopology(IMFMediaSource* source, LPCWSTR url, IMFTranscodeProfile* profile, ComPtr<IMFTopology>& result) {
    ComPtr<IPacketSource> packets;
    if (FAILED(ComPtr<IMFMediaSource>(source).as(packets))) return E_INVALIDARG;  // only the platform's own sources
    ComPtr<IMFAttributes> container = profileStore(profile, &IMFTranscodeProfile::GetContainerAttributes);
    // This default survives when the container attributes are absent or lack the key.
    GUID containerType = MFTranscodeContainerType_MPEG4;
    if (container) container->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &containerType);
    if (containerType != MFTranscodeContainerType_MPEG4) return MF_E_UNSUPPORTED_FORMAT;
    ComPtr<IMFAttributes> video = profileStore(profile, &IMFTranscodeProfile::GetVideoAttributes);
    ComPtr<IMFAttributes> audio = profileStore(profile, &IMFTranscodeProfile::GetAudioAttributes);

    ComPtr<IMFPresentationDescriptor> presentation;
    if (HRESULT hr = source->CreatePresentationDescriptor(presentation.put()); FAILED(hr)) return hr;
    auto topology = adopt<IMFTopology>(new Topology());
    auto sink = adopt<IMFActivate>(new FileSinkActivate(url));
    sink->SetGUID(MF_TRANSCODE_CONTAINERTYPE, containerType);
    ComPtr<IMFTopologyNode> output;
    if (HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, output.put()); FAILED(hr)) return hr;
    // Both branches share this one node and its one sink activate; they differ only in the input
    // they connect to.
    output->SetObject(sink.get());

    DWORD count = 0, branches = 0;
    presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> native;
        GUID major = GUID_NULL;
        // Streams that are unselected or cannot be described are skipped, whereas a failure once a
        // branch has been started ends the whole build. A missing audio encoder, for example, also
        // gives up a finished video branch.
        if (FAILED(presentation->GetStreamDescriptorByIndex(i, &selected, stream.put())) || !selected) continue;
        if (FAILED(stream->GetMediaTypeHandler(handler.put())) || FAILED(handler->GetCurrentMediaType(native.put())))
            continue;
        native->GetGUID(MF_MT_MAJOR_TYPE, &major);
        bool isVideo = major == MFMediaType_Video;
        // Major types other than video and audio yield null and are skipped like streams the
        // profile has no attributes for.
        IMFAttributes* attributes = isVideo ? video.get() : major == MFMediaType_Audio ? audio.get() : nullptr;
        if (!attributes) continue;
        DWORD id = 0;
        stream->GetStreamIdentifier(&id);
        if (!packets->streamOf(id)) return MF_E_INVALIDSTREAMNUMBER;
        BranchBuilder branch(topology.get(), output.get());
        if (HRESULT hr = branch.startAt(source, presentation.get(), stream.get()); FAILED(hr)) return hr;
        ComPtr<IMFMediaType> stored;
        HRESULT hr = isVideo ? buildVideo(branch, native.get(), attributes, stored)
                             : buildAudio(branch, native.get(), attributes, stored);
        if (FAILED(hr)) return hr;
        // Inputs are numbered by finished branches, not by stream index. If stream 0 is skipped
        // and streams 1 and 2 are used, they connect to inputs 0 and 1, without a gap.
        if (HRESULT linked = branch.finish(branches++, stored.get()); FAILED(linked)) return linked;
    }
    if (branches == 0) return MF_E_TOPO_UNSUPPORTED;
    if (HRESULT hr = topology->AddNode(output.get()); FAILED(hr)) return hr;
    // The result is assigned only here, so a failed build leaves the caller's pointer untouched.
    result = std::move(topology);
    return S_OK;
}

}  // namespace

}  // namespace mfcompat::session

HRESULT MFCreateTranscodeTopology(IMFMediaSource* source, LPCWSTR outputFilePath, IMFTranscodeProfile* profile,
                                  IMFTopology** topology) {
    if (!topology) return E_POINTER;
    *topology = nullptr;
    if (!source || !outputFilePath || !profile) return E_INVALIDARG;
    // Refused outputs are refused at once, before the session would meet them.
    if (HRESULT hr = mfcompat::session::checkTranscodeOutput(outputFilePath); FAILED(hr)) return hr;
    mfcompat::ComPtr<IMFTopology> built;
    HRESULT hr = mfcompat::session::buildTopology(source, outputFilePath, profile, built);
    // detach hands the reference to the caller, who must release it. On failure the caller sees
    // the null stored at the start.
    if (SUCCEEDED(hr)) *topology = built.detach();
    return hr;
}
