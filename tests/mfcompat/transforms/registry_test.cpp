// Transform discovery and activation: built-in encoders, transforms
// registered in-process by class factory and by CLSID.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

using mfcompat::ComPtr;

namespace {

// A transform that does nothing: only its identity matters here.
class InertTransform : public mfcompat::ComObject<IMFTransform> {
public:
    // Each method answers E_NOTIMPL, so the tests can list and activate this object but cannot
    // stream through it. Identity, QueryInterface and the reference count come from the ComObject
    // base.
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetOutputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override { return E_NOTIMPL; }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_NOTIMPL; }
};

// Class factory that the tests register in place of a real transform's. The count of creations
// shows when the registry calls it, and failWith lets a test make creation fail and then work
// again on the same factory.
class CountingFactory : public mfcompat::ComObject<IClassFactory> {
public:
    std::atomic<int> created{0};
    // A failure code put here is returned unchanged by CreateInstance. Setting it back to S_OK
    // turns creation on again, as ActivationReportsAFailingCreation does between two activations.
    HRESULT failWith = S_OK;

    // The out pointer is cleared before either refusal, so a caller that gets an error code also
    // gets null and not a stale pointer.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (FAILED(failWith)) return failWith;
        // Counted after both refusals, so a failed creation leaves the number alone. It is counted
        // before QueryInterface, so a request for an interface the transform lacks would still add
        // one.
        ++created;
        // The local pointer lets go of its reference on return. The object then lives on only
        // through the reference QueryInterface gave the caller, and if QueryInterface fails it is
        // destroyed here.
        auto transform = mfcompat::adopt<IMFTransform>(new InertTransform());
        return transform->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // Release returns the count that is left, so the pair reads it without changing it: with one
    // holder, AddRef makes 2 and Release returns 1. The tests compare two such readings and do not
    // rely on an exact value.
    ULONG references() {
        AddRef();
        return Release();
    }
};

// The activation objects MFTEnumEx returned, released at the end.
struct Listing {
    std::vector<ComPtr<IMFActivate>> items;
    // Starts as a failure, so a Listing that was not filled by enumerate cannot pass for a
    // successful one.
    HRESULT hr = E_FAIL;
    // Also true when the list has items, so a table-driven test can expect it for each row without
    // asking whether the row is empty.
    bool nullArrayWhenEmpty = false;
};

// Calls MFTEnumEx and moves its results into a Listing that owns them. The HRESULT is stored and
// not checked here, so a test that cares about it has to compare listing.hr itself.
Listing enumerate(const GUID& category, const MFT_REGISTER_TYPE_INFO* input, const MFT_REGISTER_TYPE_INFO* output,
                  UINT32 flags = MFT_ENUM_FLAG_SORTANDFILTER) {
    Listing listing;
    IMFActivate** array = reinterpret_cast<IMFActivate**>(&listing);  // must be overwritten
    // Like the array pointer above, this starts with a wrong value, so an empty result is seen
    // only if MFTEnumEx really wrote a zero.
    UINT32 count = 99;
    listing.hr = MFTEnumEx(category, flags, input, output, &array, &count);
    // The null check matters only for an empty result: count 0 with a null array gives true, count
    // 0 with the starting pointer still in place gives false, and count 2 gives true whatever the
    // array is.
    listing.nullArrayWhenEmpty = count > 0 || array == nullptr;
    for (UINT32 i = 0; i < count; ++i) {
        listing.items.emplace_back();
        // MFTEnumEx hands over a reference with each pointer. The ComPtr takes that reference
        // over, so the Listing's destruction releases it.
        listing.items.back().attach(array[i]);
    }
    // The array is a separate allocation from the objects it points to and belongs to the caller.
    // It can go now because the loop has already moved the pointers out.
    if (count > 0) CoTaskMemFree(array);
    return listing;
}

