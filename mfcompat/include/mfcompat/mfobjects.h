// mfcompat: the Media Foundation object model — attribute stores, media
// types, memory buffers, samples, collections and events — with the
// platform start-up and the attribute keys and media subtypes in use.
//
// Threading: attribute stores (and so media types, samples and activation
// objects) are safe to use from several threads; a memory buffer's Lock
// hands out its memory to one user at a time by convention, as on Windows.
// Ownership: every Create function returns a new object with one reference
// that the caller owns.
#pragma once

#include "mfcompat/mferror.h"
#include "mfcompat/objbase.h"

// ---- platform start-up ----------------------------------------------------

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
// The SDK number fills the high 16 bits and the API number the low 16, so the value handed to
// MFStartup is 0x00020070.
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
// Same bit as MFSTARTUP_NOSOCKET, so the two flags cannot be told apart. MFSTARTUP_FULL is 0 and
// has to be recognised by that bit being clear, not by a mask test.
#define MFSTARTUP_LITE 0x1
#define MFSTARTUP_FULL 0

// Counted: each successful MFStartup is matched by one MFShutdown.
MFCOMPAT_API HRESULT MFStartup(ULONG version, DWORD flags = MFSTARTUP_FULL);
MFCOMPAT_API HRESULT MFShutdown();

// ---- attributes -----------------------------------------------------------

enum MF_ATTRIBUTE_TYPE {
    // The values are the PROPVARIANT type tags themselves, so an item's vt compares directly with
    // this enum and no translation table is needed.
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    // A blob is a counted vector of bytes: 0x1000 | 0x11 gives 0x1011. The whole tag must be
    // compared, as testing for VT_UI1 alone would miss it.
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Selects whose keys IMFAttributes::Compare walks. As on Windows, with ours {A=1, B=2} and theirs
// {A=1}, OUR_ITEMS and ALL_ITEMS give FALSE because B is absent there, while THEIR_ITEMS,
// INTERSECTION and SMALLER give TRUE.
enum MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// Media types, samples and events derive from this interface, so its methods occupy the first
// slots of their vtables too. Adding, removing or reordering a method here shifts the slots of
// those interfaces, and every implementer and caller must be rebuilt together.
MFCOMPAT_INTERFACE(IMFAttributes, IUnknown)
struct IMFAttributes : IUnknown {
    // The filled PROPVARIANT may own a string, blob or interface reference, so the caller releases
    // it with PropVariantClear.
    virtual HRESULT GetItem(REFGUID key, PROPVARIANT* value) = 0;
    virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    virtual HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
    // The answer is in result; the HRESULT only tells whether the comparison could be made.
    virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) = 0;
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
    // Counts characters without the terminating null, so a buffer for GetString needs one more:
    // "NV12" has length 4 and needs 5.
    virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
    virtual HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
    // Spares the separate length query: the method allocates the string itself and the caller
    // frees it with CoTaskMemFree. GetAllocatedBlob works the same way for bytes.
    virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
    virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) = 0;
    virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    // Asks the stored object for riid, so it can fail even when the key exists. On success the
    // caller owns the returned reference.
    virtual HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) = 0;
    virtual HRESULT SetItem(REFGUID key, REFPROPVARIANT value) = 0;
    virtual HRESULT DeleteItem(REFGUID key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT SetUnknown(REFGUID key, IUnknown* value) = 0;
    // Holds other threads off the store across several calls, which the locking inside a single
    // call cannot do. Each LockStore needs its UnlockStore, on error paths too.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(UINT32* count) = 0;
    // An index is only a position in the present contents, and a change to the store can move
    // items. Keep LockStore held from GetCount to the end of the loop when other threads may
    // write.
    virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    // As on Windows, the destination's former items are dropped first, so this replaces its
    // contents and does not merge.
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;
};

// initialSize is a starting capacity, not a limit; the store grows beyond it.
MFCOMPAT_API HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);

// ---- media types ----------------------------------------------------------

#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x1
// These are separate bits that IsEqual combines. A result of 0x3 means that major type and subtype
// agree while some other format attribute differs.
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x2
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x4
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x8

