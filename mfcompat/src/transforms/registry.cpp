// The transform registry behind MFTEnumEx: transforms registered in this
// process (by class factory or by CLSID), listed first in registration
// order, then the platform's built-in transforms.
//
// Every entry is a synchronous software transform unless its registration
// flags say otherwise. The registry is guarded by one mutex; activation
// objects are made outside it, from a snapshot of the matching entries.
#include <mutex>
#include <string>
#include <vector>

#include "codec/subtypes.h"
#include "transforms/builtin_transforms.h"
#include "transforms/transform_activate.h"

namespace mfcompat {
// Written in aac_encoder.cpp; weak so that the registry links (and simply
// lists no AAC encoder) in a build without it.
HRESULT createAacEncoder(REFIID riid, void** object) __attribute__((weak));
}  // namespace mfcompat

using namespace mfcompat;

namespace {

// Mask of the flag bits that kindWanted compares; other bits in a request or registration do not
// affect matching.
constexpr UINT32 kKindFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE;

// One registered transform, copied freely. A copy holds its own factory reference, so a snapshot
// stays usable after the original is unregistered.
struct Registration {
    GUID category;
    std::wstring name;
    UINT32 flags;
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    // Exactly one of the three ways to create the transform is set.
    ComPtr<IClassFactory> factory;
    // A separate flag tells a CLSID entry from the others, so no CLSID value, not even all zeros,
    // has to be reserved to mean "unset".
    bool byClsid = false;
    CLSID clsid{};
    HRESULT (*builtin)(REFIID, void**) = nullptr;
};

// Holds the in-process registrations only; the built-in ones are rebuilt by builtins() for each
// enumeration and need no lock. Access to local requires lock.
struct Registry {
    std::mutex lock;
    std::vector<Registration> local;
};

// The first call creates the table, and the language makes that initialization thread-safe. The
// table is never deleted, so factories still registered at process exit are not released by it.
Registry& registry() {
    static Registry* instance = new Registry;  // outlives every static user
    return *instance;
}

// A null pointer gives an empty list whatever the count says. An entry with an empty list is found
// only by callers that pass no filter for that direction (see typeMatches).
std::vector<MFT_REGISTER_TYPE_INFO> typeList(UINT32 count, const MFT_REGISTER_TYPE_INFO* types) {
    if (!types) return {};
    return std::vector<MFT_REGISTER_TYPE_INFO>(types, types + count);
}

// Fills in what both kinds of registration share and copies the caller's arrays and name, which
// may be freed afterwards. The result cannot create anything yet: the caller must set factory or
// byClsid before handing it to addLocal.
Registration describe(REFGUID category, LPCWSTR name, UINT32 flags, UINT32 inputCount,
                      const MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                      const MFT_REGISTER_TYPE_INFO* outputs) {
    Registration entry;
    entry.category = category;
    entry.name = name ? name : L"";
    entry.flags = flags;
    entry.inputs = typeList(inputCount, inputs);
    entry.outputs = typeList(outputCount, outputs);
    return entry;
}

Registration builtin(REFGUID category, LPCWSTR name, std::vector<MFT_REGISTER_TYPE_INFO> inputs,
                     std::vector<MFT_REGISTER_TYPE_INFO> outputs, HRESULT (*create)(REFIID, void**)) {
    Registration entry;
    entry.category = category;
    entry.name = name;
    entry.flags = MFT_ENUM_FLAG_SYNCMFT;
    entry.inputs = std::move(inputs);
    entry.outputs = std::move(outputs);
    entry.builtin = create;
    return entry;
}

// Pairs each subtype with the one major type, keeping the order given.
std::vector<MFT_REGISTER_TYPE_INFO> ofMajor(REFGUID major, std::initializer_list<GUID> subtypes) {
    std::vector<MFT_REGISTER_TYPE_INFO> list;
    for (const GUID& subtype : subtypes) list.push_back({major, subtype});
    return list;
}

// The compressed subtypes the linked libavcodec decodes; the decoders also
// take other codecs by FOURCC or PCM at SetInputType, as a topology loader
// finds out by trying.
std::vector<MFT_REGISTER_TYPE_INFO> decodable(bool video) {
    std::vector<MFT_REGISTER_TYPE_INFO> list;
    for (const GUID& subtype : decodableSubtypes(video))
        list.push_back({video ? MFMediaType_Video : MFMediaType_Audio, subtype});
    return list;
}

// The order of the push_back calls is the order in which MFTEnumEx lists built-in transforms of
// the same category, after the local ones.
std::vector<Registration> builtins() {
    const GUID video = MFMediaType_Video, audio = MFMediaType_Audio;
    const auto raw = ofMajor(video, {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV, MFVideoFormat_YV12,
                                     MFVideoFormat_YUY2, MFVideoFormat_RGB32});
    std::vector<Registration> list;
    list.push_back(builtin(MFT_CATEGORY_VIDEO_ENCODER, L"H264 Encoder MFT",
                           ofMajor(video, {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV,
                                           MFVideoFormat_YV12, MFVideoFormat_YUY2}),
                           ofMajor(video, {MFVideoFormat_H264}), &createH264Encoder));
    // A weak function that was not linked has a null address, so the test must come before the
    // entry is made; otherwise the entry would carry a null creator.
    if (&createAacEncoder != nullptr)
        list.push_back(builtin(MFT_CATEGORY_AUDIO_ENCODER, L"AAC Audio Encoder MFT",
                               ofMajor(audio, {MFAudioFormat_PCM}), ofMajor(audio, {MFAudioFormat_AAC}),
                               &createAacEncoder));
    list.push_back(builtin(MFT_CATEGORY_VIDEO_DECODER, L"Video Decoder MFT", decodable(true),
                           ofMajor(video, {MFVideoFormat_I420}), &createVideoDecoder));
    list.push_back(builtin(MFT_CATEGORY_AUDIO_DECODER, L"Audio Decoder MFT", decodable(false),
                           ofMajor(audio, {MFAudioFormat_Float}), &createAudioDecoder));
    list.push_back(builtin(MFT_CATEGORY_VIDEO_PROCESSOR, L"Video Processor MFT",
                           ofMajor(video, {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV}),
                           ofMajor(video, {MFVideoFormat_I420, MFVideoFormat_IYUV}), &createVideoProcessor));
    list.push_back(builtin(MFT_CATEGORY_VIDEO_EFFECT, L"Frame Rate Converter MFT", raw, raw,
                           &createFrameRateConverter));
    list.push_back(builtin(MFT_CATEGORY_AUDIO_EFFECT, L"Audio Resampler MFT",
                           ofMajor(audio, {MFAudioFormat_PCM, MFAudioFormat_Float}), ofMajor(audio, {MFAudioFormat_PCM}),
                           &createAudioResampler));
    return list;
}

// Flags 0 means synchronous transforms, as on Windows; a registration
// without a kind flag is synchronous.
bool kindWanted(UINT32 requested, UINT32 registered) {
    // With SYNCMFT 1, ASYNCMFT 2 and HARDWARE 4, a request for 6 against an entry registered with
    // 0 gives 6 & 1 = 0, no match; a request for 0 becomes 1 and matches it. A request holding
    // only bits outside the mask also counts as synchronous.
    UINT32 wanted = requested & kKindFlags;
    if (wanted == 0) wanted = MFT_ENUM_FLAG_SYNCMFT;
    UINT32 kind = registered & kKindFlags;
    if (kind == 0) kind = MFT_ENUM_FLAG_SYNCMFT;
    return (wanted & kind) != 0;
}

// A null filter accepts every entry. Otherwise one registered pair must satisfy both halves, with
// GUID_NULL as a wildcard for either. Even a filter of two wildcards fails on an empty list, since
// there is no pair to compare.
bool typeMatches(const MFT_REGISTER_TYPE_INFO* filter, const std::vector<MFT_REGISTER_TYPE_INFO>& registered) {
    if (!filter) return true;
    for (const auto& type : registered) {
        bool majorOk = filter->guidMajorType == GUID_NULL || filter->guidMajorType == type.guidMajorType;
        bool subtypeOk = filter->guidSubtype == GUID_NULL || filter->guidSubtype == type.guidSubtype;
        if (majorOk && subtypeOk) return true;
    }
    return false;
}

bool matches(const Registration& entry, REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
             const MFT_REGISTER_TYPE_INFO* output) {
    return entry.category == category && kindWanted(flags, entry.flags) && typeMatches(input, entry.inputs) &&
           typeMatches(output, entry.outputs);
}

// The returned creator may run long after the entry is gone, so the lambdas capture copies, never
// the entry itself. The factory copy keeps the factory alive even if it is unregistered between
// enumeration and activation.
TransformCreator creatorOf(const Registration& entry) {
    if (entry.factory) {
        ComPtr<IClassFactory> factory = entry.factory;
        return [factory](REFIID riid, void** object) { return factory->CreateInstance(nullptr, riid, object); };
    }
    if (entry.byClsid) {
        CLSID clsid = entry.clsid;
        return [clsid](REFIID riid, void** object) {
            return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, object);
        };
    }
    return entry.builtin;
}