// Returns an empty string when the attribute is missing or does not fit in 256 characters with its
// terminator. A test that compares against a real name then fails with a readable mismatch.
std::wstring friendlyName(IMFActivate* activate) {
    wchar_t name[256] = {};
    UINT32 length = 0;
    if (FAILED(activate->GetString(MFT_FRIENDLY_NAME_Attribute, name, 256, &length))) return {};
    return name;
}

// The type lists are stored as one blob of MFT_REGISTER_TYPE_INFO records, two 16-byte GUIDs each,
// so a 160-byte blob gives five entries. If the attribute is missing, size stays 0 and the result
// is empty, which the callers' size checks catch.
std::vector<MFT_REGISTER_TYPE_INFO> typesOf(IMFActivate* activate, const GUID& key) {
    UINT32 size = 0;
    activate->GetBlobSize(key, &size);
    std::vector<MFT_REGISTER_TYPE_INFO> types(size / sizeof(MFT_REGISTER_TYPE_INFO));
    activate->GetBlob(key, reinterpret_cast<UINT8*>(types.data()), size, &size);
    return types;
}

// The fake encoders are registered with this NV12 to H.264 pair, which the built-in encoder also
// matches. Both therefore show up in the same listings, and the expected counts include the
// built-in one.
const MFT_REGISTER_TYPE_INFO kH264{MFMediaType_Video, MFVideoFormat_H264};
const MFT_REGISTER_TYPE_INFO kNV12{MFMediaType_Video, MFVideoFormat_NV12};

class RegistryTest : public ::testing::Test {
protected:
    // Local registrations belong to the process and not to a test, so one left behind would raise
    // the counts the next test expects. Null removes all of them, and this runs even when an
    // ASSERT ended the test early.
    void TearDown() override { MFTUnregisterLocal(nullptr); }
};

TEST_F(RegistryTest, BuiltInH264EncoderIsListedWithItsTypes) {
    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264);
    ASSERT_EQ(listing.hr, S_OK);
    // Has to be an ASSERT, because items[0] is read right after it.
    ASSERT_EQ(listing.items.size(), 1u);
    IMFActivate* encoder = listing.items[0].get();
    EXPECT_FALSE(friendlyName(encoder).empty());
    GUID category{};
    EXPECT_EQ(encoder->GetGUID(MF_TRANSFORM_CATEGORY_Attribute, &category), S_OK);
    EXPECT_EQ(category, MFT_CATEGORY_VIDEO_ENCODER);
    UINT32 flags = 0;
    EXPECT_EQ(encoder->GetUINT32(MF_TRANSFORM_FLAGS_Attribute, &flags), S_OK);
    // Masked, because only the synchronous bit is under test and other bits may be set beside it.
    EXPECT_EQ(flags & MFT_ENUM_FLAG_SYNCMFT, UINT32(MFT_ENUM_FLAG_SYNCMFT));

    auto inputs = typesOf(encoder, MFT_INPUT_TYPES_Attributes);
    // The order counts as well as the content: entry i is compared with expected[i], so a
    // reordered list fails. The size check before the loop keeps the index inside this array.
    const GUID expected[] = {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV, MFVideoFormat_YV12,
                             MFVideoFormat_YUY2};
    ASSERT_EQ(inputs.size(), std::size(expected));
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].guidMajorType, MFMediaType_Video);
        EXPECT_EQ(inputs[i].guidSubtype, expected[i]) << i;
    }
    auto outputs = typesOf(encoder, MFT_OUTPUT_TYPES_Attributes);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].guidSubtype, MFVideoFormat_H264);
}

