// kvr: the in-house video post-processing library (scale, colour-layout
// conversion, rotation of raw pictures).
//
// Contract shared by libkvr.so / kvr.dll and its callers. The library is
// loaded at run time; callers look up the two C entry points below and drive
// the engine only through the virtual slots of kvrIVpp.
//
// Ownership: CreateVppInterface hands out a new engine that the caller owns
// and gives back with DestroyVppInterface. The engine never keeps or frees
// the caller's planes; VppFrame records only describe memory the caller owns.
//
// Threading: one engine is used by one thread at a time. Different engines
// share no state and may be used on different threads at once.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define KVR_CALL __cdecl
#if defined(KVR_BUILDING)
#define KVR_API extern "C" __declspec(dllexport)
#else
#define KVR_API extern "C"
#endif
#else
#define KVR_CALL
#if defined(KVR_BUILDING)
#define KVR_API extern "C" __attribute__((visibility("default")))
#else
#define KVR_API extern "C"
#endif
#endif

// Pixel-format codes of VppFrame::format.
enum : int32_t {
    // Three planes, 4:2:0: plane 0 luma at full size, planes 1 and 2 (Cb, Cr)
    // at half width and half height, rounded down (width / 2 by height / 2,
    // at least 1: the layout callers allocate for odd sizes, whose last luma
    // column or row then has no chroma of its own; FFmpeg rounds up, so the
    // two agree on even sizes, the ones encoders take). A crop's chroma window is
    // (cropLeft / 2, cropTop / 2, cropWidth / 2, cropHeight / 2), so callers
    // keep I420 crop values even.
    KVR_FORMAT_I420 = 1280,
    // Three planes of 8-bit samples at full size: blue, green, red.
    KVR_FORMAT_BGR_PLANAR = 13,
    // One plane of 4-byte pixels: blue, green, red and a byte that is
    // ignored (RGB32 as decoders deliver it). Plane 0's stride covers
    // width * 4 bytes; planes 1 and 2 are unused. Only a KVR_OP_SCALE source
    // into KVR_FORMAT_BGR_PLANAR (each channel resampled as the planar
    // format's planes are, so the result is the same to the bit).
    KVR_FORMAT_BGRX_PACKED = 14,
};

// Operation codes of kvrIVpp::process.
enum : int32_t {
    KVR_OP_ROTATE = 2,  // turn the source by the quarter turns set with KVR_PARAM_ROTATION
    KVR_OP_SCALE = 3,   // scale the source's crop region to the destination's picture size
};

// Parameter identifiers of kvrIVpp::setParameter / getParameter.
enum : int32_t {
    KVR_PARAM_ROTATION = 2,  // quarter turns, clockwise; taken modulo 4 (negative turns counter-clockwise)
};

// Result codes.
enum : int32_t {
    KVR_OK = 0,
    KVR_E_INVALIDARG = -1,   // null plane or stride, unknown format, crop outside the picture
    KVR_E_UNSUPPORTED = -2,  // a combination the engine does not do
    KVR_E_NOT_INITIALIZED = -3,
    KVR_E_OUTOFMEMORY = -4,
};

// One picture. Nineteen consecutive fields; the reserved words are 0 from
// every caller and ignored by the engine.
struct VppFrame {
    uint8_t* planes[3];
    uint32_t reserved0[3];
    int32_t width;   // picture width in pixels
    int32_t height;  // picture height in rows
    int32_t cropLeft;
    int32_t cropTop;
    int32_t cropWidth;
    int32_t cropHeight;
    int32_t strides[3];  // bytes from one row to the next, per plane
    uint32_t reserved1;
    int32_t format;  // KVR_FORMAT_*
    uint32_t reserved2[2];
};

// Engine configuration passed to initialize: five 32-bit fields, all 0 means
// the defaults. Field 0 is the worker-thread count for one process call
// (0 = the engine decides from the picture size and the machine).
struct kvrVppConfig {
    int32_t threadCount;
    int32_t reserved[4];
};

// The engine. Slots 1, 3 and 5 (counted from 0) are the ones every caller
// relies on; there is deliberately no virtual destructor, so that the slot
// numbers are the same with every C++ ABI: engines end through
// DestroyVppInterface.
class kvrIVpp {
public:
    // slot 0: the contract version, KVR_VERSION.
    virtual int32_t getVersion() = 0;
    // slot 1: must be called once before process; 0 on success.
    virtual int32_t initialize(const kvrVppConfig* config, int32_t flags) = 0;
    // slot 2: reads a parameter set with setParameter (or its default), as it
    // was given (KVR_PARAM_ROTATION is not reduced modulo 4 here).
    virtual int32_t getParameter(int32_t id, int32_t* value) = 0;
    // slot 3: runs one operation from source to destination; 0 on success,
    // a negative KVR_E_* code on failure (the destination is then unspecified;
    // records refused for bad fields are refused before any plane is touched).
    // Synchronous: the engine may use its own worker threads inside the call
    // and returns when every row is written. Source and destination planes
    // must not overlap. An unknown operation answers KVR_E_UNSUPPORTED.
    // KVR_OP_SCALE: the source's crop rectangle is resampled to the
    //   destination's width x height, converting between the two records'
    //   formats (I420 <-> BGR planar use BT.601 limited range). The
    //   destination's crop is ignored.
    // KVR_OP_ROTATE: the source picture (width x height, crop ignored) turned
    //   clockwise by the quarter turns last set; the destination must be at
    //   least the turned size (sides swapped for odd turns) and of the same
    //   format.
    virtual int32_t process(int32_t operation, const VppFrame* source, VppFrame* destination) = 0;
    // slot 4: reserved for later operations; answers KVR_E_UNSUPPORTED.
    virtual int32_t reset() = 0;
    // slot 5: sets a parameter; 0 on success, KVR_E_INVALIDARG for an
    // unknown id or a null value.
    virtual int32_t setParameter(int32_t id, const int32_t* value) = 0;

protected:
    ~kvrIVpp() = default;
};

enum : int32_t { KVR_VERSION = 1 };

// Makes a new engine in *engine (null when none could be made). The flags
// are 0. Returns 0 or a negative KVR_E_* code.
KVR_API int32_t KVR_CALL CreateVppInterface(kvrIVpp** engine, int32_t flags);
// Destroys an engine made by CreateVppInterface; null is ignored.
KVR_API void KVR_CALL DestroyVppInterface(kvrIVpp* engine);

typedef int32_t(KVR_CALL* kvrCreateVppInterfaceFn)(kvrIVpp** engine, int32_t flags);
typedef void(KVR_CALL* kvrDestroyVppInterfaceFn)(kvrIVpp* engine);
