/*
 * Carries out scaling and rotation requests on caller-supplied frames, spreading the rows over
 * worker threads. process checks both frame records and hands over to scale or rotate; scale picks
 * one of four paths from the two pixel formats. A path describes its planes as jobs, bandsFor cuts
 * the jobs into runs of rows, and workers.run passes each run to a scaling, conversion or rotation
 * routine. Filters, temporary planes and scratch rows are prepared on the calling thread before
 * the workers start, so the scaling bands only use them. initialize has to succeed before process
 * does any work.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "colour.h"
#include "rotate.h"

namespace kvr {
namespace {

// Threads pay off only past about this much work (in sample-taps-ish units:
// source samples the vertical pass reads plus destination samples written).
constexpr double kWorkPerThread = 300000.0;
constexpr int kBandsPerThread = 3;
// Caps only the count taken from the hardware; a caller who names a thread count may go up to
// kMaxThreads.
constexpr int kDefaultMaxThreads = 8;
constexpr int kMaxThreads = 64;

// 4:2:0 chroma samples are taken as centred in their 2x2 luma blocks, the
// siting FFmpeg's scaler assumes for untagged pictures, so that pictures
// scaled here line up with pictures scaled there. (Left-sited chroma, as
// MPEG-2 and H.264 define it, sits a quarter chroma sample away; on a scale
// step that changes the picture little.)
constexpr SampleGrid kLumaGrid{1, 0.0};
// Chroma sample i lies at luma position 2 * i + 0.5, so sample 3 sits midway between luma samples
// 6 and 7.
constexpr SampleGrid kChromaGridX{2, 0.5};
constexpr SampleGrid kChromaGridY{2, 0.5};

SampleGrid gridX(int32_t format, int plane) {
    return format == KVR_FORMAT_I420 && plane > 0 ? kChromaGridX : kLumaGrid;
}

SampleGrid gridY(int32_t format, int plane) {
    return format == KVR_FORMAT_I420 && plane > 0 ? kChromaGridY : kLumaGrid;
}

// Maps any int to 0..3, negative ones too: -1 % 4 is -1 in C++, which becomes 3, while 5 becomes
// 1. Adding 4 only after the first remainder keeps the sum from overflowing.
int quarterTurns(int32_t value) {
    return ((value % 4) + 4) % 4;
}

}  // namespace

// The returned view has no padding between rows and points into bytes, so it holds only until the
// next call on the same buffer, which may move the storage. Samples left from earlier use are not
// cleared.
Plane Engine::Buffer::plane(Size size) {
    bytes.resize(size_t(size.width) * size.height);
    return {bytes.data(), size.width, size.width, size.height};
}

int32_t Engine::getVersion() {
    return KVR_VERSION;
}

// A missing config counts as a thread count of 0, which selects the hardware count up to the
// default cap. A negative count is refused before anything changes, so an engine that was already
// initialized keeps its earlier threads.
int32_t Engine::initialize(const kvrVppConfig* config, int32_t /*flags*/) {
    const int32_t asked = config ? config->threadCount : 0;
    if (asked < 0) return KVR_E_INVALIDARG;
    const int threads = asked > 0 ? std::min<int>(asked, kMaxThreads)
                                  : std::min(Workers::hardwareThreads(), kDefaultMaxThreads);
    workers.setThreads(threads);
    initialized = true;
    return KVR_OK;
}

int32_t Engine::getParameter(int32_t id, int32_t* value) {
    if (!value || id != KVR_PARAM_ROTATION) return KVR_E_INVALIDARG;
    *value = rotation;
    return KVR_OK;
}

// The value is stored unreduced, whatever it is; rotate brings it into 0..3 when it runs. Setting
// it needs no initialize and does not affect scaling.
int32_t Engine::setParameter(int32_t id, const int32_t* value) {
    if (!value || id != KVR_PARAM_ROTATION) return KVR_E_INVALIDARG;
    rotation = *value;
    return KVR_OK;
}

int32_t Engine::reset() {
    return KVR_E_UNSUPPORTED;
}

int32_t Engine::process(int32_t operation, const VppFrame* source, VppFrame* destination) {
    if (!initialized) return KVR_E_NOT_INITIALIZED;
    // Later code relies on this test: sizes are at least 1 and each stride covers a row. The crop
    // is left to scale, because rotate does not use it.
    if (checkFrame(source) != KVR_OK || checkFrame(destination) != KVR_OK) return KVR_E_INVALIDARG;
    try {
        switch (operation) {
        case KVR_OP_SCALE: return scale(*source, *destination);
        case KVR_OP_ROTATE: return rotate(*source, *destination);
        default: return KVR_E_UNSUPPORTED;
        }
    } catch (...) {
        // Only allocations of tables and scratch rows can throw here.
        return KVR_E_OUTOFMEMORY;
    }
}