// A media type is itself an attribute store: the format is described by the MF_MT_* keys below,
// and the methods added here are conveniences over them.
MFCOMPAT_INTERFACE(IMFMediaType, IMFAttributes)
struct IMFMediaType : IMFAttributes {
    virtual HRESULT GetMajorType(GUID* majorType) = 0;
    virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;
    // As on Windows, a partial match returns S_FALSE, which SUCCEEDED also accepts. Test for S_OK
    // or look at the flags to learn whether the types are really equal.
    virtual HRESULT IsEqual(IMFMediaType* other, DWORD* flags) = 0;
    virtual HRESULT GetRepresentation(GUID representation, LPVOID* data) = 0;
    // Takes the same GUID that was passed to GetRepresentation, since that decides how the block
    // was laid out and must be released.
    virtual HRESULT FreeRepresentation(GUID representation, LPVOID data) = 0;
};

MFCOMPAT_API HRESULT MFCreateMediaType(IMFMediaType** mediaType);

// ---- buffers and samples --------------------------------------------------

MFCOMPAT_INTERFACE(IMFMediaBuffer, IUnknown)
struct IMFMediaBuffer : IUnknown {
    // The pointer is valid until the matching Unlock. A writer may fill up to maxLength bytes; a
    // reader must stop at currentLength, since the bytes beyond it are not valid data.
    virtual HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* currentLength) = 0;
    // Writing through Lock does not alter the valid length, so a producer must set it afterwards
    // or readers see the old size. It may not exceed the maximum length.
    virtual HRESULT SetCurrentLength(DWORD currentLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
};

// The new buffer has room for maxLength bytes but a current length of 0.
MFCOMPAT_API HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
// Copies `lines` rows of `widthInBytes` bytes between two strided images.
MFCOMPAT_API HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source, LONG sourceStride,
                                 DWORD widthInBytes, DWORD lines);

// A sample joins three things: its attributes, its flags and times, and an ordered list of
// buffers. The times have their own methods and are not reached through attribute keys.
MFCOMPAT_INTERFACE(IMFSample, IMFAttributes)
struct IMFSample : IMFAttributes {
    virtual HRESULT GetSampleFlags(DWORD* flags) = 0;
    virtual HRESULT SetSampleFlags(DWORD flags) = 0;
    // Times are in 100-ns units, so one second is 10,000,000 and a frame at 25 fps lasts 400,000.
    // A sample without a time reports an error rather than 0, so check the result before using the
    // value.
    virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
    virtual HRESULT SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT GetBufferCount(DWORD* count) = 0;
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // With several buffers, their data is joined in order into one new buffer that takes their
    // place in the sample. With a single buffer that same buffer comes back, so writing to it
    // changes the sample.
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
    // Later buffers move down by one, so a loop that removes several should run from the highest
    // index.
    virtual HRESULT RemoveBufferByIndex(DWORD index) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    // Adds up current lengths, not capacities: buffers holding 100 and 50 bytes give 150.
    // CopyToBuffer needs a destination whose maximum length is at least this.
    virtual HRESULT GetTotalLength(DWORD* totalLength) = 0;
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* buffer) = 0;
};

MFCOMPAT_API HRESULT MFCreateSample(IMFSample** sample);

// ---- collections and events -----------------------------------------------

MFCOMPAT_INTERFACE(IMFCollection, IUnknown)
struct IMFCollection : IUnknown {
    virtual HRESULT GetElementCount(DWORD* count) = 0;
    virtual HRESULT GetElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT AddElement(IUnknown* element) = 0;
    // The collection gives up the element and the caller receives the reference, which it must
    // release.
    virtual HRESULT RemoveElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT InsertElementAt(DWORD index, IUnknown* element) = 0;
    virtual HRESULT RemoveAllElements() = 0;
};

MFCOMPAT_API HRESULT MFCreateCollection(IMFCollection** collection);

using MediaEventType = DWORD;

MFCOMPAT_INTERFACE(IMFMediaEvent, IMFAttributes)
struct IMFMediaEvent : IMFAttributes {
    virtual HRESULT GetType(MediaEventType* type) = 0;
    virtual HRESULT GetExtendedType(GUID* extendedType) = 0;
    // The status describes the reported operation, while the return value only says whether it
    // could be read. Both need checking.
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetValue(PROPVARIANT* value) = 0;
};

MFCOMPAT_API HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                        const PROPVARIANT* value, IMFMediaEvent** event);

struct IMFByteStream;

// ---- video geometry -------------------------------------------------------

