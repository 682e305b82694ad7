/*
 * Encodes raw 4:2:0 or YUY2 pictures to H.264 with x264. The output type comes first and fixes
 * size and rate, which the input type must match. Starting to stream turns the settings and both
 * types into x264 parameters and opens the encoder. Each input sample is then laid out as an x264
 * picture and encoded, and what x264 returns, perhaps an earlier picture, is queued with its
 * times. Draining empties x264 and closes it. The codec properties write to the shared settings,
 * which apart from the two bit rates are locked while the encoder is open.
 */
#include "transforms/h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "codec/h264_bitstream.h"
#include "mf/media_objects.h"
#include "transforms/builtin_transforms.h"

namespace mfcompat {

namespace {

constexpr LONGLONG kHundredNsPerSecond = 10'000'000;

// The order GetInputAvailableType offers them in.
const GUID* const kInputSubtypes[] = {&MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_IYUV,
                                      &MFVideoFormat_YV12, &MFVideoFormat_YUY2};

bool knownProfile(UINT32 profile) {
    return profile == eAVEncH264VProfile_Base || profile == eAVEncH264VProfile_Main ||
           profile == eAVEncH264VProfile_High;
}

// Whatever is neither main nor high becomes baseline, including the 0 that profileValue accepts.
const char* x264ProfileName(UINT32 profile) {
    switch (profile) {
    case eAVEncH264VProfile_Main: return "main";
    case eAVEncH264VProfile_High: return "high";
    default: return "baseline";
    }
}

// Averages the chroma of each pair of rows: packed 4:2:2 to planar 4:2:0.
void yuy2ToI420(const BYTE* source, UINT32 width, UINT32 height, BYTE* destination) {
    // The destination needs width * height * 3 / 2 bytes, and both dimensions must be even. For
    // 4x2 pixels, Y starts at 0, U at 8 and V at 10, 12 bytes in all.
    BYTE* y = destination;
    BYTE* u = y + size_t(width) * height;
    BYTE* v = u + size_t(width / 2) * (height / 2);
    const size_t sourceStride = size_t(width) * 2;
    for (UINT32 row = 0; row < height; ++row) {
        const BYTE* line = source + row * sourceStride;
        for (UINT32 x = 0; x < width; ++x) y[size_t(row) * width + x] = line[2 * x];
    }
    for (UINT32 row = 0; row < height / 2; ++row) {
        const BYTE* top = source + (2 * row) * sourceStride;
        const BYTE* bottom = top + sourceStride;
        for (UINT32 x = 0; x < width / 2; ++x) {
            // Each four source bytes are Y U Y V for two pixels, hence offsets 1 and 3. The added
            // 1 rounds halves up: 100 and 101 give 101.
            u[size_t(row) * (width / 2) + x] = BYTE((top[4 * x + 1] + bottom[4 * x + 1] + 1) / 2);
            v[size_t(row) * (width / 2) + x] = BYTE((top[4 * x + 3] + bottom[4 * x + 3] + 1) / 2);
        }
    }
}

// ---- codec properties -------------------------------------------------------

struct Property {
    const GUID* id;
    // A pointer to member, so that one table entry serves both the live settings and a
    // default-built set.
    UINT32 H264EncoderSettings::*field;
    bool isBool;
    bool (*valid)(UINT32);
    bool changesWhileOpen;  // through x264_encoder_reconfig
};

// Also used for the booleans: SetValue has reduced them to 0 or 1 before it asks.
bool anyValue(UINT32) { return true; }
bool atMost100(UINT32 v) { return v <= 100; }
bool bFrameCount(UINT32 v) { return v <= 16; /* x264's limit */ }
// Relies on Quality being the highest mode supported here. The unconstrained mode below it has no
// case of its own in applyRateControl and takes the default branch.
bool rateMode(UINT32 v) { return v <= eAVEncCommonRateControlMode_Quality; }
bool profileValue(UINT32 v) { return v == 0 || knownProfile(v); }
bool threadCount(UINT32 v) { return v <= 128; /* x264's limit */ }

// Only the two bit rates may change while the encoder is open, because reconfigureBitrate passes
// on nothing but rate control. Marking another property as changeable also needs code there that
// hands it to x264.
const Property kProperties[] = {
    {&CODECAPI_AVEncMPVDefaultBPictureCount, &H264EncoderSettings::bFrames, false, bFrameCount, false},
    {&CODECAPI_AVEncMPVGOPSize, &H264EncoderSettings::gopSize, false, anyValue, false},
    {&CODECAPI_AVEncH264CABACEnable, &H264EncoderSettings::cabac, true, anyValue, false},
    {&CODECAPI_AVEncCommonRateControlMode, &H264EncoderSettings::rateControl, false, rateMode, false},
    {&CODECAPI_AVEncCommonMeanBitRate, &H264EncoderSettings::meanBitrate, false, anyValue, true},
    {&CODECAPI_AVEncCommonMaxBitRate, &H264EncoderSettings::maxBitrate, false, anyValue, true},
    {&CODECAPI_AVEncCommonQuality, &H264EncoderSettings::quality, false, atMost100, false},
    {&CODECAPI_AVEncCommonQualityVsSpeed, &H264EncoderSettings::qualityVsSpeed, false, atMost100, false},
    {&CODECAPI_AVEncMPVProfile, &H264EncoderSettings::profile, false, profileValue, false},
    {&CODECAPI_AVEncNumWorkerThreads, &H264EncoderSettings::workerThreads, false, threadCount, false},
    {&CODECAPI_AVLowLatencyMode, &H264EncoderSettings::lowLatency, true, anyValue, false},
    {&CODECAPI_AVEncCommonRealTime, &H264EncoderSettings::realTime, true, anyValue, false},
};

const Property* findProperty(const GUID* api) {
    if (!api) return nullptr;
    for (const auto& property : kProperties)
        if (*property.id == *api) return &property;
    return nullptr;
}

// Booleans go out as VT_BOOL and all other values as VT_UI4, whatever type the caller used to set
// them.
void toVariant(const Property& property, UINT32 value, VARIANT* out) {
    VariantInit(out);
    if (property.isBool) {
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        out->vt = VT_UI4;
        out->ulVal = value;
    }
}

// Integers of any width in range, and booleans, are accepted for either kind.
HRESULT fromVariant(const VARIANT& in, UINT32* value) {
    switch (in.vt) {
    case VT_BOOL: *value = in.boolVal ? 1 : 0; return S_OK;
    case VT_UI1: *value = in.bVal; return S_OK;
    case VT_UI2: *value = in.uiVal; return S_OK;
    case VT_UI4:
    case VT_UINT: *value = in.ulVal; return S_OK;
    // Negative values are refused before the cast, which would turn -1 into 4294967295.
    case VT_I2: if (in.iVal < 0) return E_INVALIDARG; *value = UINT32(in.iVal); return S_OK;
    case VT_I4:
    case VT_INT: if (in.lVal < 0) return E_INVALIDARG; *value = UINT32(in.lVal); return S_OK;
    // UINT32(-1) is the largest 32-bit value, 4294967295. Without the test 4294967296 would wrap
    // to 0 and pass as a valid setting.
    case VT_UI8: if (in.ullVal > UINT32(-1)) return E_INVALIDARG; *value = UINT32(in.ullVal); return S_OK;
    case VT_I8:
        if (in.llVal < 0 || in.llVal > LONGLONG(UINT32(-1))) return E_INVALIDARG;
        *value = UINT32(in.llVal);
        return S_OK;
    default: return E_INVALIDARG;
    }
}

}  // namespace

// A higher value buys quality with time. Each bound belongs to the faster preset: 50 is still
// veryfast, 51 is faster, and only 96 and up reach slow.
const char* presetForQualityVsSpeed(UINT32 value) {
    if (value <= 16) return "ultrafast";
    if (value <= 33) return "superfast";
    if (value <= 50) return "veryfast";
    if (value <= 66) return "faster";
    if (value <= 83) return "fast";
    if (value <= 95) return "medium";
    return "slow";
}

// Maps quality linearly onto x264's CRF, where lower is better: 0 gives 51, 70 gives 22.3 and 100
// gives 10. Values above 100 count as 100.
float crfForQuality(UINT32 quality) { return 51.0f - 0.41f * float(std::min<UINT32>(quality, 100)); }

HRESULT createH264Encoder(REFIID riid, void** object) { return createTransform<H264Encoder>(riid, object); }

bool H264Encoder::queryExtraInterface(REFIID riid, void** object) {
    if (riid != IID_ICodecAPI) return false;
    *object = static_cast<ICodecAPI*>(this);
    return true;
}

// ---- streams ------------------------------------------------------------------

DWORD H264Encoder::frameBytes() const {
    // At 1280x720 there are 921600 pixels: 1843200 bytes for YUY2, 1382400 for the 4:2:0 layouts.
    // Rows are taken to be unpadded, as pictureFor also assumes.
    DWORD pixels = width * height;
    return layout == InputLayout::YUY2 ? pixels * 2 : pixels * 3 / 2;
}

void H264Encoder::describeInput(MFT_INPUT_STREAM_INFO& info) {
    info.dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                   MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE;
    info.cbSize = inputType() ? frameBytes() : 0;
}

void H264Encoder::describeOutput(MFT_OUTPUT_STREAM_INFO& info) {
    info.dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                   MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    // What a caller-provided buffer needs for any frame.
    info.cbSize = outputType() ? width * height * 3 / 2 + 64 * 1024 : 0;
}

// ---- media types --------------------------------------------------------------

HRESULT H264Encoder::checkOutputType(IMFMediaType* type) {
    UINT32 w = 0, h = 0, num = 0, den = 0;
    if (readGuid(type, MF_MT_MAJOR_TYPE) != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    if (readGuid(type, MF_MT_SUBTYPE) != MFVideoFormat_H264) return MF_E_INVALIDMEDIATYPE;
    // The low bit of w | h is set when either one is odd, so 1921x1080 is refused. The chroma
    // planes halve both dimensions, and the size arithmetic here relies on that division being
    // exact.
    if (FAILED(readPair(type, MF_MT_FRAME_SIZE, w, h)) || w == 0 || h == 0 || (w | h) & 1)
        return MF_E_INVALIDMEDIATYPE;
    // The rate is required and neither part may be zero: encodeSample divides by fpsNum to work
    // out a missing duration.
    if (FAILED(readPair(type, MF_MT_FRAME_RATE, num, den)) || num == 0 || den == 0) return MF_E_INVALIDMEDIATYPE;
    UINT32 profile = 0;
    // A type without a profile passes; fillParameters then takes the one from the settings.
    if (SUCCEEDED(type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile)) && !knownProfile(profile))
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

// A new output type clears the input type; one negotiated against another
// geometry no longer fits.
HRESULT H264Encoder::adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    if (!type) {
        dropInputType();
        current = nullptr;
        return S_OK;
    }
    // A copy, because openEncoder writes the sequence header into this type and the caller's
    // object should not change with it.
    current = copyMediaType(type);
    if (!current) return E_OUTOFMEMORY;
    // A header that came with the type would describe some other stream; openEncoder stores the
    // one that belongs to this encoder.
    current->DeleteItem(MF_MT_MPEG_SEQUENCE_HEADER);
    readPair(current.get(), MF_MT_FRAME_SIZE, width, height);
    readPair(current.get(), MF_MT_FRAME_RATE, fpsNum, fpsDen);
    InputLayout unused{};
    // Must come after width, height and the rate are updated, since validateInputType compares
    // against those members. Checked earlier, the input type would be measured against the old
    // geometry.
    if (inputType() && FAILED(validateInputType(inputType(), &unused))) dropInputType();
    return S_OK;
}

// The index must be below the number of entries in kInputSubtypes, which offerInputType checks
// first. The result is null when no media type can be created.
ComPtr<IMFMediaType> H264Encoder::inputTypeAt(DWORD index) const {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return {};
    const GUID& subtype = *kInputSubtypes[index];
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(width, height));
    type->SetUINT64(MF_MT_FRAME_RATE, packPair(fpsNum, fpsDen));
    type->SetUINT32(MF_MT_INTERLACE_MODE,
                    readUInt32Or(outputType(), MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, readUInt64Or(outputType(), MF_MT_PIXEL_ASPECT_RATIO, packPair(1, 1)));
    bool packed = subtype == MFVideoFormat_YUY2;
    DWORD pixels = width * height;
    // The stride is that of the first plane, in bytes: at width 1280 it is 2560 for YUY2, with two
    // bytes a pixel, and 1280 for the planar layouts.
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, packed ? width * 2 : width);
    type->SetUINT32(MF_MT_SAMPLE_SIZE, packed ? pixels * 2 : pixels * 3 / 2);
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

HRESULT H264Encoder::offerInputType(DWORD index, ComPtr<IMFMediaType>& type) {
    if (!outputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= std::size(kInputSubtypes)) return MF_E_NO_MORE_TYPES;
    type = inputTypeAt(index);
    return S_OK;
}

// Once set, the output type itself; before, H.264 of any geometry.
HRESULT H264Encoder::offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) {
    if (index > 0) return MF_E_NO_MORE_TYPES;
    if (outputType()) {
        type = copyMediaType(outputType());
        return S_OK;
    }
    type = newMediaType();
    if (!type) return E_OUTOFMEMORY;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    return S_OK;
}

