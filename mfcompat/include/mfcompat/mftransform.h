// mfcompat: media transforms (IMFTransform), their discovery (MFTEnumEx over
// the platform's registry), activation objects and the codec property API.
//
// The registry holds the built-in transforms (the H.264 encoder over x264
// and the AAC encoder over libavcodec) and transforms registered in-process
// with MFTRegisterLocal / MFTRegisterLocalByCLSID; local ones are listed
// first. Only synchronous software transforms exist.
//
// Threading: one transform is driven by one thread at a time, as on Windows
// (synchronous transforms take no locks for their callers).
// Ownership: MFTEnumEx returns an array of activation objects, one reference
// each, allocated with CoTaskMemAlloc: release each and CoTaskMemFree the
// array. ActivateObject returns a new reference to the activated transform;
// the activation object keeps one too until ShutdownObject or DetachObject.
#pragma once

#include "mfcompat/mfobjects.h"

// ---- structures -----------------------------------------------------------

struct MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
};

struct MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;
    IMFCollection* pEvents;
};

enum _MFT_INPUT_STREAM_INFO_FLAGS {
    MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8,
    MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100,
    MFT_INPUT_STREAM_REMOVABLE = 0x200,
    MFT_INPUT_STREAM_OPTIONAL = 0x400,
    MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800,
};

enum _MFT_OUTPUT_STREAM_INFO_FLAGS {
    MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_OUTPUT_STREAM_DISCARDABLE = 0x8,
    MFT_OUTPUT_STREAM_OPTIONAL = 0x10,
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100,
    MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200,
    MFT_OUTPUT_STREAM_LAZY_READ = 0x400,
    MFT_OUTPUT_STREAM_REMOVABLE = 0x800,
};

enum _MFT_SET_TYPE_FLAGS { MFT_SET_TYPE_TEST_ONLY = 0x1 };

enum _MFT_INPUT_STATUS_FLAGS { MFT_INPUT_STATUS_ACCEPT_DATA = 0x1 };
enum _MFT_OUTPUT_STATUS_FLAGS { MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1 };

enum _MFT_PROCESS_OUTPUT_FLAGS {
    MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1,
    MFT_PROCESS_OUTPUT_REGENERATE_LAST_OUTPUT = 0x2,
};

enum _MFT_OUTPUT_DATA_BUFFER_FLAGS {
    MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000,
    MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100,
    MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200,
    MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300,
};

enum _MFT_PROCESS_OUTPUT_STATUS { MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x100 };

enum MFT_MESSAGE_TYPE {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 0x1,
    MFT_MESSAGE_SET_D3D_MANAGER = 0x2,
    MFT_MESSAGE_DROP_SAMPLES = 0x3,
    MFT_MESSAGE_COMMAND_TICK = 0x4,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
};

// ---- IMFTransform ---------------------------------------------------------

MFCOMPAT_INTERFACE(IMFTransform, IUnknown)
struct IMFTransform : IUnknown {
    virtual HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                    DWORD* outputMaximum) = 0;
    virtual HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) = 0;
    virtual HRESULT GetStreamIDs(DWORD inputIDArraySize, DWORD* inputIDs, DWORD outputIDArraySize,
                                 DWORD* outputIDs) = 0;
    virtual HRESULT GetInputStreamInfo(DWORD inputStreamID, MFT_INPUT_STREAM_INFO* streamInfo) = 0;
    virtual HRESULT GetOutputStreamInfo(DWORD outputStreamID, MFT_OUTPUT_STREAM_INFO* streamInfo) = 0;
    virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT GetInputStreamAttributes(DWORD inputStreamID, IMFAttributes** attributes) = 0;
    virtual HRESULT GetOutputStreamAttributes(DWORD outputStreamID, IMFAttributes** attributes) = 0;
    virtual HRESULT DeleteInputStream(DWORD streamID) = 0;
    virtual HRESULT AddInputStreams(DWORD streams, DWORD* streamIDs) = 0;
    virtual HRESULT GetInputAvailableType(DWORD inputStreamID, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputAvailableType(DWORD outputStreamID, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT SetInputType(DWORD inputStreamID, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT SetOutputType(DWORD outputStreamID, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT GetInputCurrentType(DWORD inputStreamID, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD outputStreamID, IMFMediaType** type) = 0;
    virtual HRESULT GetInputStatus(DWORD inputStreamID, DWORD* flags) = 0;
    virtual HRESULT GetOutputStatus(DWORD* flags) = 0;
    virtual HRESULT SetOutputBounds(LONGLONG lowerBound, LONGLONG upperBound) = 0;
    virtual HRESULT ProcessEvent(DWORD inputStreamID, IMFMediaEvent* event) = 0;
    virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
    virtual HRESULT ProcessInput(DWORD inputStreamID, IMFSample* sample, DWORD flags) = 0;
    virtual HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                  DWORD* status) = 0;
};

// ---- activation -----------------------------------------------------------

MFCOMPAT_INTERFACE(IMFActivate, IMFAttributes)
struct IMFActivate : IMFAttributes {
    virtual HRESULT ActivateObject(REFIID riid, void** object) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;
};

// ---- codec properties -----------------------------------------------------

struct IStream;

MFCOMPAT_INTERFACE(ICodecAPI, IUnknown)
struct ICodecAPI : IUnknown {
    virtual HRESULT IsSupported(const GUID* api) = 0;
    virtual HRESULT IsModifiable(const GUID* api) = 0;
    virtual HRESULT GetParameterRange(const GUID* api, VARIANT* valueMin, VARIANT* valueMax,
                                      VARIANT* steppingDelta) = 0;
    virtual HRESULT GetParameterValues(const GUID* api, VARIANT** values, ULONG* valuesCount) = 0;
    virtual HRESULT GetDefaultValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT GetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT SetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT RegisterForEvent(const GUID* api, LONG_PTR userData) = 0;
    virtual HRESULT UnregisterForEvent(const GUID* api) = 0;
    virtual HRESULT SetAllDefaults() = 0;
    virtual HRESULT SetValueWithNotify(const GUID* api, VARIANT* value, GUID** changedParam,
                                       ULONG* changedParamCount) = 0;
    virtual HRESULT SetAllDefaultsWithNotify(GUID** changedParam, ULONG* changedParamCount) = 0;
    virtual HRESULT GetAllSettings(IStream* stream) = 0;
    virtual HRESULT SetAllSettings(IStream* stream) = 0;
    virtual HRESULT SetAllSettingsWithNotify(IStream* stream, GUID** changedParam, ULONG* changedParamCount) = 0;
};

MFCOMPAT_NAMED_GUID(CODECAPI_AVEncMPVDefaultBPictureCount);  // VT_UI4: B-pictures between references
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncMPVGOPSize);               // VT_UI4: frames between key frames
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncH264CABACEnable);          // VT_BOOL
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonRateControlMode);    // VT_UI4: eAVEncCommonRateControlMode
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonMeanBitRate);        // VT_UI4: bits per second
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonMaxBitRate);         // VT_UI4: bits per second
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonQuality);            // VT_UI4: 0..100, for the quality mode
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonQualityVsSpeed);     // VT_UI4: 0 (fastest) .. 100 (best)
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncMPVProfile);               // VT_UI4: eAVEncH264VProfile
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncNumWorkerThreads);         // VT_UI4: 0 = automatic
MFCOMPAT_NAMED_GUID(CODECAPI_AVLowLatencyMode);              // VT_BOOL
MFCOMPAT_NAMED_GUID(CODECAPI_AVEncCommonRealTime);           // VT_BOOL: a live source
// UINT32 on a video decoder's attributes, read when its input type is set:
// the threads it decodes with (0 = as many as the cores suit).
MFCOMPAT_NAMED_GUID(CODECAPI_AVDecNumWorkerThreads);

