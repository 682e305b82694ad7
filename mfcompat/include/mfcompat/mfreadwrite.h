// mfcompat: the sink writer (media samples into an MP4 file through
// libavformat) and the source reader (media files into decoded or native
// samples through libavformat and libavcodec).
//
// Sink writer: AddStream declares each stream's stored format;
// SetInputMediaType the format of the samples the caller writes. A stream
// whose input type equals its stored type (H.264 in, H.264 stored) is passed
// through; a PCM input on an AAC stream is encoded by the AAC transform.
// BeginWriting, then WriteSample per stream, NotifyEndOfSegment per stream,
// Finalize writes the index and closes the file. Streams may be written from
// different threads at once; one stream from one thread at a time.
//
// Source reader: one object per file, driven by one thread at a time.
// ReadSample is synchronous. Ownership follows COM: out parameters carry one
// new reference each.
#pragma once

#include "mfcompat/mftransform.h"

// ---- sink writer ----------------------------------------------------------

MFCOMPAT_NAMED_GUID(MF_TRANSCODE_CONTAINERTYPE);  // GUID, MFTranscodeContainerType_*
MFCOMPAT_NAMED_GUID(MFTranscodeContainerType_MPEG4);
MFCOMPAT_NAMED_GUID(MFTranscodeContainerType_FMPEG4);
MFCOMPAT_NAMED_GUID(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS);  // UINT32
MFCOMPAT_NAMED_GUID(MF_SINK_WRITER_DISABLE_THROTTLING);       // UINT32

struct MF_SINK_WRITER_STATISTICS {
    DWORD cb;
    LONGLONG llLastTimestampReceived;
    LONGLONG llLastTimestampEncoded;
    LONGLONG llLastTimestampProcessed;
    LONGLONG llLastStreamTickReceived;
    LONGLONG llLastSinkSampleRequest;
    QWORD qwNumSamplesReceived;
    QWORD qwNumSamplesEncoded;
    QWORD qwNumSamplesProcessed;
    QWORD qwNumStreamTicksReceived;
    DWORD dwByteCountQueued;
    QWORD qwByteCountProcessed;
    DWORD dwNumOutstandingSinkSampleRequests;
    DWORD dwAverageSampleRateReceived;
    DWORD dwAverageSampleRateEncoded;
    DWORD dwAverageSampleRateProcessed;
};

#define MF_SINK_WRITER_INVALID_STREAM_INDEX 0xFFFFFFFFu
#define MF_SINK_WRITER_ALL_STREAMS 0xFFFFFFFEu
#define MF_SINK_WRITER_MEDIASINK 0xFFFFFFFFu

MFCOMPAT_INTERFACE(IMFSinkWriter, IUnknown)
struct IMFSinkWriter : IUnknown {
    virtual HRESULT AddStream(IMFMediaType* targetMediaType, DWORD* streamIndex) = 0;
    virtual HRESULT SetInputMediaType(DWORD streamIndex, IMFMediaType* inputMediaType,
                                      IMFAttributes* encodingParameters) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT WriteSample(DWORD streamIndex, IMFSample* sample) = 0;
    virtual HRESULT SendStreamTick(DWORD streamIndex, LONGLONG timestamp) = 0;
    virtual HRESULT PlaceMarker(DWORD streamIndex, LPVOID context) = 0;
    virtual HRESULT NotifyEndOfSegment(DWORD streamIndex) = 0;
    virtual HRESULT Flush(DWORD streamIndex) = 0;
    virtual HRESULT Finalize() = 0;
    virtual HRESULT GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID riid, LPVOID* object) = 0;
    virtual HRESULT GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* statistics) = 0;
};

// Creates a writer for a file path (a byte stream is not supported: pass
// null). MF_TRANSCODE_CONTAINERTYPE chooses the container whatever the
// extension; without it the extension decides (.mp4, .m4v, .m4a, .mov).
// A file that a media source or source reader of the process holds open,
// or that another writer records (in this process, or in another that
// holds its advisory lock), is refused with
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), as Windows' file sharing
// refuses it; a path with a file mounted on it, which no rename replaces,
// is E_ACCESSDENIED. From creation until Finalize the path is the
// writer's: other writers are refused it in turn.
MFCOMPAT_API HRESULT MFCreateSinkWriterFromURL(LPCWSTR outputURL, IMFByteStream* byteStream, IMFAttributes* attributes,
                                               IMFSinkWriter** sinkWriter);

// ---- source reader --------------------------------------------------------

MFCOMPAT_NAMED_GUID(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING);   // UINT32: convert video to RGB32 on request
MFCOMPAT_NAMED_GUID(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING);  // UINT32
MFCOMPAT_NAMED_GUID(MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS); // presentation attribute: VT_UI4
MFCOMPAT_NAMED_GUID(MF_PD_DURATION);                 // presentation attribute: VT_UI8, 100-ns units
MFCOMPAT_NAMED_GUID(MF_PD_TOTAL_FILE_SIZE);          // presentation attribute: VT_UI8, bytes

enum MF_SOURCE_READER_CONSTANTS : DWORD {
    MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF,
    MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE,
    MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE,
    MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD,
    MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC,
    MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF,
};

enum MF_SOURCE_READER_FLAG : DWORD {
    MF_SOURCE_READERF_ERROR = 0x1,
    MF_SOURCE_READERF_ENDOFSTREAM = 0x2,
    MF_SOURCE_READERF_NEWSTREAM = 0x4,
    MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10,
    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20,
    MF_SOURCE_READERF_STREAMTICK = 0x100,
    MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x200,
};

enum MF_SOURCE_READER_CONTROL_FLAG : DWORD { MF_SOURCE_READER_CONTROLF_DRAIN = 0x1 };

enum MFMEDIASOURCE_CHARACTERISTICS : DWORD {
    MFMEDIASOURCE_IS_LIVE = 0x1,
    MFMEDIASOURCE_CAN_SEEK = 0x2,
    MFMEDIASOURCE_CAN_PAUSE = 0x4,
    MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8,
    MFMEDIASOURCE_HAS_MULTIPLE_PRESENTATIONS = 0x10,
    MFMEDIASOURCE_CAN_SKIPFORWARD = 0x20,
    MFMEDIASOURCE_CAN_SKIPBACKWARD = 0x40,
};

MFCOMPAT_INTERFACE(IMFSourceReader, IUnknown)
struct IMFSourceReader : IUnknown {
    virtual HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) = 0;
    virtual HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) = 0;
    virtual HRESULT GetNativeMediaType(DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) = 0;
    virtual HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** mediaType) = 0;
    virtual HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) = 0;
    virtual HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) = 0;
    virtual HRESULT ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                               LONGLONG* timestamp, IMFSample** sample) = 0;
    virtual HRESULT Flush(DWORD streamIndex) = 0;
    virtual HRESULT GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID riid, LPVOID* object) = 0;
    virtual HRESULT GetPresentationAttribute(DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) = 0;
};

// Opens a file path or a file:// URL. A missing file is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (ERROR_PATH_NOT_FOUND without its
// folder); a file of a kind no demuxer knows is
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE; a file of a known kind whose header
// cannot be parsed is MF_E_INVALID_FILE_FORMAT. While the reader exists,
// writers in the process are refused its file (ERROR_SHARING_VIOLATION).
MFCOMPAT_API HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes,
                                                 IMFSourceReader** sourceReader);