// The blob is the raw array, so a reader gets the number of types by dividing its size by that of
// one element: at two 16-byte GUIDs each, the H.264 encoder's five input types take 160 bytes.
void setTypeBlob(IMFAttributes* attributes, REFGUID key, const std::vector<MFT_REGISTER_TYPE_INFO>& types) {
    attributes->SetBlob(key, reinterpret_cast<const UINT8*>(types.data()),
                        static_cast<UINT32>(types.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
}

// Builds the activation object with the attributes a caller can inspect before creating the
// transform. The transform itself is not created here, only the means to do so. Returns an empty
// pointer when memory runs out.
ComPtr<IMFActivate> makeActivate(const Registration& entry) {
    auto activate = adopt<IMFActivate>(new (std::nothrow) TransformActivate(creatorOf(entry)));
    if (!activate) return {};
    activate->SetString(MFT_FRIENDLY_NAME_Attribute, entry.name.c_str());
    // Set for CLSID entries only; factory and built-in entries have no CLSID to report.
    if (entry.byClsid) activate->SetGUID(MFT_TRANSFORM_CLSID_Attribute, entry.clsid);
    activate->SetUINT32(MF_TRANSFORM_FLAGS_Attribute, entry.flags);
    activate->SetGUID(MF_TRANSFORM_CATEGORY_Attribute, entry.category);
    setTypeBlob(activate.get(), MFT_INPUT_TYPES_Attributes, entry.inputs);
    setTypeBlob(activate.get(), MFT_OUTPUT_TYPES_Attributes, entry.outputs);
    return activate;
}

// Returns copies, local entries first. The lock covers only the walk over the local table, so the
// caller can work on the result without blocking registration.
std::vector<Registration> matchingEntries(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                                          const MFT_REGISTER_TYPE_INFO* output) {
    std::vector<Registration> found;
    {
        Registry& table = registry();
        std::lock_guard guard(table.lock);
        for (const auto& entry : table.local)
            if (matches(entry, category, flags, input, output)) found.push_back(entry);
    }
    // These entries belong to a temporary list and can be moved from, whereas the local ones above
    // must be copied because the table keeps them.
    for (auto& entry : builtins())
        if (matches(entry, category, flags, input, output)) found.push_back(std::move(entry));
    return found;
}

// Passes the objects to the caller as a CoTaskMemAlloc array, which the caller frees after
// releasing each element. With an empty list the outputs stay as MFTEnumEx set them, null and 0,
// and the result is still S_OK.
HRESULT handOut(std::vector<ComPtr<IMFActivate>>& list, IMFActivate*** activates, UINT32* count) {
    if (list.empty()) return S_OK;
    auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(list.size() * sizeof(IMFActivate*)));
    if (!array) return E_OUTOFMEMORY;
    // detach gives up each reference without releasing it, so ownership moves to the array. This
    // comes after the allocation check: on failure the list still owns the objects and releases
    // them.
    for (size_t i = 0; i < list.size(); ++i) array[i] = list[i].detach();
    *activates = array;
    *count = static_cast<UINT32>(list.size());
    return S_OK;
}

// Does not look for duplicates: registering the same factory or CLSID twice lists it twice, and
// removeLocal later takes out both.
HRESULT addLocal(Registration entry) {
    Registry& table = registry();
    std::lock_guard guard(table.lock);
    table.local.push_back(std::move(entry));
    return S_OK;
}

// Removes every local entry the predicate accepts, or reports ERROR_FILE_NOT_FOUND if there was
// none. The predicate runs with the mutex held and must not call back into the registry, as
// std::mutex is not recursive.
template <typename Predicate>
HRESULT removeLocal(Predicate predicate) {
    Registry& table = registry();
    // Must be declared before the guard: locals are destroyed in reverse order, so the mutex is
    // unlocked first. Releasing a factory can run its own code, which would deadlock if it entered
    // the registry under the lock.
    std::vector<Registration> removed;  // released outside the lock
    std::lock_guard guard(table.lock);
    auto& local = table.local;
    for (auto it = local.begin(); it != local.end();) {
        if (predicate(*it)) {
            removed.push_back(std::move(*it));
            // erase returns the position of the following entry, so the iterator advances only in
            // the other branch.
            it = local.erase(it);
        } else {
            ++it;
        }
    }
    return removed.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

}  // namespace

// The outputs are cleared before any work, so a failure leaves them null and 0. If an activation
// object cannot be made, those already in the list are released with it and the caller gets none.
HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count) {
    if (!activates || !count) return E_POINTER;
    *activates = nullptr;
    *count = 0;
    std::vector<ComPtr<IMFActivate>> list;
    for (const auto& entry : matchingEntries(category, flags, inputType, outputType)) {
        ComPtr<IMFActivate> activate = makeActivate(entry);
        if (!activate) return E_OUTOFMEMORY;
        list.push_back(std::move(activate));
    }
    return handOut(list, activates, count);
}

HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags, UINT32 inputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* inputTypes, UINT32 outputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* outputTypes) {
    // Without a factory, creatorOf would fall through to the null built-in pointer.
    if (!factory) return E_POINTER;
    Registration entry = describe(category, name, flags, inputTypeCount, inputTypes, outputTypeCount, outputTypes);
    entry.factory = ComPtr<IClassFactory>(factory);
    return addLocal(std::move(entry));
}

// Entries are compared by interface pointer. A null factory removes all factory registrations but
// leaves those made by CLSID, since the predicate first requires a factory.
HRESULT MFTUnregisterLocal(IClassFactory* factory) {
    HRESULT hr = removeLocal([factory](const Registration& entry) {
        return entry.factory && (!factory || entry.factory.get() == factory);
    });
    // Removing "all" when there is nothing to remove is not an error.
    return factory ? hr : S_OK;
}

// The class is not looked up here; a CLSID that cannot be created shows up only when an activation
// object tries to create the transform.
HRESULT MFTRegisterLocalByCLSID(REFCLSID clsid, REFGUID category, LPCWSTR name, UINT32 flags,
                                UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes,
                                UINT32 outputTypeCount, const MFT_REGISTER_TYPE_INFO* outputTypes) {
    Registration entry = describe(category, name, flags, inputTypeCount, inputTypes, outputTypeCount, outputTypes);
    entry.byClsid = true;
    entry.clsid = clsid;
    return addLocal(std::move(entry));
}

// Unlike MFTUnregisterLocal with null, there is no "all" form: a CLSID with no registration gives
// the not-found error.
HRESULT MFTUnregisterLocalByCLSID(CLSID clsid) {
    return removeLocal([&clsid](const Registration& entry) { return entry.byClsid && entry.clsid == clsid; });
}
