// mfcompat: the imaging subset of this platform — a JPEG encoder over
// libjpeg-turbo, reached as on Windows:
//
//   CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
//                    IID_IWICImagingFactory, (void**)&factory);
//   factory->CreateStream(&stream);
//   stream->InitializeFromFilename(path, GENERIC_WRITE);
//   factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder);
//   encoder->Initialize(stream, WICBitmapEncoderNoCache);
//   encoder->CreateNewFrame(&frame, &options);   // options: "ImageQuality"
//   frame->Initialize(options); frame->SetSize(w, h); frame->SetPixelFormat(&format);
//   frame->WritePixels(lines, stride, size, pixels);   // repeatable, top to bottom
//   frame->Commit(); encoder->Commit();
//
// A stream opened for writing writes into a temporary file beside the
// target and puts it in the target's place only at Commit (the encoder's
// Commit commits the stream), so a failed or abandoned encode leaves the
// target as it was and no partial file behind.
//
// Pixel formats: the JPEG frame takes 24bppBGR and 8bppGray and answers any
// other request of SetPixelFormat with 24bppBGR.
//
// Threading: the objects are free-threaded in the sense of COM's counting;
// one encode is driven by one thread at a time. Ownership follows COM.
#pragma once

#include "mfcompat/objbase.h"

// ---- streams ----------------------------------------------------------------

enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum STGC : DWORD {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
};

enum STATFLAG : DWORD {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
};

// The fields of a stream's description this platform fills (size; the name
// only when asked for, allocated with CoTaskMemAlloc).
struct STATSTG {
    LPWSTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

#define STGTY_STREAM 2
#ifndef STG_E_INVALIDFUNCTION
#define STG_E_INVALIDFUNCTION MFCOMPAT_HR(0x80030001u)
#endif

MFCOMPAT_INTERFACE(ISequentialStream, IUnknown)
struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

MFCOMPAT_INTERFACE(IStream, ISequentialStream)
struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* destination, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    // Makes what was written permanent; for a file stream opened for
    // writing, this is when the target file is replaced.
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* description, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** copy) = 0;
};
using LPSTREAM = IStream*;

MFCOMPAT_INTERFACE(IWICStream, IStream)
struct IWICStream : IStream {
    virtual HRESULT InitializeFromIStream(IStream* stream) = 0;
    // GENERIC_WRITE: a new file in place of `fileName` at Commit (its folder
    // must exist and be writable; a symbolic link is written through; an
    // existing folder, FIFO, device or read-only file is E_ACCESSDENIED);
    // GENERIC_READ: an existing file.
    virtual HRESULT InitializeFromFilename(LPCWSTR fileName, DWORD desiredAccess) = 0;
    virtual HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) = 0;
    virtual HRESULT InitializeFromIStreamRegion(IStream* stream, ULARGE_INTEGER offset, ULARGE_INTEGER maxSize) = 0;
};

// ---- property bags (encoder options) ---------------------------------------------

using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using CLIPFORMAT = WORD;

enum PROPBAG2_TYPE : DWORD {
    PROPBAG2_TYPE_UNDEFINED = 0,
    PROPBAG2_TYPE_DATA = 1,
    PROPBAG2_TYPE_URL = 2,
    PROPBAG2_TYPE_OBJECT = 3,
    PROPBAG2_TYPE_STREAM = 4,
    PROPBAG2_TYPE_STORAGE = 5,
    PROPBAG2_TYPE_MONIKER = 6,
};

struct PROPBAG2 {
    DWORD dwType;
    VARTYPE vt;
    CLIPFORMAT cfType;
    DWORD dwHint;
    LPOLESTR pstrName;
    CLSID clsid;
};

struct IErrorLog;

MFCOMPAT_INTERFACE(IPropertyBag2, IUnknown)
struct IPropertyBag2 : IUnknown {
    // Properties are found by pstrName. Read fills values[i] (VariantClear
    // them) and errors[i]; Write converts each value to the property's type.
    virtual HRESULT Read(ULONG count, PROPBAG2* properties, IErrorLog* log, VARIANT* values, HRESULT* errors) = 0;
    virtual HRESULT Write(ULONG count, PROPBAG2* properties, VARIANT* values) = 0;
    virtual HRESULT CountProperties(ULONG* count) = 0;
    // pstrName of each returned entry is allocated with CoTaskMemAlloc.
    virtual HRESULT GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* properties, ULONG* returned) = 0;
    virtual HRESULT LoadObject(LPCOLESTR name, DWORD hint, IUnknown* object, IErrorLog* log) = 0;
};

