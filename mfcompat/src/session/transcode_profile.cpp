// The transcode profile (three attribute stores, kept as copies) and the
// AAC output types the platform's AAC encoder offers.
#include <mutex>

#include "mf/attribute_store.h"
#include "mf/media_objects.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mfidl.h"

namespace mfcompat::session {

namespace {

// Keeps separate copies of the three stores, so changes a caller makes to its own attributes after
// a Set call do not reach the profile. A Get call hands out the held copy itself, so changes made
// through it do.
class TranscodeProfile : public ComObject<IMFTranscodeProfile> {
public:
    HRESULT SetAudioAttributes(IMFAttributes* attributes) override { return store(audio, attributes); }
    HRESULT GetAudioAttributes(IMFAttributes** attributes) override { return load(audio, attributes); }
    HRESULT SetVideoAttributes(IMFAttributes* attributes) override { return store(video, attributes); }
    HRESULT GetVideoAttributes(IMFAttributes** attributes) override { return load(video, attributes); }
    HRESULT SetContainerAttributes(IMFAttributes* attributes) override { return store(container, attributes); }
    HRESULT GetContainerAttributes(IMFAttributes** attributes) override { return load(container, attributes); }

private:
    // The copy is made in full before the slot is touched, so a failed copy leaves the old store
    // in place, and the lock is held for the swap only. Null attributes empty the slot, after
    // which load reports MF_E_ATTRIBUTENOTFOUND.
    HRESULT store(ComPtr<IMFAttributes>& slot, IMFAttributes* attributes) {
        ComPtr<IMFAttributes> copy;
        if (attributes) {
            if (HRESULT hr = MFCreateAttributes(copy.put(), 8); FAILED(hr)) return hr;
            if (HRESULT hr = attributes->CopyAllItems(copy.get()); FAILED(hr)) return hr;
        }
        std::lock_guard guard(lock);
        slot = std::move(copy);
        return S_OK;
    }
    HRESULT load(const ComPtr<IMFAttributes>& slot, IMFAttributes** attributes) {
        if (!attributes) return E_POINTER;
        *attributes = nullptr;
        std::lock_guard guard(lock);
        // As on Windows: a store never set is absent.
        if (!slot) return MF_E_ATTRIBUTENOTFOUND;
        slot.copyTo(attributes);
        return S_OK;
    }

    std::mutex lock;
    ComPtr<IMFAttributes> audio, video, container;
};

// Asks only whether an encoder is registered for AAC output; none is activated, so one that fails
// to start still counts. The activation objects and the array that holds them are freed
// separately.
bool platformHasAacEncoder() {
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, MFAudioFormat_AAC};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &output, &activates, &count)))
        return false;
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return count > 0;
}

ComPtr<IMFMediaType> aacType(UINT32 rate, UINT32 channels, UINT32 bytesPerSecond) {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return nullptr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytesPerSecond);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
    return type;
}

}  // namespace

}  // namespace mfcompat::session

HRESULT MFCreateTranscodeProfile(IMFTranscodeProfile** profile) {
    if (!profile) return E_POINTER;
    *profile = new (std::nothrow) mfcompat::session::TranscodeProfile();
    return *profile ? S_OK : E_OUTOFMEMORY;
}

// Every pairing of the three lists is offered, 2 x 2 x 4 = 16 types. For a subtype other than AAC,
// or with no AAC encoder registered, the call succeeds with an empty collection. The flags and
// attributes arguments are ignored.
HRESULT MFTranscodeGetAudioOutputAvailableTypes(REFGUID subtype, DWORD, IMFAttributes*, IMFCollection** availableTypes) {
    using namespace mfcompat::session;
    if (!availableTypes) return E_POINTER;
    *availableTypes = nullptr;
    mfcompat::ComPtr<IMFCollection> collection;
    if (HRESULT hr = MFCreateCollection(collection.put()); FAILED(hr)) return hr;
    if (subtype == MFAudioFormat_AAC && platformHasAacEncoder()) {
        // Stereo before mono, 44.1 kHz before 48 kHz, 128 kbit/s first.
        for (UINT32 channels : {2u, 1u})
            for (UINT32 rate : {44100u, 48000u})
                for (UINT32 bytesPerSecond : {16000u, 20000u, 24000u, 12000u}) {
                    // The last list is in bytes per second: 16000 x 8 = 128 kbit/s, then 160, 192
                    // and 96. So the fifth type is stereo at 48 kHz with 128 kbit/s.
                    mfcompat::ComPtr<IMFMediaType> type = aacType(rate, channels, bytesPerSecond);
                    // The partly filled collection is released on return, and the caller's pointer
                    // stays null.
                    if (!type) return E_OUTOFMEMORY;
                    collection->AddElement(type.get());
                }
    }
    *availableTypes = collection.detach();
    return S_OK;
}