TEST_F(RegistryTest, FiltersSelectWhatIsRegistered) {
    // GUID_NULL as the subtype is expected to match any subtype of the same major type, so the row
    // that uses it for both input and output still finds the encoder.
    const MFT_REGISTER_TYPE_INFO anyVideo{MFMediaType_Video, GUID_NULL};
    const MFT_REGISTER_TYPE_INFO rgb32{MFMediaType_Video, MFVideoFormat_RGB32};
    const MFT_REGISTER_TYPE_INFO hevc{MFMediaType_Video, MFVideoFormat_HEVC};
    const MFT_REGISTER_TYPE_INFO pcm{MFMediaType_Audio, MFAudioFormat_PCM};
    struct Case {
        const char* label;
        const GUID* category;
        const MFT_REGISTER_TYPE_INFO* input;
        const MFT_REGISTER_TYPE_INFO* output;
        // A row with 0 must find the same encoder as one that asks for synchronous transforms,
        // while hardware only and asynchronous only must find nothing.
        UINT32 flags;
        // Nothing is registered locally in this test, so 1 stands for the built-in encoder and 0
        // means the filter removed it.
        size_t expected;
    } cases[] = {
        {"no filters", &MFT_CATEGORY_VIDEO_ENCODER, nullptr, nullptr, MFT_ENUM_FLAG_SORTANDFILTER, 1},
        {"flags 0 mean synchronous", &MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264, 0, 1},
        {"NV12 in, H.264 out", &MFT_CATEGORY_VIDEO_ENCODER, &kNV12, &kH264, MFT_ENUM_FLAG_SYNCMFT, 1},
        {"any video subtype", &MFT_CATEGORY_VIDEO_ENCODER, &anyVideo, &anyVideo, MFT_ENUM_FLAG_SORTANDFILTER, 1},
        {"RGB32 in", &MFT_CATEGORY_VIDEO_ENCODER, &rgb32, &kH264, MFT_ENUM_FLAG_SORTANDFILTER, 0},
        {"HEVC out", &MFT_CATEGORY_VIDEO_ENCODER, nullptr, &hevc, MFT_ENUM_FLAG_SORTANDFILTER, 0},
        {"audio in to a video encoder", &MFT_CATEGORY_VIDEO_ENCODER, &pcm, nullptr, MFT_ENUM_FLAG_SORTANDFILTER, 0},
        {"decoder category", &MFT_CATEGORY_VIDEO_DECODER, nullptr, &kH264, MFT_ENUM_FLAG_SORTANDFILTER, 0},
        {"hardware only", &MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264, MFT_ENUM_FLAG_HARDWARE, 0},
        {"asynchronous only", &MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264, MFT_ENUM_FLAG_ASYNCMFT, 0},
    };
    // The checks are EXPECTs, so one bad row does not hide the rest, and the label tells which row
    // failed.
    for (const auto& c : cases) {
        Listing listing = enumerate(*c.category, c.input, c.output, c.flags);
        EXPECT_EQ(listing.hr, S_OK) << c.label;
        EXPECT_EQ(listing.items.size(), c.expected) << c.label;
        // Has force only in the rows that expect 0: for "RGB32 in" the call must succeed, report
        // no items and also set the array to null.
        EXPECT_TRUE(listing.nullArrayWhenEmpty) << c.label;
    }
}

