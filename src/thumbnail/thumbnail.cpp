// GetThumbNail2's front half: platform start-up, the readers, the moment to
// show and the one decoded frame.
#include "thumbnail/thumbnail.h"

#include "core/safe_release.h"
#include "corvane/corvane.h"
#include "thumbnail/thumbnail_paths.h"
#include "thumbnail/thumbnail_steps.h"

namespace {
constexpr DWORD kFirstVideoStream = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
// Media Foundation times count 100-nanosecond units, so 30,000,000 of them make the three seconds.
constexpr int64_t kSearchWindow = 30000000;  // three seconds
constexpr int64_t kLeadIn = 10000000;        // one second
// Bounds the decoding when a seek did not happen or landed early: after ten skipped frames the
// eleventh is kept whatever its time.
constexpr int kMaxSkippedFrames = 10;

// corvane.h writes the platform's codes out by value.
static_assert(CORVANE_THUMB_E_NO_FRAME == MF_E_END_OF_STREAM);
static_assert(CORVANE_THUMB_E_NO_READER == MF_E_NOT_INITIALIZED);
static_assert(CORVANE_THUMB_E_NO_PATH == E_POINTER);
static_assert(CORVANE_THUMB_E_JPEG_IN_USE == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
static_assert(CORVANE_THUMB_E_JPEG_REFUSED == E_ACCESSDENIED);
}  // namespace

// A missing key and a stored zero look the same to the caller.
UINT32 readUInt32OrZero(IMFAttributes* attributes, REFGUID key) {
    UINT32 value = 0;
    return SUCCEEDED(attributes->GetUINT32(key, &value)) ? value : 0;
}

// The first value sits in the high 32 bits: 0x00000500000002D0 gives 1280 and 720. On failure both
// outputs keep what the caller put in them.
HRESULT readPackedPair(IMFAttributes* attributes, REFGUID key, UINT32* first, UINT32* second) {
    UINT64 packed = 0;
    HRESULT hr = attributes->GetUINT64(key, &packed);
    if (SUCCEEDED(hr)) {
        *first = static_cast<UINT32>(packed >> 32);
        *second = static_cast<UINT32>(packed);
    }
    return hr;
}

// Asking for RGB32 relies on the video processing attribute that makeThumbnail sets when opening
// the reader; it lets the reader convert the decoder's YUV output.
HRESULT configureThumbnailReader(IMFSourceReader* reader) {
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (SUCCEEDED(hr)) hr = reader->SetCurrentMediaType(kFirstVideoStream, nullptr, type);
    if (SUCCEEDED(hr)) hr = reader->SetStreamSelection(kFirstVideoStream, TRUE);
    safeRelease(&type);
    return hr;
}

static DWORD firstBufferLength(IMFSample* sample) {
    DWORD count = 0, length = 0;
    sample->GetBufferCount(&count);
    if (count == 0) return 0;
    IMFMediaBuffer* buffer = nullptr;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && buffer) {
        buffer->GetCurrentLength(&length);
        safeRelease(&buffer);
    }
    return length;
}

int64_t pickThumbnailTime(IMFSourceReader* reader) {
    // Only the video stream is read: nothing else waits in the reader.
    reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
    reader->SetStreamSelection(kFirstVideoStream, TRUE);
    int64_t best = 0;
    DWORD bestLength = 0;
    LONGLONG time = 0;
    for (;;) {
        DWORD flags = 0;
        IMFSample* sample = nullptr;
        if (FAILED(reader->ReadSample(kFirstVideoStream, 0, nullptr, &flags, nullptr, &sample))) break;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            safeRelease(&sample);
            break;
        }
        if (!sample) continue;
        sample->GetSampleTime(&time);
        if (time > kSearchWindow) {
            safeRelease(&sample);
            break;
        }
        if (readUInt32OrZero(sample, MFSampleExtension_CleanPoint) != 0) {
            DWORD length = firstBufferLength(sample);
            if (length > bestLength) {
                bestLength = length;
                best = time;
            }
        }
        safeRelease(&sample);
    }
    return best;
}

static HRESULT readCharacteristics(IMFSourceReader* reader, ULONG* characteristics) {
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                                  MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &value);
    if (SUCCEEDED(hr)) hr = PropVariantToUInt32(value, characteristics);
    PropVariantClear(&value);
    return hr;
}

static bool seeksQuickly(ULONG characteristics) {
    return (characteristics & (MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_HAS_SLOW_SEEK)) == MFMEDIASOURCE_CAN_SEEK;
}

static bool seeksQuickly(IMFSourceReader* reader) {
    ULONG characteristics = 0;
    return SUCCEEDED(readCharacteristics(reader, &characteristics)) && seeksQuickly(characteristics);
}