// The layout is written as soon as the subtype is known, even if the geometry is then refused.
// Callers that only want the verdict therefore pass a throwaway variable.
HRESULT H264Encoder::validateInputType(IMFMediaType* type, InputLayout* chosen) const {
    if (readGuid(type, MF_MT_MAJOR_TYPE) != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    GUID subtype = readGuid(type, MF_MT_SUBTYPE);
    if (subtype == MFVideoFormat_NV12) *chosen = InputLayout::NV12;
    else if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) *chosen = InputLayout::I420;
    else if (subtype == MFVideoFormat_YV12) *chosen = InputLayout::YV12;
    else if (subtype == MFVideoFormat_YUY2) *chosen = InputLayout::YUY2;
    else return MF_E_INVALIDMEDIATYPE;
    UINT32 w = 0, h = 0;
    if (FAILED(readPair(type, MF_MT_FRAME_SIZE, w, h)) || w != width || h != height) return MF_E_INVALIDMEDIATYPE;
    UINT32 num = 0, den = 0;
    // Cross-multiplying compares the rates as fractions, without rounding: 60000/2002 equals
    // 30000/1001 because both products are 60060000. The products are 64 bits wide so they cannot
    // overflow. A type that states no rate is accepted.
    if (SUCCEEDED(readPair(type, MF_MT_FRAME_RATE, num, den)) && UINT64(num) * fpsDen != UINT64(fpsNum) * den)
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

// The input follows the output: its geometry comes from there.
HRESULT H264Encoder::checkInputType(IMFMediaType* type) {
    if (!outputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    InputLayout unused{};
    return validateInputType(type, &unused);
}

HRESULT H264Encoder::adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    // Only adopting a type sets the layout, so a mere check of another type leaves the one in use
    // alone.
    if (type) validateInputType(type, &layout);
    return SyncTransform::adoptInputType(type, current);
}

// ---- the x264 encoder ---------------------------------------------------------

UINT32 H264Encoder::targetBitrate() const {
    // The property wins over the output type's average bit rate; 0 means that neither gives one.
    if (settings.meanBitrate) return settings.meanBitrate;
    return readUInt32Or(outputType(), MF_MT_AVG_BITRATE, 0);
}

void H264Encoder::applyRateControl(x264_param_t& param) const {
    // x264 counts in kilobits per second: 5000000 becomes 5000. The floor of 1 keeps a rate below
    // 1000 from turning into 0.
    const int kbps = int(std::max<UINT32>(targetBitrate() / 1000, 1));
    const int maxKbps = settings.maxBitrate ? int(std::max<UINT32>(settings.maxBitrate / 1000, 1)) : kbps;
    const bool haveBitrate = targetBitrate() != 0;
    switch (settings.rateControl) {
    case eAVEncCommonRateControlMode_Quality:
        // Constant quality needs no bit rate, so this returns before the ABR settings at the end.
        param.rc.i_rc_method = X264_RC_CRF;
        param.rc.f_rf_constant = crfForQuality(settings.quality);
        return;
    case eAVEncCommonRateControlMode_CBR:
        // The peak equals the average, and the buffer holds one second at that rate. ABR below
        // supplies the average itself.
        param.rc.i_vbv_max_bitrate = kbps;
        param.rc.i_vbv_buffer_size = kbps;
        break;
    case eAVEncCommonRateControlMode_PeakConstrainedVBR:
        // Without a maximum of its own, maxKbps equals the mean rate and this mode behaves like
        // CBR.
        param.rc.i_vbv_max_bitrate = maxKbps;
        param.rc.i_vbv_buffer_size = maxKbps;
        break;
    default:
        // With no bit rate from either source there is nothing for ABR to aim at, so a fixed
        // quality is used.
        if (!haveBitrate) {
            param.rc.i_rc_method = X264_RC_CRF;
            param.rc.f_rf_constant = 23;
            return;
        }
        break;
    }
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
}

// The stream says what its pictures hold when the input type tells it:
// players otherwise guess the matrix from the picture size.
void H264Encoder::tagColour(x264_param_t& param) const {
    if (!inputType()) return;
    UINT32 matrix = readUInt32Or(inputType(), MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown);
    // Only the matrix is read, and primaries and transfer are set to go with it. Any other matrix
    // leaves x264's defaults in place.
    if (matrix == MFVideoTransferMatrix_BT709) {
        param.vui.i_colorprim = 1;
        param.vui.i_transfer = 1;
        param.vui.i_colmatrix = 1;
    } else if (matrix == MFVideoTransferMatrix_BT601) {
        param.vui.i_colorprim = 6;
        param.vui.i_transfer = 6;
        param.vui.i_colmatrix = 6;
    }
    UINT32 range = readUInt32Or(inputType(), MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_Unknown);
    // An unknown range leaves the flag alone; every known range other than 0 to 255 is marked as
    // limited.
    if (range != MFNominalRange_Unknown) param.vui.b_fullrange = range == MFNominalRange_0_255 ? 1 : 0;
}

// Estimates how many pictures wait inside x264. With 4 frame threads, a lookahead of 10 and 2
// B-frames that is 10 + 3 + 3 = 16; with one thread only the 10 remain.
int heldPictures(const RealTimeThreading& threading, int bFrames) {
    const int syncLookahead = threading.frameThreads > 1 ? bFrames + 1 : 0;
    return std::max(threading.lookahead, bFrames) + (threading.frameThreads - 1) + syncLookahead;
}

// Finds the longest lookahead that leaves room for at least one thread, then the most threads that
// fit with it; lookahead is thus preferred to threads. With a budget of 6 pictures, no B-frames
// and a lookahead of 4, two threads hold 4 + 1 + 1 = 6 and three hold 7, so two are chosen. A rate
// with a zero part counts as 30 fps.
RealTimeThreading realTimeThreading(UINT32 fpsNum, UINT32 fpsDen, int bFrames, int maxThreads) {
    const double rate = fpsNum && fpsDen ? double(fpsNum) / fpsDen : 30.0;
    const int budget = std::max(1, int(rate * kRealTimeHeldSeconds));
    for (int lookahead = kRealTimeLookahead; lookahead >= 0; --lookahead) {
        RealTimeThreading fits{0, lookahead};
        for (int threads = 1; threads <= std::max(1, maxThreads); ++threads)
            if (heldPictures({threads, lookahead}, bFrames) <= budget) fits.frameThreads = threads;
        // Zero threads means that not even one fitted, and a shorter lookahead is tried.
        if (fits.frameThreads) return fits;
    }
    // Reached when the B-frames alone exceed the budget, as 16 would with a budget of 10. The
    // smallest setup is used all the same.
    return {1, 0};
}

namespace {

// x264's own count for X264_THREADS_AUTO: one and a half per core.
int x264AutoThreads() {
    // hardware_concurrency may return 0 when the count is unknown; that is taken as one core,
    // which gives one thread. Eight cores give 12.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(cores * 3 / 2);
}

// A file's encode (nothing waits on each picture) on as many frame threads
// as keep the cores busy: beyond kFileEncodeMaxThreads a 1280x720 encode is
// no faster, and each thread more holds pictures of its own and costs CPU
// in waits.
int fileEncodeThreads() { return std::min(x264AutoThreads(), kFileEncodeMaxThreads); }

}  // namespace

// A live source: frame threads and lookahead sized from the frame rate, so
// that little of what was pushed waits inside x264 (see the header for the
// figures).
void H264Encoder::holdFewPictures(x264_param_t& param) const {
    // The zerolatency tune uses no B-frames, so the setting must not count against the budget in
    // that mode.
    const int bFrames = settings.lowLatency ? 0 : int(settings.bFrames);
    const RealTimeThreading threading = realTimeThreading(fpsNum, fpsDen, bFrames, x264AutoThreads());
    // A thread count set by the caller stays, even if it holds more pictures than the budget
    // allows.
    if (!settings.workerThreads) param.i_threads = threading.frameThreads;
    // The minimum keeps a preset or tune that already looks ahead less from being raised.
    param.rc.i_lookahead = std::min(param.rc.i_lookahead, threading.lookahead);
    // The lookahead's own analysis, split over threads of its own, holds no
    // picture longer; on one thread it paces the frame threads.
    if (param.i_threads > 1) param.i_lookahead_threads = std::max(1, param.i_threads / 2);
}

// The order matters. The preset fills the whole structure and so comes first, the settings then
// override single fields, and the profile comes last because it restricts what the others chose.
HRESULT H264Encoder::fillParameters(x264_param_t& param) const {
    const char* tune = settings.lowLatency ? "zerolatency" : nullptr;
    if (x264_param_default_preset(&param, presetForQualityVsSpeed(settings.qualityVsSpeed), tune) < 0)
        return E_FAIL;
    param.i_log_level = X264_LOG_ERROR;
    // YUY2 falls under I420, the form pictureFor converts it to.
    param.i_csp = layout == InputLayout::NV12 ? X264_CSP_NV12
                  : layout == InputLayout::YV12 ? X264_CSP_YV12
                                                : X264_CSP_I420;
    param.i_width = int(width);
    param.i_height = int(height);
    param.i_fps_num = fpsNum;
    param.i_fps_den = fpsDen;
    // Constant-rate input: rate control and the stream's timing information
    // follow the frame rate; x264 carries the sample times (100 ns) through
    // as they are, reordered, and derives decode times from them.
    param.b_vfr_input = 0;
    param.i_threads = settings.workerThreads ? int(settings.workerThreads) : fileEncodeThreads();
    if (settings.realTime) holdFewPictures(param);
    // In low latency mode the B-frame setting is ignored, since it would undo the tune's zero and
    // bring back the reordering delay.
    if (!settings.lowLatency) param.i_bframe = int(settings.bFrames);
    // A GOP size of 0 keeps x264's own keyframe interval.
    if (settings.gopSize) param.i_keyint_max = int(settings.gopSize);
    param.b_cabac = settings.cabac ? 1 : 0;
    // Parameter sets go in front of each keyframe, so a decoder can start at any of them without
    // the blob in the media type.
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    UINT32 sarNum = 1, sarDen = 1;
    if (SUCCEEDED(readPair(outputType(), MF_MT_PIXEL_ASPECT_RATIO, sarNum, sarDen))) {
        param.vui.i_sar_width = int(sarNum);
        param.vui.i_sar_height = int(sarDen);
    }
    tagColour(param);
    UINT32 interlace = readUInt32Or(outputType(), MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    param.b_interlaced = interlace == MFVideoInterlace_FieldInterleavedUpperFirst ||
                         interlace == MFVideoInterlace_FieldInterleavedLowerFirst;
    param.b_tff = interlace == MFVideoInterlace_FieldInterleavedUpperFirst;
    applyRateControl(param);
    // The output type's profile wins over the property.
    UINT32 profile = readUInt32Or(outputType(), MF_MT_MPEG2_PROFILE, settings.profile);
    // Baseline switches CABAC and B-frames off whatever the settings say. It cannot carry
    // interlaced video, and that combination fails here.
    if (x264_param_apply_profile(&param, x264ProfileName(profile)) < 0) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

HRESULT H264Encoder::openEncoder() {
    x264_param_t param;
    HRESULT hr = fillParameters(param);
    if (FAILED(hr)) return hr;
    encoder.reset(x264_encoder_open(&param));
    if (!encoder) return MF_E_INVALIDMEDIATYPE;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int bytes = x264_encoder_headers(encoder.get(), &nals, &count);
    if (bytes < 0 || count == 0) return E_FAIL;
    // The headers (SPS, PPS, SEI) lie back to back, each behind a start code.
    std::vector<UINT8> parameterSets = h264::parameterSetsOf(nals[0].p_payload, size_t(bytes));
    // Stored on the output type in use, so that whoever writes the stream can read the parameter
    // sets there before the first picture comes out.
    outputType()->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, parameterSets.data(), UINT32(parameterSets.size()));
    return S_OK;
}

void H264Encoder::closeEncoder() {
    encoder.reset();
    // Entries may be left over for pictures that never came out; they must not lend their
    // durations to the next stream.
    durations.clear();
}

// Carries a changed bit rate into the running encoder. With none open there is nothing to do:
// openEncoder reads the settings later.
HRESULT H264Encoder::reconfigureBitrate() {
    if (!encoder) return S_OK;
    x264_param_t param;
    // Starts from the parameters in force, so that only the rate control fields differ.
    x264_encoder_parameters(encoder.get(), &param);
    if (param.rc.i_rc_method != X264_RC_ABR) return S_OK;  // CRF keeps no bit rate to change
    applyRateControl(param);
    return x264_encoder_reconfig(encoder.get(), &param) < 0 ? E_INVALIDARG : S_OK;
}

HRESULT H264Encoder::queueEncoded(const x264_nal_t* nals, int size, const x264_picture_t& picture) {
    // x264 lays the NAL units of one picture out back to back.
    ComPtr<IMFSample> sample = newSampleWithBytes(nals[0].p_payload, DWORD(size));
    if (!sample) return E_OUTOFMEMORY;
    sample->SetSampleTime(picture.i_pts);
    // Pictures come out in decode order, so the duration is looked up by the presentation time
    // x264 hands back, not by arrival. Erasing the entry keeps the map to the pictures still
    // inside the encoder.
    auto duration = durations.find(picture.i_pts);
    if (duration != durations.end()) {
        sample->SetSampleDuration(duration->second);
        durations.erase(duration);
    }
    if (picture.b_keyframe) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    // With B-frames the first decode times can lie below zero. The cast keeps their bits, so a
    // reader has to take the value as signed.
    sample->SetUINT64(MFSampleExtension_DecodeTimestamp, static_cast<UINT64>(picture.i_dts));
    queueOutput(std::move(sample));
    return S_OK;
}

// Passes in one picture, or null to push out a delayed one. S_FALSE means x264 kept the picture
// and returned nothing yet, which is no error: encodeSample and drain both treat it as success.
HRESULT H264Encoder::encode(x264_picture_t* picture) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    x264_picture_init(&encoded);
    int size = x264_encoder_encode(encoder.get(), &nals, &count, picture, &encoded);
    if (size < 0) return E_FAIL;
    if (size == 0) return S_FALSE;
    return queueEncoded(nals, size, encoded);
}

// ---- input --------------------------------------------------------------------

void H264Encoder::pictureFor(const BYTE* data, x264_picture_t& picture) {
    x264_picture_init(&picture);
    const int w = int(width), h = int(height);
    BYTE* base = const_cast<BYTE*>(data);  // x264 only reads the input planes
    if (layout == InputLayout::YUY2) {
        // The buffer is a member, so its memory is reused from picture to picture and outlives
        // this call; the planes set below point into it.
        converted.resize(size_t(w) * h * 3 / 2);
        yuy2ToI420(data, width, height, converted.data());
        base = converted.data();
    }
    picture.img.i_csp = layout == InputLayout::NV12 ? X264_CSP_NV12
                        : layout == InputLayout::YV12 ? X264_CSP_YV12
                                                      : X264_CSP_I420;
    picture.img.plane[0] = base;
    picture.img.i_stride[0] = w;
    if (layout == InputLayout::NV12) {
        picture.img.i_plane = 2;
        // NV12 has one chroma plane of interleaved U and V: half the rows, but each as wide in
        // bytes as a luma row.
        picture.img.plane[1] = base + w * h;
        picture.img.i_stride[1] = w;
        return;
    }
    // I420 and YV12 alike: the planes in memory order, which x264's YV12
    // mode reads as V before U.
    picture.img.i_plane = 3;
    // At 1280x720 the second plane starts at byte 921600 and the third at 1152000.
    picture.img.plane[1] = base + w * h;
    picture.img.plane[2] = base + w * h + (w / 2) * (h / 2);
    picture.img.i_stride[1] = picture.img.i_stride[2] = w / 2;
}

HRESULT H264Encoder::encodeSample(IMFSample* sample, const BYTE* data, DWORD length) {
    // Longer data is accepted and the surplus ignored; shorter data would let x264 read past its
    // end.
    if (length < frameBytes()) return E_INVALIDARG;
    LONGLONG time = 0, duration = 0;
    // A sample without a time follows directly on the one before it.
    if (FAILED(sample->GetSampleTime(&time))) time = nextTime;
    if (FAILED(sample->GetSampleDuration(&duration)) || duration <= 0)
        duration = kHundredNsPerSecond * fpsDen / fpsNum;
    nextTime = time + duration;
    // Recorded before encoding, because x264 may return this very picture from the same call.
    durations[time] = duration;
    x264_picture_t picture;
    pictureFor(data, picture);
    picture.i_pts = time;
    HRESULT hr = encode(&picture);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT H264Encoder::startStreaming() { return encoder ? S_OK : openEncoder(); }

HRESULT H264Encoder::processInput(IMFSample* sample) {
    LockedSampleBytes bytes;
    HRESULT hr = bytes.lock(sample);
    if (FAILED(hr)) return hr;
    // The planes point into the locked bytes unless the picture was converted, so the lock has to
    // last until encodeSample returns.
    return encodeSample(sample, bytes.data, bytes.length);
}

// x264's delayed frames, all of them; the encoder then closes, so the next
// input starts a new stream.
HRESULT H264Encoder::drain() {
    // S_FALSE counts as success and keeps the loop going. A real failure ends it early, but the
    // encoder is closed either way.
    HRESULT hr = S_OK;
    while (encoder && SUCCEEDED(hr) && x264_encoder_delayed_frames(encoder.get()) > 0) hr = encode(nullptr);
    closeEncoder();
    return FAILED(hr) ? hr : S_OK;
}

// ---- ICodecAPI ----------------------------------------------------------------

HRESULT H264Encoder::IsSupported(const GUID* api) {
    if (!api) return E_POINTER;
    return findProperty(api) ? S_OK : S_FALSE;
}

HRESULT H264Encoder::IsModifiable(const GUID* api) {
    if (!api) return E_POINTER;
    const Property* property = findProperty(api);
    if (!property) return S_FALSE;
    // Without an open encoder every known property can be set; with one, only the two bit rates.
    return (!encoder || property->changesWhileOpen) ? S_OK : S_FALSE;
}

HRESULT H264Encoder::GetDefaultValue(const GUID* api, VARIANT* value) {
    if (!api || !value) return E_POINTER;
    const Property* property = findProperty(api);
    if (!property) return E_NOTIMPL;
    static const H264EncoderSettings defaults;
    toVariant(*property, defaults.*(property->field), value);
    return S_OK;
}

HRESULT H264Encoder::GetValue(const GUID* api, VARIANT* value) {
    if (!api || !value) return E_POINTER;
    const Property* property = findProperty(api);
    if (!property) return E_NOTIMPL;
    toVariant(*property, settings.*(property->field), value);
    return S_OK;
}

HRESULT H264Encoder::SetValue(const GUID* api, VARIANT* value) {
    if (!api || !value) return E_POINTER;
    const Property* property = findProperty(api);
    if (!property) return E_NOTIMPL;
    UINT32 number = 0;
    if (FAILED(fromVariant(*value, &number))) return E_INVALIDARG;
    // Done before validation, so any nonzero number is stored as 1.
    if (property->isBool) number = number ? 1 : 0;
    if (!property->valid(number)) return E_INVALIDARG;
    if (encoder && !property->changesWhileOpen) return MF_E_INVALIDREQUEST;
    UINT32 previous = settings.*(property->field);
    settings.*(property->field) = number;
    // Runs for every property but has an effect only with an open encoder, and then only a bit
    // rate gets this far.
    HRESULT hr = reconfigureBitrate();
    // Puts the old value back when x264 refuses the new one, so GetValue does not report a rate
    // that was never applied.
    if (FAILED(hr)) settings.*(property->field) = previous;
    return hr;
}

HRESULT H264Encoder::SetAllDefaults() {
    // Refused as a whole while the encoder is open, since most settings could not take effect.
    if (encoder) return MF_E_INVALIDREQUEST;
    settings = H264EncoderSettings{};
    return S_OK;
}

}  // namespace mfcompat