// Each built-in transform under the category a topology loader searches,
// found by the types it takes and gives, and activating as a transform.
TEST_F(RegistryTest, BuiltInTransformsAreListedUnderTheirCategories) {
    const MFT_REGISTER_TYPE_INFO aac{MFMediaType_Audio, MFAudioFormat_AAC};
    const MFT_REGISTER_TYPE_INFO opus{MFMediaType_Audio, MFAudioFormat_Opus};
    const MFT_REGISTER_TYPE_INFO pcm{MFMediaType_Audio, MFAudioFormat_PCM};
    const MFT_REGISTER_TYPE_INFO floatPcm{MFMediaType_Audio, MFAudioFormat_Float};
    const MFT_REGISTER_TYPE_INFO vp9{MFMediaType_Video, MFVideoFormat_VP90};
    const MFT_REGISTER_TYPE_INFO i420{MFMediaType_Video, MFVideoFormat_I420};
    struct Case {
        const char* label;
        const GUID* category;
        const MFT_REGISTER_TYPE_INFO* input;
        const MFT_REGISTER_TYPE_INFO* output;
        const wchar_t* name;  // null: none listed
    } cases[] = {
        {"H.264 decoder", &MFT_CATEGORY_VIDEO_DECODER, &kH264, &i420, L"Video Decoder MFT"},
        {"VP9 decoder", &MFT_CATEGORY_VIDEO_DECODER, &vp9, nullptr, L"Video Decoder MFT"},
        {"a decoder takes no raw pictures", &MFT_CATEGORY_VIDEO_DECODER, &kNV12, nullptr, nullptr},
        {"AAC decoder", &MFT_CATEGORY_AUDIO_DECODER, &aac, &floatPcm, L"Audio Decoder MFT"},
        {"Opus decoder", &MFT_CATEGORY_AUDIO_DECODER, &opus, nullptr, L"Audio Decoder MFT"},
        {"no audio decoder makes AAC", &MFT_CATEGORY_AUDIO_DECODER, nullptr, &aac, nullptr},
        {"video processor", &MFT_CATEGORY_VIDEO_PROCESSOR, &kNV12, &i420, L"Video Processor MFT"},
        {"frame-rate converter", &MFT_CATEGORY_VIDEO_EFFECT, &kNV12, &kNV12, L"Frame Rate Converter MFT"},
        {"resampler", &MFT_CATEGORY_AUDIO_EFFECT, &floatPcm, &pcm, L"Audio Resampler MFT"},
        {"the resampler gives 16-bit PCM only", &MFT_CATEGORY_AUDIO_EFFECT, nullptr, &floatPcm, nullptr},
    };
    for (const auto& c : cases) {
        Listing listing = enumerate(*c.category, c.input, c.output);
        // Unlike in the filter test, a failure here ends the whole table, since the code below
        // reads items[0].
        ASSERT_EQ(listing.hr, S_OK) << c.label;
        if (!c.name) {
            EXPECT_TRUE(listing.items.empty()) << c.label;
            continue;
        }
        // The category and types together must single out one entry. The H.264 and VP9 rows share
        // a name, as do AAC and Opus, so the name alone does not tell which decoder was found.
        ASSERT_EQ(listing.items.size(), 1u) << c.label;
        EXPECT_EQ(friendlyName(listing.items[0].get()), c.name) << c.label;
        // Declared inside the loop, so each transform is released before the next row activates
        // its own.
        ComPtr<IMFTransform> transform;
        EXPECT_EQ(listing.items[0]->ActivateObject(IID_IMFTransform, transform.putVoid()), S_OK) << c.label;
    }
}

TEST_F(RegistryTest, BuiltInEncoderActivatesAsTransformWithCodecApi) {
    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, &kNV12, &kH264);
    ASSERT_EQ(listing.items.size(), 1u);
    ComPtr<IMFTransform> transform;
    ASSERT_EQ(listing.items[0]->ActivateObject(IID_IMFTransform, transform.putVoid()), S_OK);
    ComPtr<ICodecAPI> codec;
    // ICodecAPI is asked of the transform itself and not of the activation object, as an
    // application does when it sets encoder properties.
    EXPECT_EQ(transform.as(codec), S_OK);
    ComPtr<IMFTransform> again;
    ASSERT_EQ(listing.items[0]->ActivateObject(IID_IMFTransform, again.putVoid()), S_OK);
    // The activation object keeps the transform it made, so a second activation gives the same
    // pointer and not a second encoder.
    EXPECT_EQ(again.get(), transform.get());
}