// The destination crop is ignored: the source crop fills the whole destination picture. Packed
// frames are settled first, so after that both frames are I420 or planar BGR, and when they differ
// the source format alone tells which conversion is needed.
int32_t Engine::scale(const VppFrame& source, const VppFrame& destination) {
    if (checkCrop(source) != KVR_OK) return KVR_E_INVALIDARG;
    if (destination.format == KVR_FORMAT_BGRX_PACKED) return KVR_E_UNSUPPORTED;
    if (source.format == KVR_FORMAT_BGRX_PACKED) {
        if (destination.format != KVR_FORMAT_BGR_PLANAR) return KVR_E_UNSUPPORTED;
        scalePackedToBgr(source, destination);
    } else if (source.format == destination.format) scaleSameFormat(source, destination);
    else if (source.format == KVR_FORMAT_BGR_PLANAR) scaleBgrToI420(source, destination);
    else scaleI420ToBgr(source, destination);
    return KVR_OK;
}

// The job keeps pointers to cached filters, so it must be used before later lookups push them out.
// One batch asks for at most six filters, two for each of three planes, and the cache keeps the
// sixteen most recent, so a batch cannot evict its own.
PlaneScale Engine::planeScale(ConstPlane source, Plane destination, double ratioX, double ratioY,
                              SampleGrid sourceX, SampleGrid sourceY, SampleGrid outputX, SampleGrid outputY) {
    PlaneScale job;
    job.source = source;
    job.destination = destination;
    job.horizontal = &horizontalFilter(filters, mapAxis(source.width, destination.width, ratioX, sourceX, outputX));
    job.vertical = &verticalFilter(filters, mapAxis(source.height, destination.height, ratioY, sourceY, outputY));
    return job;
}

void Engine::scaleSameFormat(const VppFrame& source, const VppFrame& destination) {
    // The ratios come from the luma crop even for chroma, whose halved sizes are rounded. A crop
    // 101 wide going to 50 has chroma widths 50 and 25, a ratio of 2, but chroma must move at 101
    // / 50 = 2.02 to stay lined up with luma.
    const double ratioX = double(source.cropWidth) / destination.width;
    const double ratioY = double(source.cropHeight) / destination.height;
    const int32_t format = source.format;
    std::vector<PlaneScale> jobs;
    for (int p = 0; p < kPlaneCount; ++p) {
        jobs.push_back(planeScale(sourcePlane(source, p, planeCrop(source, p)), destinationPlane(destination, p),
                                  ratioX, ratioY, gridX(format, p), gridY(format, p), gridX(format, p),
                                  gridY(format, p)));
    }
    runScales(jobs);
}

// The packed rows are filtered vertically once, all channels together;
// each channel's horizontal pass then writes its own plane. Filters and
// rounding are those of the planar scale, so the planes come out the same.
void Engine::scalePackedToBgr(const VppFrame& source, const VppFrame& destination) {
    PackedScale job;
    job.source = sourcePlane(source, 0, cropOf(source));
    for (int p = 0; p < kPlaneCount; ++p) job.destinations[p] = destinationPlane(destination, p);
    // The three planar BGR destinations have equal sizes, so plane 0 stands for all of them and
    // one pair of filters serves every channel.
    const Plane& out = job.destinations[0];
    const double ratioX = double(source.cropWidth) / out.width;
    const double ratioY = double(source.cropHeight) / out.height;
    job.horizontal = &horizontalFilter(filters, mapAxis(job.source.width, out.width, ratioX, kLumaGrid, kLumaGrid));
    job.vertical = &verticalFilter(filters, mapAxis(job.source.height, out.height, ratioY, kLumaGrid, kLumaGrid));
    const double work = double(job.source.width) * kPackedBytes * job.vertical->taps +
                        double(out.width) * kPlaneCount * job.horizontal->taps;
    int threads = 1;
    const std::vector<Band> bands = bandsFor({out.height}, {work}, threads);
    // The workers index scratch by slot, so its length and row capacities must be settled before
    // run starts; growing it during the run would move rows in use.
    if (scratch.size() < size_t(threads)) scratch.resize(threads);
    for (int t = 0; t < threads; ++t) scratch[t].fitPacked(job.source.width);
    workers.run(static_cast<int>(bands.size()), threads, [&](int item, int slot) {
        scalePackedRows(job, bands[item].firstRow, bands[item].endRow, scratch[slot]);
    });
}