struct MFOffset {
    // Unsigned fraction in 1/65536 steps, added to value. 1.5 is value 1 with fract 32768; -0.25
    // is value -1 with fract 49152, because the fraction counts upwards even for negative offsets.
    WORD fract;
    short value;
};
// Stored byte for byte as the aperture blobs, so its layout is part of the attribute format. Video
// coded as 1920x1088 but shown as 1080 lines has zero offsets and an Area of 1920x1080.
struct MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
};

enum MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

enum MFVideoTransferMatrix {
    MFVideoTransferMatrix_Unknown = 0,
    MFVideoTransferMatrix_BT709 = 1,
    MFVideoTransferMatrix_BT601 = 2,
    MFVideoTransferMatrix_SMPTE240M = 3,
    MFVideoTransferMatrix_BT2020_10 = 4,
    MFVideoTransferMatrix_BT2020_12 = 5,
};

// Also differs from the H.273 codes: 16 is PQ (SMPTE 2084) there but HLG here, so a plain cast
// would silently pick the wrong curve.
enum MFVideoTransferFunction {
    MFVideoTransFunc_Unknown = 0,
    MFVideoTransFunc_10 = 1,
    MFVideoTransFunc_18 = 2,
    MFVideoTransFunc_20 = 3,
    MFVideoTransFunc_22 = 4,
    MFVideoTransFunc_709 = 5,
    MFVideoTransFunc_240M = 6,
    MFVideoTransFunc_sRGB = 7,
    MFVideoTransFunc_28 = 8,
    MFVideoTransFunc_Log_100 = 9,
    MFVideoTransFunc_Log_316 = 10,
    MFVideoTransFunc_709_sym = 11,
    MFVideoTransFunc_2020_const = 12,
    MFVideoTransFunc_2020 = 13,
    MFVideoTransFunc_26 = 14,
    MFVideoTransFunc_2084 = 15,
    MFVideoTransFunc_HLG = 16,
};

// Some values agree with H.273, such as 9 for BT.2020, but BT.709 is 1 there and 2 here. The
// partial overlap can hide a missing conversion.
enum MFVideoPrimaries {
    MFVideoPrimaries_Unknown = 0,
    MFVideoPrimaries_BT709 = 2,
    MFVideoPrimaries_BT470_2_SysM = 3,
    MFVideoPrimaries_BT470_2_SysBG = 4,
    MFVideoPrimaries_SMPTE170M = 5,
    MFVideoPrimaries_SMPTE240M = 6,
    MFVideoPrimaries_EBU3213 = 7,
    MFVideoPrimaries_SMPTE_C = 8,
    MFVideoPrimaries_BT2020 = 9,
    MFVideoPrimaries_XYZ = 10,
    MFVideoPrimaries_DCI_P3 = 11,
};

// A stream's full-range flag of 0 or 1 cannot be stored as it is: 0 would read as unknown, while
// limited range is 2.
enum MFNominalRange {
    MFNominalRange_Unknown = 0,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2,
};

// The values are the degrees themselves. At 90 and 270 width and height change places on display,
// so 1920x1080 is shown as 1080x1920.
enum MFVideoRotationFormat {
    MFVideoRotationFormat_0 = 0,
    MFVideoRotationFormat_90 = 90,
    MFVideoRotationFormat_180 = 180,
    MFVideoRotationFormat_270 = 270,
};

// The values equal profile_idc in the H.264 sequence parameter set, so that byte can be used
// without a table.
enum eAVEncH264VProfile {
    eAVEncH264VProfile_unknown = 0,
    eAVEncH264VProfile_Base = 66,
    eAVEncH264VProfile_Main = 77,
    eAVEncH264VProfile_High = 100,
};

// ---- major types and subtypes ---------------------------------------------

MFCOMPAT_NAMED_GUID(MFMediaType_Video);
MFCOMPAT_NAMED_GUID(MFMediaType_Audio);