TEST_F(RegistryTest, LocalFactoryComesFirstAndActivatesOnce) {
    auto factory = mfcompat::adopt(new CountingFactory());
    // Read before registering, so the later comparison shows the reference that the registry
    // added.
    ULONG before = factory->references();
    ASSERT_EQ(MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_ENCODER, L"Fake encoder", 0, 1, &kNV12, 1, &kH264),
              S_OK);
    EXPECT_GT(factory->references(), before) << "the registration keeps the factory";

    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264);
    // Two entries: the fake one and the built-in encoder, which takes the same output type. The
    // local one must be first, since a caller that picks the first match would otherwise not get
    // it.
    ASSERT_EQ(listing.items.size(), 2u);
    IMFActivate* fake = listing.items[0].get();
    EXPECT_EQ(friendlyName(fake), L"Fake encoder");
    EXPECT_NE(friendlyName(listing.items[1].get()), L"Fake encoder");
    EXPECT_EQ(factory->created, 0) << "enumerating creates nothing";

    ComPtr<IMFTransform> first, second;
    ASSERT_EQ(fake->ActivateObject(IID_IMFTransform, first.putVoid()), S_OK);
    ASSERT_EQ(fake->ActivateObject(IID_IMFTransform, second.putVoid()), S_OK);
    EXPECT_EQ(first.get(), second.get());
    // The second activation was answered from the object that the first one made, so the factory
    // ran once for two calls.
    EXPECT_EQ(factory->created, 1);

    ComPtr<ICodecAPI> codec;
    // InertTransform offers no ICodecAPI, so the request fails and the out pointer stays null. It
    // must not create another object either: the count is 1 before it and is expected to be 2
    // after the next creation below.
    EXPECT_EQ(fake->ActivateObject(IID_ICodecAPI, codec.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(codec);

    // Shutting down makes the activation object forget its transform. The pointers first and
    // second still hold the old one, but the next activation has to go back to the factory.
    ASSERT_EQ(fake->ShutdownObject(), S_OK);
    ComPtr<IMFTransform> third;
    ASSERT_EQ(fake->ActivateObject(IID_IMFTransform, third.putVoid()), S_OK);
    EXPECT_EQ(factory->created, 2) << "after shutdown, activation creates anew";
    ASSERT_EQ(fake->DetachObject(), S_OK);
    ComPtr<IMFTransform> fourth;
    ASSERT_EQ(fake->ActivateObject(IID_IMFTransform, fourth.putVoid()), S_OK);
    EXPECT_EQ(factory->created, 3);
    // The comparison is sound because third still holds its object, so the new one cannot have
    // been given the same address.
    EXPECT_NE(fourth.get(), third.get());
}

TEST_F(RegistryTest, LocalRegistrationsKeepTheirOrderAndUnregister) {
    auto one = mfcompat::adopt(new CountingFactory());
    auto two = mfcompat::adopt(new CountingFactory());
    // The results of these two calls are not checked here. A registration that failed would show
    // in the count of 3 below, which is these two and the built-in encoder.
    MFTRegisterLocal(one.get(), MFT_CATEGORY_VIDEO_ENCODER, L"one", 0, 1, &kNV12, 1, &kH264);
    MFTRegisterLocal(two.get(), MFT_CATEGORY_VIDEO_ENCODER, L"two", 0, 1, &kNV12, 1, &kH264);
    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, &kNV12, nullptr);
    ASSERT_EQ(listing.items.size(), 3u);
    EXPECT_EQ(friendlyName(listing.items[0].get()), L"one");
    EXPECT_EQ(friendlyName(listing.items[1].get()), L"two");

    // Read while listing still holds its activation objects, and read again before listing is
    // replaced. The drop must therefore come from the registry letting go, not from the activation
    // objects being released.
    ULONG held = one->references();
    EXPECT_EQ(MFTUnregisterLocal(one.get()), S_OK);
    EXPECT_LT(one->references(), held) << "unregistering releases the factory";
    // A factory that is no longer registered must be reported as a failure; the exact code is left
    // open.
    EXPECT_TRUE(FAILED(MFTUnregisterLocal(one.get())));
    listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, &kNV12, nullptr);
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(friendlyName(listing.items[0].get()), L"two");

    EXPECT_EQ(MFTUnregisterLocal(nullptr), S_OK);
    // Null cleared the remaining local entry, and the built-in encoder is not affected by it, so
    // one item is left.
    EXPECT_EQ(enumerate(MFT_CATEGORY_VIDEO_ENCODER, &kNV12, nullptr).items.size(), 1u);
}

