// mfcompat: media sources, the source resolver, topologies, the transcode
// API and the media session.
//
// Media source (MFCreateSourceResolver, then CreateObjectFromURL with
// MF_RESOLUTION_MEDIASOURCE): one file opened with libavformat. Its
// presentation descriptor lists the audio and video streams in container
// order, the first of each kind selected; each stream descriptor's media
// type handler offers one type, the stream's native type (the same type the
// source reader reports as native). Shutdown makes every later call answer
// MF_E_SHUTDOWN; a session that still runs from the source sees its reads
// end with that code.
//
// Transcode API: MFCreateTranscodeProfile gives an empty profile that holds
// three attribute stores (audio, video, container).
// MFTranscodeGetAudioOutputAvailableTypes lists the AAC types the platform's
// AAC encoder produces, the first 44100 Hz stereo at 128 kbit/s.
// MFCreateTranscodeTopology builds, for each selected stream the profile has
// attributes for, a branch of real transform nodes: the decoder, then for
// video a frame-rate converter, the video processor and the H.264 encoder
// (MFTEnumEx's first, tunable through ICodecAPI until the session starts),
// for audio the resampler and the AAC encoder; every branch ends at the one
// output node, the MP4 file. Each transform has its types set; their
// current output types describe what flows. The output file is written
// beside its place under a hidden temporary name and renamed into place
// only once finalised with at least one sample: a failure, or a Close
// before any sample, leaves an existing file as it was and nothing new.
//
// Media session: SetTopology queues MESessionTopologySet; Start creates the
// output file and runs the topology on the session's own threads (one for
// the source, one per transform node), then queues MESessionStarted; when
// every stream has ended and the file is finalised it queues
// MESessionEnded. Close stops reading (a file being written is finalised
// with what was read) and queues MESessionClosed. A failure while running
// arrives as an MEError event whose status is the failure. Shutdown wakes a
// GetEvent already waiting (MF_E_SHUTDOWN, as every later call answers),
// lets a Close in progress finish the file, and stops everything else
// without finishing it.
//
// Threading: every interface here may be called from any thread. GetEvent
// with flags 0 blocks until an event is queued (MF_EVENT_FLAG_NO_WAIT
// answers MF_E_NO_EVENTS_AVAILABLE instead); one waiter at a time.
// Ownership: COM; out parameters carry one new reference each.
#pragma once

#include "mfcompat/mfreadwrite.h"

#define MF_E_NO_EVENTS_AVAILABLE MFCOMPAT_HR(0xC00D3E80u)
#define MF_E_MULTIPLE_BEGIN MFCOMPAT_HR(0xC00D3E81u)
#define MF_E_TOPO_INVALID_OPTIONAL_NODE MFCOMPAT_HR(0xC00D520Eu)
#define MF_E_TOPO_UNSUPPORTED MFCOMPAT_HR(0xC00D5214u)

struct IPropertyStore;
struct IMFAsyncCallback;
struct IMFAsyncResult;
struct IMFClock;
using TOPOID = UINT64;

// ---- events ---------------------------------------------------------------

enum : MediaEventType {
    MEUnknown = 0,
    MEError = 1,
    MESessionUnknown = 100,
    MESessionTopologySet = 101,
    MESessionTopologiesCleared = 102,
    MESessionStarted = 103,
    MESessionPaused = 104,
    MESessionStopped = 105,
    MESessionClosed = 106,
    MESessionEnded = 107,
};

#define MF_EVENT_FLAG_NO_WAIT 0x1

MFCOMPAT_INTERFACE(IMFMediaEventGenerator, IUnknown)
struct IMFMediaEventGenerator : IUnknown {
    virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                               const PROPVARIANT* value) = 0;
};

// ---- media sources --------------------------------------------------------

