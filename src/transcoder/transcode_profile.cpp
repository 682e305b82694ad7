// The transcode profile (AAC audio, H.264 High video, MP4 container) and the
// encoder settings applied to the topology's video transforms.
#include <cmath>

#include "core/encoder_settings.h"
#include "core/geometry.h"
#include "core/safe_release.h"
#include "transcoder/mft_impl.h"

namespace corvane_impl {

namespace {

// MF_TRANSCODE_ADJUST_PROFILE_DEFAULT: the profile stays as given (mingw-w64's
// headers lack the name).
constexpr UINT32 kAdjustProfileDefault = 0;

// Puts the first value in the upper 32 bits and the second in the lower, the layout Media
// Foundation uses for rates, sizes and ratios: 1920 x 1080 becomes 1920 * 2^32 + 1080. The cast
// comes before the shift because shifting a 32-bit value by 32 is undefined.
UINT64 packed(uint32_t high, uint32_t low) { return (static_cast<UINT64>(high) << 32) | low; }

}  // namespace

// Returns the rate held to 15..30, and rewrites the fraction only when the rate is above 30. So
// 60/1 becomes 30000/1000 and returns 30, 30000/1001 stays as it is, and 10/1 stays 10/1 although
// 15 is returned.
float applyFrameRateRule(uint32_t& numerator, uint32_t& denominator) {
    float rate = static_cast<float>(numerator) / static_cast<float>(denominator);
    // A 0/0 rate is NaN and passes through: the comparisons below are false for it, so the
    // fraction stays untouched too.
    float clamped = (rate >= 15.0f || std::isnan(rate)) ? rate : 15.0f;
    if (clamped > 30.0f) clamped = 30.0f;
    if (rate > clamped) {
        numerator = static_cast<uint32_t>(clamped * 1000.0f);
        denominator = 1000;
    }
    return clamped;
}

// Builds the AAC settings from the first type the platform offers. Once hr holds a failure, the
// later steps are skipped and control falls through to the releases.
HRESULT MFTImpl::setAudioAttributes() {
    IMFCollection* types = nullptr;
    IUnknown* element = nullptr;
    IMFMediaType* firstType = nullptr;
    IMFAttributes* store = nullptr;
    HRESULT hr = MFTranscodeGetAudioOutputAvailableTypes(MFAudioFormat_AAC, MFT_ENUM_FLAG_ALL, nullptr, &types);
    DWORD count = 0;
    if (SUCCEEDED(hr)) {
        hr = types->GetElementCount(&count);
        // An empty list gets an error of its own, so element 0 is requested only when there is
        // one.
        if (count == 0) hr = CORVANE_MFT_E_NO_AAC_TYPE;
    }
    if (SUCCEEDED(hr)) hr = types->GetElement(0, &element);
    if (SUCCEEDED(hr)) hr = element->QueryInterface(IID_IMFMediaType, reinterpret_cast<void**>(&firstType));
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(&store, 4);
    if (SUCCEEDED(hr)) {
        // Defaults the first offered type replaces: it decides the format.
        store->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
        store->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        store->SetUINT32(MF_MT_AVG_BITRATE, 128000);
        hr = firstType->CopyAllItems(store);
    }
    // CopyAllItems clears the destination before it copies, so a value meant to last has to be set
    // after it.
    if (SUCCEEDED(hr)) hr = store->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    if (SUCCEEDED(hr)) hr = profile->SetAudioAttributes(store);
    safeRelease(&types);
    safeRelease(&element);
    safeRelease(&firstType);
    safeRelease(&store);
    return hr;
}

HRESULT MFTImpl::setVideoAttributes() {
    IMFAttributes* store = nullptr;
    HRESULT hr = MFCreateAttributes(&store, 6);
    if (SUCCEEDED(hr)) hr = store->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High);
    // Runs before the rate is stored because it may rewrite both members. The value it returns
    // goes into the bitrate alone, so a 10/1 source keeps its rate but gets the bitrate computed
    // for 15. Running it again changes nothing, as 30 is not above 30.
    float clamped = applyFrameRateRule(frameRateNum, frameRateDen);
    if (SUCCEEDED(hr)) hr = store->SetUINT64(MF_MT_FRAME_RATE, packed(frameRateNum, frameRateDen));
    if (SUCCEEDED(hr)) hr = store->SetUINT64(MF_MT_FRAME_SIZE, packed(targetWidth, targetHeight));
    if (SUCCEEDED(hr)) hr = store->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packed(pixelAspectNum, pixelAspectDen));
    if (SUCCEEDED(hr))
        hr = store->SetUINT32(MF_MT_AVG_BITRATE,
                              static_cast<UINT32>(computeTargetBitrate(static_cast<int32_t>(targetWidth),
                                                                       static_cast<int32_t>(targetHeight), clamped)));
    if (SUCCEEDED(hr)) hr = profile->SetVideoAttributes(store);
    safeRelease(&store);
    return hr;
}

HRESULT MFTImpl::setContainerAttributes() {
    IMFAttributes* store = nullptr;
    HRESULT hr = MFCreateAttributes(&store, 3);
    if (SUCCEEDED(hr)) hr = store->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_TRANSCODE_ADJUST_PROFILE, kAdjustProfileDefault);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_TRANSCODE_TOPOLOGYMODE, MF_TRANSCODE_TOPOLOGYMODE_HARDWARE_ALLOWED);
    if (SUCCEEDED(hr)) hr = profile->SetContainerAttributes(store);
    safeRelease(&store);
    return hr;
}

// Best effort: a node that cannot be read is skipped, and no result reaches the caller.
void MFTImpl::applyEncoderSettings() {
    WORD count = 0;
    topology->GetNodeCount(&count);
    for (WORD index = 0; index < count; ++index) {
        IMFTopologyNode* node = nullptr;
        if (FAILED(topology->GetNode(index, &node))) continue;
        MF_TOPOLOGY_TYPE type;
        if (SUCCEEDED(node->GetNodeType(&type)) && type == MF_TOPOLOGY_TRANSFORM_NODE) tuneTransformNode(node);
        safeRelease(&node);
    }
}

void MFTImpl::tuneTransformNode(IMFTopologyNode* node) {
    IUnknown* object = nullptr;
    IMFTransform* transform = nullptr;
    IMFActivate* activate = nullptr;
    IMFMediaType* outputType = nullptr;
    ICodecAPI* codec = nullptr;
    if (FAILED(node->GetObject(&object))) return;
    // The node may hold the transform itself or an activation object that creates it; the second
    // is asked for only when the first query fails.
    if (FAILED(object->QueryInterface(IID_IMFTransform, reinterpret_cast<void**>(&transform))) &&
        SUCCEEDED(object->QueryInterface(IID_IMFActivate, reinterpret_cast<void**>(&activate))))
        activate->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&transform));
    // False without a transform, which also keeps the ICodecAPI query below off a null pointer.
    bool video = transform != nullptr;
    if (transform && SUCCEEDED(transform->GetOutputCurrentType(0, &outputType))) {
        GUID major = GUID_NULL;
        // An output type or major type that cannot be read counts as video.
        if (SUCCEEDED(outputType->GetMajorType(&major)) && major != MFMediaType_Video) video = false;
    }
    safeRelease(&outputType);
    if (video && SUCCEEDED(transform->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(&codec))) && codec)
        applyH264EncoderSettings(codec);
    safeRelease(&codec);
    safeRelease(&transform);
    safeRelease(&activate);
    safeRelease(&object);
}

}  // namespace corvane_impl