static HRESULT seekWhenQuick(IMFSourceReader* reader, int64_t moment) {
    ULONG characteristics = 0;
    HRESULT hr = readCharacteristics(reader, &characteristics);
    if (FAILED(hr)) return hr;
    if (!seeksQuickly(characteristics) || moment <= 0) return S_OK;
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = moment;
    hr = reader->SetCurrentPosition(GUID_NULL, position);
    PropVariantClear(&position);
    return hr;
}

// Takes over the caller's reader once a frame is held, releasing it through the slot. On the
// earlier error returns the reader stays in the slot for the caller to release.
HRESULT captureThumbnailFrame(IMFSourceReader** readerSlot, int64_t moment, const wchar_t* jpegPath,
                              int32_t maxWidth, int32_t maxHeight) {
    IMFSourceReader* reader = *readerSlot;
    if (!reader) return CORVANE_THUMB_E_NO_READER;
    HRESULT hr = seekWhenQuick(reader, moment);
    if (FAILED(hr)) return hr;
    IMFSample* kept = nullptr;
    // A seek may land on a key frame before the moment, so frames are decoded forward until one is
    // at most a second short of it. For a moment of 25,000,000 the first frame at 15,000,000 or
    // later is kept; for 0 the very first one.
    for (int skipped = 0;;) {
        DWORD flags = 0;
        IMFSample* sample = nullptr;
        hr = reader->ReadSample(kFirstVideoStream, 0, nullptr, &flags, nullptr, &sample);
        if (FAILED(hr)) {
            safeRelease(&sample);
            safeRelease(&kept);
            return hr;
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            safeRelease(&sample);
            break;
        }
        if (!sample) continue;
        // The previous picture goes only when a newer one has arrived, so a stream that ends early
        // still yields its last frame.
        safeRelease(&kept);
        kept = sample;  // the read's reference moves to the kept slot
        LONGLONG time = 0;
        if (FAILED(kept->GetSampleTime(&time))) break;
        if (skipped >= kMaxSkippedFrames || time + kLeadIn >= moment) break;
        ++skipped;
    }
    if (!kept) return CORVANE_THUMB_E_NO_FRAME;
    IMFMediaType* type = nullptr;
    // Read after decoding, because the type can change while samples are read, and before the
    // reader it comes from is released.
    hr = reader->GetCurrentMediaType(kFirstVideoStream, &type);
    // The decoder and its pictures go before the kept picture is shaped, so
    // the two never take memory at the same time.
    safeRelease(readerSlot);
    if (SUCCEEDED(hr)) hr = processThumbnailFrame(type, kept, jpegPath, maxWidth, maxHeight);
    safeRelease(&type);
    safeRelease(&kept);
    return hr;
}

HRESULT makeThumbnail(const wchar_t* sourcePath, const wchar_t* jpegPath, int32_t maxWidth, int32_t maxHeight) {
    if (!sourcePath || !jpegPath) return CORVANE_THUMB_E_NO_PATH;
    HRESULT checked = checkThumbnailPaths(sourcePath, jpegPath);
    if (FAILED(checked)) return checked;
    // Only what started here is shut down here.
    bool comStarted = SUCCEEDED(CoInitialize(nullptr));
    bool platformStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    IMFSourceReader* reader = nullptr;
    IMFAttributes* attributes = nullptr;
    HRESULT hr = MFCreateAttributes(&attributes, 2);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    // One picture is wanted, as soon as it is decoded: the decoder need not
    // run ahead on threads that each hold pictures of their own.
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_LOW_LATENCY, 1);
    if (SUCCEEDED(hr)) hr = MFCreateSourceReaderFromURL(sourcePath, attributes, &reader);
    // The moment first, from the stored samples, before any decoder exists;
    // the same reader then seeks back to it. One that cannot seek quickly,
    // or a moment at the start (which only reading from the start shows as
    // it is), gets a fresh reader instead.
    int64_t moment = SUCCEEDED(hr) ? pickThumbnailTime(reader) : 0;
    if (SUCCEEDED(hr) && (moment <= 0 || !seeksQuickly(reader))) {
        safeRelease(&reader);
        hr = MFCreateSourceReaderFromURL(sourcePath, attributes, &reader);
    }
    if (SUCCEEDED(hr)) hr = configureThumbnailReader(reader);
    safeRelease(&attributes);
    if (SUCCEEDED(hr)) hr = captureThumbnailFrame(&reader, moment, jpegPath, maxWidth, maxHeight);
    safeRelease(&reader);
    if (platformStarted) MFShutdown();
    if (comStarted) CoUninitialize();
    return hr;
}