MFCOMPAT_INTERFACE(IMFMediaTypeHandler, IUnknown)
struct IMFMediaTypeHandler : IUnknown {
    virtual HRESULT IsMediaTypeSupported(IMFMediaType* mediaType, IMFMediaType** closest) = 0;
    virtual HRESULT GetMediaTypeCount(DWORD* count) = 0;
    virtual HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** mediaType) = 0;
    virtual HRESULT SetCurrentMediaType(IMFMediaType* mediaType) = 0;
    virtual HRESULT GetCurrentMediaType(IMFMediaType** mediaType) = 0;
    virtual HRESULT GetMajorType(GUID* majorType) = 0;
};

MFCOMPAT_INTERFACE(IMFStreamDescriptor, IMFAttributes)
struct IMFStreamDescriptor : IMFAttributes {
    virtual HRESULT GetStreamIdentifier(DWORD* identifier) = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
};

MFCOMPAT_INTERFACE(IMFPresentationDescriptor, IMFAttributes)
struct IMFPresentationDescriptor : IMFAttributes {
    virtual HRESULT GetStreamDescriptorCount(DWORD* count) = 0;
    virtual HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT SelectStream(DWORD index) = 0;
    virtual HRESULT DeselectStream(DWORD index) = 0;
    virtual HRESULT Clone(IMFPresentationDescriptor** copy) = 0;
};

MFCOMPAT_INTERFACE(IMFMediaSource, IMFMediaEventGenerator)
struct IMFMediaSource : IMFMediaEventGenerator {
    virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
    virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                          const PROPVARIANT* startPosition) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Shutdown() = 0;
};

enum MF_OBJECT_TYPE {
    MF_OBJECT_MEDIASOURCE = 0,
    MF_OBJECT_BYTESTREAM = 1,
    MF_OBJECT_INVALID = 2,
};

#define MF_RESOLUTION_MEDIASOURCE 0x1
#define MF_RESOLUTION_BYTESTREAM 0x2
#define MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE 0x10
#define MF_RESOLUTION_READ 0x10000