// ---- encoders -------------------------------------------------------------------

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const WICPixelFormatGUID&;
using WICInProcPointer = BYTE*;

enum WICBitmapEncoderCacheOption : DWORD {
    WICBitmapEncoderCacheInMemory = 0,
    WICBitmapEncoderCacheTempFile = 1,
    WICBitmapEncoderNoCache = 2,
};

enum WICJpegYCrCbSubsamplingOption : BYTE {
    WICJpegYCrCbSubsamplingDefault = 0,
    WICJpegYCrCbSubsampling420 = 1,
    WICJpegYCrCbSubsampling422 = 2,
    WICJpegYCrCbSubsampling444 = 3,
    WICJpegYCrCbSubsampling440 = 4,
};

#define WINCODEC_ERR_GENERIC_ERROR E_FAIL
#define WINCODEC_ERR_INVALIDPARAMETER E_INVALIDARG
#define WINCODEC_ERR_PROPERTYNOTFOUND MFCOMPAT_HR(0x88982F40u)
#define WINCODEC_ERR_PROPERTYNOTSUPPORTED MFCOMPAT_HR(0x88982F41u)
#define WINCODEC_ERR_CODECTOOMANYSCANLINES MFCOMPAT_HR(0x88982F46u)
#define WINCODEC_ERR_UNSUPPORTEDOPERATION MFCOMPAT_HR(0x88982F81u)

inline constexpr GUID GUID_ContainerFormatJpeg{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
inline constexpr GUID GUID_ContainerFormatPng{0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
inline constexpr GUID GUID_ContainerFormatBmp{0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};

inline constexpr WICPixelFormatGUID GUID_WICPixelFormat24bppBGR{
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat24bppRGB{
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0d}};
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppBGR{
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0e}};
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppBGRA{
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat8bppGray{
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x08}};

inline constexpr CLSID CLSID_WICImagingFactory{0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
inline constexpr CLSID CLSID_WICImagingFactory2{0x317d06e8, 0x5f24, 0x433d, {0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2}};

struct IWICPalette;
struct IWICColorContext;
struct IWICBitmapSource;
struct IWICMetadataQueryWriter;
struct IWICBitmapEncoderInfo;

struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

MFCOMPAT_INTERFACE(IWICBitmapFrameEncode, IUnknown)
struct IWICBitmapFrameEncode : IUnknown {
    // Takes the options (a bag from CreateNewFrame, another bag, or null for
    // the defaults) once; before anything else.
    virtual HRESULT Initialize(IPropertyBag2* encoderOptions) = 0;
    virtual HRESULT SetSize(UINT width, UINT height) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
    // In: the format the caller has; out: the one it must write.
    virtual HRESULT SetPixelFormat(WICPixelFormatGUID* pixelFormat) = 0;
    virtual HRESULT SetColorContexts(UINT count, IWICColorContext** contexts) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* thumbnail) = 0;
    // The next `lineCount` rows, `stride` bytes apart, in a buffer of
    // `bufferSize` bytes.
    virtual HRESULT WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* pixels) = 0;
    virtual HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) = 0;
};

MFCOMPAT_INTERFACE(IWICBitmapEncoder, IUnknown)
struct IWICBitmapEncoder : IUnknown {
    virtual HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cacheOption) = 0;
    virtual HRESULT GetContainerFormat(GUID* containerFormat) = 0;
    virtual HRESULT GetEncoderInfo(IWICBitmapEncoderInfo** info) = 0;
    virtual HRESULT SetColorContexts(UINT count, IWICColorContext** contexts) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT SetThumbnail(IWICBitmapSource* thumbnail) = 0;
    virtual HRESULT SetPreview(IWICBitmapSource* preview) = 0;
    // One frame for JPEG; `encoderOptions` (may be null) receives the bag of
    // options to set before the frame's Initialize.
    virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** encoderOptions) = 0;
    // Needs the committed frame; writes the picture and commits the stream.
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) = 0;
};

// The factory: only streams and encoders are offered on this platform.
MFCOMPAT_INTERFACE(IWICImagingFactory, IUnknown)
struct IWICImagingFactory : IUnknown {
    virtual HRESULT CreateStream(IWICStream** stream) = 0;
    // GUID_ContainerFormatJpeg only (others: WINCODEC_ERR_COMPONENTNOTFOUND);
    // `vendor` is ignored.
    virtual HRESULT CreateEncoder(REFGUID containerFormat, const GUID* vendor, IWICBitmapEncoder** encoder) = 0;
};