TEST_F(RegistryTest, ActivationReportsAFailingCreation) {
    auto factory = mfcompat::adopt(new CountingFactory());
    // Set before registering, to show that registering and enumerating both work without creating
    // a transform. The failure must appear only at ActivateObject.
    factory->failWith = E_OUTOFMEMORY;
    MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_EFFECT, L"failing", 0, 1, &kNV12, 1, &kNV12);
    Listing listing = enumerate(MFT_CATEGORY_VIDEO_EFFECT, nullptr, nullptr);
    ASSERT_FALSE(listing.items.empty());
    // This category also holds the built-in frame-rate converter, so the name is checked before
    // the entry is used; otherwise the test could activate the wrong transform.
    ASSERT_EQ(friendlyName(listing.items[0].get()), L"failing") << "local registrations come first";
    ComPtr<IMFTransform> transform;
    EXPECT_EQ(listing.items[0]->ActivateObject(IID_IMFTransform, transform.putVoid()), E_OUTOFMEMORY);
    EXPECT_FALSE(transform);
    factory->failWith = S_OK;
    // The same activation object is tried again: a failed creation must not be remembered as its
    // result.
    EXPECT_EQ(listing.items[0]->ActivateObject(IID_IMFTransform, transform.putVoid()), S_OK);
}

TEST_F(RegistryTest, RegistrationByClsidActivatesThroughCoCreateInstance) {
    // Registering and creating a class object needs COM initialised on this thread. SUCCEEDED also
    // accepts S_FALSE, returned when COM was already initialised, and that case needs the
    // CoUninitialize at the end just as much.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const CLSID clsid = mfcompat::guidFromName("corvane.tests.mft.FakeEncoder");
    auto factory = mfcompat::adopt(new CountingFactory());
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one class object serve repeated creations. The cookie is the only
    // handle for taking the registration back.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // Only the CLSID is passed, not the factory. The two meet when the entry is activated, so the
    // class object has to be registered by then.
    ASSERT_EQ(MFTRegisterLocalByCLSID(clsid, MFT_CATEGORY_VIDEO_ENCODER, L"by clsid", 0, 1, &kNV12, 1, &kH264),
              S_OK);

    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264);
    ASSERT_EQ(listing.items.size(), 2u);
    IMFActivate* local = listing.items[0].get();
    EXPECT_EQ(friendlyName(local), L"by clsid");
    GUID registered{};
    EXPECT_EQ(local->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &registered), S_OK);
    EXPECT_EQ(registered, clsid);
    ComPtr<IMFTransform> transform;
    EXPECT_EQ(local->ActivateObject(IID_IMFTransform, transform.putVoid()), S_OK);
    // The registry was given no pointer to this factory, so a count of 1 shows that activation
    // reached it through the class object registered under the CLSID.
    EXPECT_EQ(factory->created, 1);

    EXPECT_EQ(MFTUnregisterLocalByCLSID(clsid), S_OK);
    EXPECT_EQ(enumerate(MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264).items.size(), 1u);
    // The class object is revoked while COM is still initialised, so this has to come before
    // CoUninitialize.
    CoRevokeClassObject(cookie);
    CoUninitialize();
}

// Threads 0 and 2 add and remove an entry 100 times each, while threads 1 and 3 list 100 times
// each. The writers use the effect category and the readers the encoder category, so the right
// answer for a reader is 1 at any moment.
TEST_F(RegistryTest, RegistryServesSeveralThreadsAtOnce) {
    auto factory = mfcompat::adopt(new CountingFactory());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before these locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (t % 2 == 0) {
                    // Results are ignored on purpose: both writers share one factory, so one may
                    // remove the entry the other has just added, and the other's unregister then
                    // finds nothing.
                    MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_EFFECT, L"busy", 0, 1, &kNV12, 1, &kNV12);
                    MFTUnregisterLocal(factory.get());
                } else {
                    Listing listing = enumerate(MFT_CATEGORY_VIDEO_ENCODER, nullptr, &kH264);
                    if (listing.items.size() != 1) ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