// B, G, R are resampled to the destination size, converted per pixel, and
// the full-resolution chroma is then filtered down onto the 4:2:0 grid.
void Engine::scaleBgrToI420(const VppFrame& source, const VppFrame& destination) {
    const Size size = pictureOf(destination);
    const double ratioX = double(source.cropWidth) / size.width;
    const double ratioY = double(source.cropHeight) / size.height;
    const Plane bgr[3] = {temp[0].plane(size), temp[1].plane(size), temp[2].plane(size)};
    // Y is finished at full resolution and goes straight into the destination, while Cb and Cr
    // wait in temporary planes for the second filter step.
    const Plane yuv[3] = {destinationPlane(destination, 0), temp[3].plane(size), temp[4].plane(size)};

    std::vector<PlaneScale> jobs;
    for (int p = 0; p < kPlaneCount; ++p)
        jobs.push_back(planeScale(sourcePlane(source, p, cropOf(source)), bgr[p], ratioX, ratioY, kLumaGrid,
                                  kLumaGrid, kLumaGrid, kLumaGrid));
    runScales(jobs);
    runConversion(bgr, yuv, true);

    jobs.clear();
    for (int p = 1; p < kPlaneCount; ++p) {
        const ConstPlane full{yuv[p].data, yuv[p].stride, size.width, size.height};
        // The ratio is 1.0, yet the grid factor still halves the chroma: mapAxis gives step 2 and
        // first position 0.5, so output 0 is centred between full-resolution samples 0 and 1, and
        // output 1 between 2 and 3.
        jobs.push_back(planeScale(full, destinationPlane(destination, p), 1.0, 1.0, kLumaGrid, kLumaGrid,
                                  kChromaGridX, kChromaGridY));
    }
    runScales(jobs);
}

// Y and both chroma planes are resampled straight to the destination size
// (the chroma from its 4:2:0 grid), then converted per pixel.
void Engine::scaleI420ToBgr(const VppFrame& source, const VppFrame& destination) {
    const Size size = pictureOf(destination);
    const double ratioX = double(source.cropWidth) / size.width;
    const double ratioY = double(source.cropHeight) / size.height;
    const Plane yuv[3] = {temp[0].plane(size), temp[1].plane(size), temp[2].plane(size)};
    const Plane bgr[3] = {destinationPlane(destination, 0), destinationPlane(destination, 1),
                          destinationPlane(destination, 2)};

    std::vector<PlaneScale> jobs;
    // Even with equal picture sizes the chroma is interpolated up here: its step is then 0.5 and
    // its first position -0.25, in chroma samples.
    for (int p = 0; p < kPlaneCount; ++p)
        jobs.push_back(planeScale(sourcePlane(source, p, planeCrop(source, p)), yuv[p], ratioX, ratioY,
                                  gridX(source.format, p), gridY(source.format, p), kLumaGrid, kLumaGrid));
    runScales(jobs);
    runConversion(yuv, bgr, false);
}

// Bands get about equal work, not equal row counts, so the cheaper rows of a narrow chroma plane
// come in longer bands than luma rows. A band never spans two jobs, and together the bands cover
// each row once.
std::vector<Engine::Band> Engine::bandsFor(const std::vector<int>& rows, const std::vector<double>& workPerRow,
                                           int& threads) const {
    double total = 0.0;
    for (size_t j = 0; j < rows.size(); ++j) total += rows[j] * workPerRow[j];
    // One job of 200 rows at 3000 each totals 600000: two threads if the workers allow it, 100000
    // per band and a step of ceil(33.3) = 34 rows, hence five bands of 34 and a last one of 30.
    // Any smaller total stays on one thread, with one band per job.
    threads = std::clamp(static_cast<int>(total / kWorkPerThread), 1, workers.threads());
    const double bandWork = total / (threads * kBandsPerThread);

    std::vector<Band> bands;
    for (size_t j = 0; j < rows.size(); ++j) {
        const int step = threads == 1 ? rows[j]
                                      : std::max(1, static_cast<int>(std::ceil(bandWork / workPerRow[j])));
        for (int y = 0; y < rows[j]; y += step)
            bands.push_back({static_cast<int>(j), y, std::min(rows[j], y + step)});
    }
    return bands;
}