MFCOMPAT_INTERFACE(IMFSourceResolver, IUnknown)
struct IMFSourceResolver : IUnknown {
    virtual HRESULT CreateObjectFromURL(LPCWSTR url, DWORD flags, IPropertyStore* properties,
                                        MF_OBJECT_TYPE* objectType, IUnknown** object) = 0;
    virtual HRESULT CreateObjectFromByteStream(IMFByteStream* byteStream, LPCWSTR url, DWORD flags,
                                               IPropertyStore* properties, MF_OBJECT_TYPE* objectType,
                                               IUnknown** object) = 0;
    virtual HRESULT BeginCreateObjectFromURL(LPCWSTR url, DWORD flags, IPropertyStore* properties,
                                             IUnknown** cancelCookie, IMFAsyncCallback* callback,
                                             IUnknown* state) = 0;
    virtual HRESULT EndCreateObjectFromURL(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                           IUnknown** object) = 0;
    virtual HRESULT BeginCreateObjectFromByteStream(IMFByteStream* byteStream, LPCWSTR url, DWORD flags,
                                                    IPropertyStore* properties, IUnknown** cancelCookie,
                                                    IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT EndCreateObjectFromByteStream(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                                  IUnknown** object) = 0;
    virtual HRESULT CancelObjectCreation(IUnknown* cancelCookie) = 0;
};

// Only file paths and file:// URLs resolve; the byte-stream and
// asynchronous forms answer E_NOTIMPL.
MFCOMPAT_API HRESULT MFCreateSourceResolver(IMFSourceResolver** resolver);

// ---- topologies -----------------------------------------------------------

enum MF_TOPOLOGY_TYPE {
    MF_TOPOLOGY_OUTPUT_NODE = 0,
    MF_TOPOLOGY_SOURCESTREAM_NODE = 1,
    MF_TOPOLOGY_TRANSFORM_NODE = 2,
    MF_TOPOLOGY_TEE_NODE = 3,
};

MFCOMPAT_NAMED_GUID(MF_TOPONODE_SOURCE);                   // IUnknown: the IMFMediaSource
MFCOMPAT_NAMED_GUID(MF_TOPONODE_PRESENTATION_DESCRIPTOR);  // IUnknown
MFCOMPAT_NAMED_GUID(MF_TOPONODE_STREAM_DESCRIPTOR);        // IUnknown
MFCOMPAT_NAMED_GUID(MF_TOPONODE_STREAMID);                 // UINT32

MFCOMPAT_INTERFACE(IMFTopologyNode, IMFAttributes)
struct IMFTopologyNode : IMFAttributes {
    virtual HRESULT SetObject(IUnknown* object) = 0;
    virtual HRESULT GetObject(IUnknown** object) = 0;
    virtual HRESULT GetNodeType(MF_TOPOLOGY_TYPE* type) = 0;
    virtual HRESULT GetTopoNodeID(TOPOID* id) = 0;
    virtual HRESULT SetTopoNodeID(TOPOID id) = 0;
    virtual HRESULT GetInputCount(DWORD* count) = 0;
    virtual HRESULT GetOutputCount(DWORD* count) = 0;
    virtual HRESULT ConnectOutput(DWORD outputIndex, IMFTopologyNode* downstream, DWORD inputIndex) = 0;
    virtual HRESULT DisconnectOutput(DWORD outputIndex) = 0;
    virtual HRESULT GetInput(DWORD inputIndex, IMFTopologyNode** upstream, DWORD* upstreamOutputIndex) = 0;
    virtual HRESULT GetOutput(DWORD outputIndex, IMFTopologyNode** downstream, DWORD* downstreamInputIndex) = 0;
    virtual HRESULT SetOutputPrefType(DWORD outputIndex, IMFMediaType* type) = 0;
    virtual HRESULT GetOutputPrefType(DWORD outputIndex, IMFMediaType** type) = 0;
    virtual HRESULT SetInputPrefType(DWORD inputIndex, IMFMediaType* type) = 0;
    virtual HRESULT GetInputPrefType(DWORD inputIndex, IMFMediaType** type) = 0;
    virtual HRESULT CloneFrom(IMFTopologyNode* node) = 0;
};

MFCOMPAT_INTERFACE(IMFTopology, IMFAttributes)
struct IMFTopology : IMFAttributes {
    virtual HRESULT GetTopologyID(TOPOID* id) = 0;
    virtual HRESULT AddNode(IMFTopologyNode* node) = 0;
    virtual HRESULT RemoveNode(IMFTopologyNode* node) = 0;
    virtual HRESULT GetNodeCount(WORD* count) = 0;
    virtual HRESULT GetNode(WORD index, IMFTopologyNode** node) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT CloneFrom(IMFTopology* topology) = 0;
    virtual HRESULT GetNodeByID(TOPOID id, IMFTopologyNode** node) = 0;
    virtual HRESULT GetSourceNodeCollection(IMFCollection** nodes) = 0;
    virtual HRESULT GetOutputNodeCollection(IMFCollection** nodes) = 0;
};

MFCOMPAT_API HRESULT MFCreateTopology(IMFTopology** topology);
MFCOMPAT_API HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node);

// ---- transcode profile and topology ---------------------------------------

MFCOMPAT_NAMED_GUID(MF_TRANSCODE_ADJUST_PROFILE);  // UINT32, MF_TRANSCODE_ADJUST_PROFILE_FLAGS
MFCOMPAT_NAMED_GUID(MF_TRANSCODE_TOPOLOGYMODE);    // UINT32, MF_TRANSCODE_TOPOLOGYMODE_FLAGS

enum MF_TRANSCODE_ADJUST_PROFILE_FLAGS {
    MF_TRANSCODE_ADJUST_PROFILE_DEFAULT = 0,
    MF_TRANSCODE_ADJUST_PROFILE_USE_SOURCE_ATTRIBUTES = 1,
};
enum MF_TRANSCODE_TOPOLOGYMODE_FLAGS {
    MF_TRANSCODE_TOPOLOGYMODE_SOFTWARE_ONLY = 0,
    MF_TRANSCODE_TOPOLOGYMODE_HARDWARE_ALLOWED = 1,
};