enum eAVEncCommonRateControlMode {
    eAVEncCommonRateControlMode_CBR = 0,
    eAVEncCommonRateControlMode_PeakConstrainedVBR = 1,
    eAVEncCommonRateControlMode_UnconstrainedVBR = 2,
    eAVEncCommonRateControlMode_Quality = 3,
    eAVEncCommonRateControlMode_LowDelayVBR = 4,
    eAVEncCommonRateControlMode_GlobalVBR = 5,
    eAVEncCommonRateControlMode_GlobalLowDelayVBR = 6,
};

// ---- discovery and registration -------------------------------------------

MFCOMPAT_NAMED_GUID(MFT_CATEGORY_VIDEO_DECODER);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_VIDEO_ENCODER);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_VIDEO_EFFECT);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_VIDEO_PROCESSOR);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_AUDIO_DECODER);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_AUDIO_ENCODER);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_AUDIO_EFFECT);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_MULTIPLEXER);
MFCOMPAT_NAMED_GUID(MFT_CATEGORY_DEMULTIPLEXER);

// Attributes of the activation objects MFTEnumEx returns.
MFCOMPAT_NAMED_GUID(MFT_FRIENDLY_NAME_Attribute);     // string
MFCOMPAT_NAMED_GUID(MFT_TRANSFORM_CLSID_Attribute);   // GUID
MFCOMPAT_NAMED_GUID(MF_TRANSFORM_FLAGS_Attribute);    // UINT32, MFT_ENUM_FLAG_*
MFCOMPAT_NAMED_GUID(MF_TRANSFORM_CATEGORY_Attribute); // GUID
// UINT32 on a transform's attributes (or a source reader's, which hands it
// to its decoders): each picture leaves as soon as it is decoded. The video
// decoder then runs slice threads only, holding no pictures back.
MFCOMPAT_NAMED_GUID(MF_LOW_LATENCY);
MFCOMPAT_NAMED_GUID(MFT_INPUT_TYPES_Attributes);      // blob of MFT_REGISTER_TYPE_INFO
MFCOMPAT_NAMED_GUID(MFT_OUTPUT_TYPES_Attributes);     // blob of MFT_REGISTER_TYPE_INFO

enum _MFT_ENUM_FLAG {
    MFT_ENUM_FLAG_SYNCMFT = 0x1,
    MFT_ENUM_FLAG_ASYNCMFT = 0x2,
    MFT_ENUM_FLAG_HARDWARE = 0x4,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x8,
    MFT_ENUM_FLAG_LOCALMFT = 0x10,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x20,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x40,
    MFT_ENUM_FLAG_ALL = 0x3F,
};

// Lists the transforms of a category whose registered types match the
// filters (a null filter, or GUID_NULL subtype, matches anything).
MFCOMPAT_API HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                               const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);

// In-process registration: the transform is created through `factory`
// (kept referenced until MFTUnregisterLocal), or through CoCreateInstance of
// `clsid` (a class registered with CoRegisterClassObject).
MFCOMPAT_API HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags,
                                      UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes,
                                      UINT32 outputTypeCount, const MFT_REGISTER_TYPE_INFO* outputTypes);
// A null factory removes every factory registered locally.
MFCOMPAT_API HRESULT MFTUnregisterLocal(IClassFactory* factory);
MFCOMPAT_API HRESULT MFTRegisterLocalByCLSID(REFCLSID clsid, REFGUID category, LPCWSTR name, UINT32 flags,
                                             UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes,
                                             UINT32 outputTypeCount, const MFT_REGISTER_TYPE_INFO* outputTypes);
MFCOMPAT_API HRESULT MFTUnregisterLocalByCLSID(CLSID clsid);