void Engine::runScales(const std::vector<PlaneScale>& jobs) {
    std::vector<int> rows;
    std::vector<double> work;
    // A slot may receive bands of different jobs, so its scratch has to fit the widest source
    // among them.
    int widest = 0;
    for (const PlaneScale& job : jobs) {
        rows.push_back(job.destination.height);
        work.push_back(double(job.source.width) * job.vertical->taps + double(job.destination.width) *
                                                                           job.horizontal->taps);
        widest = std::max(widest, job.source.width);
    }
    int threads = 1;
    const std::vector<Band> bands = bandsFor(rows, work, threads);
    if (scratch.size() < size_t(threads)) scratch.resize(threads);
    for (int t = 0; t < threads; ++t) scratch[t].fit(widest);
    workers.run(static_cast<int>(bands.size()), threads, [&](int item, int slot) {
        const Band& band = bands[item];
        scaleRows(jobs[band.job], band.firstRow, band.endRow, scratch[slot]);
    });
}

// The size comes from in[0], so the other five planes must be at least that large. Each output row
// depends only on the same row of the inputs, so the bands need no scratch and can run in any
// order.
void Engine::runConversion(const Plane (&in)[3], const Plane (&out)[3], bool toYuv) {
    const Size size{in[0].width, in[0].height};
    int threads = 1;
    const std::vector<Band> bands = bandsFor({size.height}, {double(size.width) * 8}, threads);
    workers.run(static_cast<int>(bands.size()), threads, [&](int item, int) {
        for (int y = bands[item].firstRow; y < bands[item].endRow; ++y) {
            const ptrdiff_t i0 = y * in[0].stride, i1 = y * in[1].stride, i2 = y * in[2].stride;
            const ptrdiff_t o0 = y * out[0].stride, o1 = y * out[1].stride, o2 = y * out[2].stride;
            if (toYuv)
                bgrToYuvRow(in[0].data + i0, in[1].data + i1, in[2].data + i2, size.width, out[0].data + o0,
                            out[1].data + o1, out[2].data + o2);
            else
                yuvToBgrRow(in[0].data + i0, in[1].data + i1, in[2].data + i2, size.width, out[0].data + o0,
                            out[1].data + o1, out[2].data + o2);
        }
    });
}

// Turns the whole source picture and does not consult its crop.
int32_t Engine::rotate(const VppFrame& source, const VppFrame& destination) {
    if (source.format != destination.format || source.format == KVR_FORMAT_BGRX_PACKED) return KVR_E_UNSUPPORTED;
    const int turns = quarterTurns(rotation);
    const Size turned = turnedSize(pictureOf(source), turns);
    if (destination.width < turned.width || destination.height < turned.height) return KVR_E_INVALIDARG;

    ConstPlane from[kPlaneCount];
    Plane to[kPlaneCount];
    std::vector<int> rows;
    std::vector<double> work;
    for (int p = 0; p < kPlaneCount; ++p) {
        const Size size = planeSize(source.format, p, pictureOf(source));
        from[p] = sourcePlane(source, p, {0, 0, size.width, size.height});
        const Size out = turnedSize(size, turns);
        // The target takes the turned size, not the destination's own, so in a larger destination
        // the picture is placed at the top left corner.
        to[p] = {destination.planes[p], destination.strides[p], out.width, out.height};
        rows.push_back(out.height);
        // One sample read and one written per output sample, in the units of kWorkPerThread.
        work.push_back(out.width * 2.0);
    }
    int threads = 1;
    const std::vector<Band> bands = bandsFor(rows, work, threads);
    workers.run(static_cast<int>(bands.size()), threads, [&](int item, int) {
        const Band& band = bands[item];
        rotateRows(from[band.job], to[band.job], turns, band.firstRow, band.endRow);
    });
    return KVR_OK;
}

}  // namespace kvr

KVR_API int32_t KVR_CALL CreateVppInterface(kvrIVpp** engine, int32_t /*flags*/) {
    // On success the caller owns the engine and has to give it back through DestroyVppInterface;
    // when the allocation fails, *engine is set to null.
    if (!engine) return KVR_E_INVALIDARG;
    *engine = new (std::nothrow) kvr::Engine();
    return *engine ? KVR_OK : KVR_E_OUTOFMEMORY;
}

KVR_API void KVR_CALL DestroyVppInterface(kvrIVpp* engine) {
    // The cast makes delete run Engine's own destructor, which frees its workers, filters and
    // buffers, so only pointers from CreateVppInterface belong here. A null pointer does nothing.
    delete static_cast<kvr::Engine*>(engine);
}