MFCOMPAT_INTERFACE(IMFTranscodeProfile, IUnknown)
struct IMFTranscodeProfile : IUnknown {
    virtual HRESULT SetAudioAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT GetAudioAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT SetVideoAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT GetVideoAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT SetContainerAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT GetContainerAttributes(IMFAttributes** attributes) = 0;
};

// The profile keeps copies of the stores it is given.
MFCOMPAT_API HRESULT MFCreateTranscodeProfile(IMFTranscodeProfile** profile);
// AAC (MFAudioFormat_AAC) only; another subtype, or a platform without an
// AAC encoder, gives an empty collection.
MFCOMPAT_API HRESULT MFTranscodeGetAudioOutputAvailableTypes(REFGUID subtype, DWORD flags, IMFAttributes* codecConfig,
                                                             IMFCollection** availableTypes);
// MP4 only (MFTranscodeContainerType_MPEG4): another container is
// MF_E_UNSUPPORTED_FORMAT; a stream without a decoder MF_E_TOPO_CODEC_NOT_FOUND;
// no stream to transcode MF_E_TOPO_UNSUPPORTED; a media source that is not
// the platform's own (from the source resolver) E_INVALIDARG; an output
// that exists and is a folder, FIFO, device, read-only file or a file
// mounted there E_ACCESSDENIED; one that a media source or source reader
// of the process holds open, or a sink writer records,
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION). The video
// attributes need MF_MT_FRAME_SIZE (MF_MT_FRAME_RATE defaults to
// 30000/1001), the audio ones MF_MT_AUDIO_SAMPLES_PER_SECOND and
// MF_MT_AUDIO_NUM_CHANNELS.
MFCOMPAT_API HRESULT MFCreateTranscodeTopology(IMFMediaSource* source, LPCWSTR outputFilePath,
                                               IMFTranscodeProfile* profile, IMFTopology** topology);

// ---- media session --------------------------------------------------------

MFCOMPAT_INTERFACE(IMFMediaSession, IMFMediaEventGenerator)
struct IMFMediaSession : IMFMediaEventGenerator {
    virtual HRESULT SetTopology(DWORD flags, IMFTopology* topology) = 0;
    virtual HRESULT ClearTopologies() = 0;
    virtual HRESULT Start(const GUID* timeFormat, const PROPVARIANT* startPosition) = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT GetClock(IMFClock** clock) = 0;
    virtual HRESULT GetSessionCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT GetFullTopology(DWORD flags, TOPOID id, IMFTopology** topology) = 0;
};

// One session per transcode: a second SetTopology is MF_E_INVALIDREQUEST;
// Start from the beginning only (GUID_NULL and an empty position).
MFCOMPAT_API HRESULT MFCreateMediaSession(IMFAttributes* configuration, IMFMediaSession** session);

// ---- mfcompat's own addition ----------------------------------------------

// No Windows twin: how far a session has read a media source, so that a
// host can show a transcode's progress. Query the media source for it.
MFCOMPAT_INTERFACE(IMFCompatReadProgress, IUnknown)
struct IMFCompatReadProgress : IUnknown {
    // position: presentation time of the latest packet read (100 ns from
    // the start); duration: the source's, or -1 when the file does not say.
    virtual HRESULT GetReadProgress(LONGLONG* position, LONGLONG* duration) = 0;
};

// No Windows twin either: how far a session has written what it read from
// a media source into its file, which lags the reading by the decoders' and
// encoders' queues. Query the media source for it.
MFCOMPAT_INTERFACE(IMFCompatWriteProgress, IUnknown)
struct IMFCompatWriteProgress : IUnknown {
    // position: the end (presentation time plus duration, 100 ns from the
    // start) of the latest sample written; duration as GetReadProgress's.
    virtual HRESULT GetWriteProgress(LONGLONG* position, LONGLONG* duration) = 0;
};