// MAKEFOURCC puts the first letter in the lowest byte, so H264 becomes 0x34363248.
inline constexpr GUID MFVideoFormat_H264 = mfcompat::fourccGuid(MAKEFOURCC('H', '2', '6', '4'));
inline constexpr GUID MFVideoFormat_HEVC = mfcompat::fourccGuid(MAKEFOURCC('H', 'E', 'V', 'C'));
inline constexpr GUID MFVideoFormat_VP80 = mfcompat::fourccGuid(MAKEFOURCC('V', 'P', '8', '0'));
inline constexpr GUID MFVideoFormat_VP90 = mfcompat::fourccGuid(MAKEFOURCC('V', 'P', '9', '0'));
inline constexpr GUID MFVideoFormat_AV1 = mfcompat::fourccGuid(MAKEFOURCC('A', 'V', '0', '1'));
inline constexpr GUID MFVideoFormat_MP4V = mfcompat::fourccGuid(MAKEFOURCC('M', 'P', '4', 'V'));
inline constexpr GUID MFVideoFormat_MPG1 = mfcompat::fourccGuid(MAKEFOURCC('M', 'P', 'G', '1'));
inline constexpr GUID MFVideoFormat_MPEG2 = mfcompat::fourccGuid(MAKEFOURCC('M', 'P', 'G', '2'));
inline constexpr GUID MFVideoFormat_MJPG = mfcompat::fourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));
inline constexpr GUID MFVideoFormat_NV12 = mfcompat::fourccGuid(MAKEFOURCC('N', 'V', '1', '2'));
inline constexpr GUID MFVideoFormat_I420 = mfcompat::fourccGuid(MAKEFOURCC('I', '4', '2', '0'));
// Same plane layout as I420 under another code, so code that accepts one should compare against
// both. YV12 differs from them in storing the V plane before U.
inline constexpr GUID MFVideoFormat_IYUV = mfcompat::fourccGuid(MAKEFOURCC('I', 'Y', 'U', 'V'));
inline constexpr GUID MFVideoFormat_YV12 = mfcompat::fourccGuid(MAKEFOURCC('Y', 'V', '1', '2'));
inline constexpr GUID MFVideoFormat_YUY2 = mfcompat::fourccGuid(MAKEFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MFVideoFormat_RGB32 = mfcompat::fourccGuid(22);
inline constexpr GUID MFVideoFormat_ARGB32 = mfcompat::fourccGuid(21);
inline constexpr GUID MFVideoFormat_RGB24 = mfcompat::fourccGuid(20);

inline constexpr GUID MFAudioFormat_PCM = mfcompat::fourccGuid(0x0001);
inline constexpr GUID MFAudioFormat_Float = mfcompat::fourccGuid(0x0003);
inline constexpr GUID MFAudioFormat_MPEG = mfcompat::fourccGuid(0x0050);  // MPEG-1 Layer II
inline constexpr GUID MFAudioFormat_MP3 = mfcompat::fourccGuid(0x0055);
inline constexpr GUID MFAudioFormat_AAC = mfcompat::fourccGuid(0x1610);
inline constexpr GUID MFAudioFormat_Dolby_AC3 = mfcompat::fourccGuid(0x2000);
inline constexpr GUID MFAudioFormat_FLAC = mfcompat::fourccGuid(0xF1AC);
inline constexpr GUID MFAudioFormat_Opus = mfcompat::fourccGuid(0x704F);
// Built from four letters, unlike the other audio subtypes, whose numbers fit a 16-bit wave format
// tag. This one is 0x42524F56 and would be cut short in such a field.
inline constexpr GUID MFAudioFormat_Vorbis = mfcompat::fourccGuid(MAKEFOURCC('V', 'O', 'R', 'B'));

// ---- media-type attributes ------------------------------------------------

MFCOMPAT_NAMED_GUID(MF_MT_MAJOR_TYPE);                 // GUID
MFCOMPAT_NAMED_GUID(MF_MT_SUBTYPE);                    // GUID
MFCOMPAT_NAMED_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT);    // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_FIXED_SIZE_SAMPLES);         // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_COMPRESSED);                 // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_SAMPLE_SIZE);                // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_USER_DATA);                  // blob
MFCOMPAT_NAMED_GUID(MF_MT_AVG_BITRATE);                // UINT32, bits per second
// Widen the width to 64 bits before shifting, or it is lost. 1920x1080 packs to
// 0x0000078000000438.
MFCOMPAT_NAMED_GUID(MF_MT_FRAME_SIZE);                 // UINT64: width << 32 | height
// A ratio keeps rates such as 30000/1001 exact, where a rounded 29.97 would drift over time.
MFCOMPAT_NAMED_GUID(MF_MT_FRAME_RATE);                 // UINT64: numerator << 32 | denominator
// Shape of one pixel, not of the picture: 720x576 with 16:15 is shown 768 wide, since 720 * 16 /
// 15 = 768.
MFCOMPAT_NAMED_GUID(MF_MT_PIXEL_ASPECT_RATIO);         // UINT64: numerator << 32 | denominator
MFCOMPAT_NAMED_GUID(MF_MT_INTERLACE_MODE);             // UINT32, MFVideoInterlaceMode
// Negative for bottom-up images: -7680 is stored as 0xFFFFE200. Cast to a signed 32-bit value
// before widening, or it becomes a huge positive stride.
MFCOMPAT_NAMED_GUID(MF_MT_DEFAULT_STRIDE);             // UINT32 (signed stride)
MFCOMPAT_NAMED_GUID(MF_MT_MINIMUM_DISPLAY_APERTURE);   // blob, MFVideoArea
MFCOMPAT_NAMED_GUID(MF_MT_GEOMETRIC_APERTURE);         // blob, MFVideoArea
MFCOMPAT_NAMED_GUID(MF_MT_PAN_SCAN_APERTURE);          // blob, MFVideoArea
// The turn comes before any mirroring, and the order matters: at 90 degrees, swapping the two
// steps leaves the picture upside down.
MFCOMPAT_NAMED_GUID(MF_MT_VIDEO_ROTATION);             // UINT32, degrees clockwise that make the picture upright
// mfcompat's own (Windows' types have no mirror): UINT32, nonzero when the
// picture, once turned by MF_MT_VIDEO_ROTATION, is shown mirrored left to
// right, as a display matrix with a reflection asks. Absent means not mirrored.
MFCOMPAT_NAMED_GUID(MFCOMPAT_MT_VIDEO_MIRROR);
MFCOMPAT_NAMED_GUID(MF_MT_YUV_MATRIX);                 // UINT32, MFVideoTransferMatrix
MFCOMPAT_NAMED_GUID(MF_MT_VIDEO_NOMINAL_RANGE);        // UINT32, MFNominalRange
MFCOMPAT_NAMED_GUID(MF_MT_TRANSFER_FUNCTION);          // UINT32, MFVideoTransferFunction
MFCOMPAT_NAMED_GUID(MF_MT_VIDEO_PRIMARIES);            // UINT32, MFVideoPrimaries
MFCOMPAT_NAMED_GUID(MF_MT_MAX_LUMINANCE_LEVEL);        // UINT32, cd/m², the brightest pixel (MaxCLL)
MFCOMPAT_NAMED_GUID(MF_MT_MAX_MASTERING_LUMINANCE);    // UINT32, cd/m², the mastering display's peak
MFCOMPAT_NAMED_GUID(MF_MT_MPEG2_PROFILE);              // UINT32, eAVEncH264VProfile
MFCOMPAT_NAMED_GUID(MF_MT_MPEG2_LEVEL);                // UINT32
// Annex B puts a start code before each parameter set. The length-prefixed sets of an MP4
// configuration record need converting before they are stored here.
MFCOMPAT_NAMED_GUID(MF_MT_MPEG_SEQUENCE_HEADER);       // blob: Annex B parameter sets
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_NUM_CHANNELS);         // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND);   // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE);      // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT);      // UINT32
// For PCM this is block alignment times sample rate: 16-bit stereo has blocks of 4 bytes, giving
// 192000 at 48 kHz. Unlike MF_MT_AVG_BITRATE it counts bytes, not bits.
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND); // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_AUDIO_CHANNEL_MASK);         // UINT32
MFCOMPAT_NAMED_GUID(MF_MT_AAC_PAYLOAD_TYPE);           // UINT32: 0 raw, 1 ADTS
MFCOMPAT_NAMED_GUID(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION);  // UINT32

// ---- sample attributes ----------------------------------------------------

MFCOMPAT_NAMED_GUID(MFSampleExtension_CleanPoint);       // UINT32: key frame
MFCOMPAT_NAMED_GUID(MFSampleExtension_Discontinuity);    // UINT32
// Cast to signed after reading, as decoding can start before time zero: -400000 is stored as
// 0xFFFFFFFFFFF9E580. It differs from the sample time when frames are decoded out of display
// order.
MFCOMPAT_NAMED_GUID(MFSampleExtension_DecodeTimestamp);  // UINT64, 100-ns units (signed)
