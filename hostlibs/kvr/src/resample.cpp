/*
 * Resizes planes with a cubic filter in two passes: a vertical one that blends source rows into
 * one 16-bit row, and a horizontal one that turns this row into destination bytes. mapAxis says
 * where output samples fall in the source, buildAxisFilter turns that into integer weights, and
 * FilterCache keeps recent tables. scaleRows and scalePackedRows then work through a range of
 * rows, carrying nothing from one row to the next, so ranges may run at once if each has its own
 * RowScratch. That scratch must be fitted to the source width beforehand.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>

#include "kernels_x86.h"

namespace kvr {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The vertical pass keeps 6 fractional bits: enough that the two passes
// together lose less than a rounding step, few enough that the cubic's
// overshoot (at most about +-30 %) stays inside int16.
constexpr int kMidBits = 6;
constexpr int kVerticalShift = kWeightBits - kMidBits;
// Removes the weight bits of this pass and the fraction bits left by the first. A flat area of 200
// becomes 200 * 16384 >> 8 = 12800 after the vertical pass, and 12800 * 16384 >> 20 = 200 after
// this one.
constexpr int kHorizontalShift = kWeightBits + kMidBits;
constexpr size_t kMaxCachedFilters = 16;

// The kernel is 1 at 0 and 0 at every other whole distance, so an unscaled, aligned axis copies
// its samples. Halfway between two samples the four weights are -0.075, 0.575, 0.575 and -0.075;
// the negative ones are what can push results outside 0..255.
double cubic(double x) {
    constexpr double a = -0.6;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

// The weights of one output sample over the source samples [first, first + size()).
struct Footprint {
    int first = 0;
    std::vector<int> weights;
};

// Taps that fall outside the source take the nearest edge sample, so edges
// neither darken nor ring against an imagined black border.
std::vector<double> edgeClampedWeights(const AxisMapping& m, double centre, int& first) {
    // Shrinking stretches the kernel by the step, so that every source sample contributes;
    // enlarging keeps the plain radius of 2.
    const double widen = std::max(1.0, m.step);
    const double radius = 2.0 * widen;
    // The range leaves out samples exactly at the radius, where the kernel is zero. For centre 0.5
    // and step 1 it is -1..2; tap -1 is folded onto sample 0, whose weight becomes -0.075 + 0.575
    // = 0.5.
    const int lo = static_cast<int>(std::floor(centre - radius)) + 1;
    const int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
    const int last = m.sourceLength - 1;
    first = std::clamp(lo, 0, last);
    std::vector<double> weights(std::clamp(hi, 0, last) - first + 1, 0.0);
    for (int j = lo; j <= hi; ++j) weights[std::clamp(j, 0, last) - first] += cubic((j - centre) / widen);
    return weights;
}

// Rounds to integers summing to exactly one, so flat areas come out flat.
std::vector<int> quantise(const std::vector<double>& weights) {
    double sum = 0.0;
    for (double w : weights) sum += w;
    std::vector<int> out(weights.size(), 0);
    if (!(sum > 1e-9)) {  // cannot happen for this kernel; stay defined anyway
        out[out.size() / 2] = kWeightOne;
        return out;
    }
    int total = 0;
    size_t peak = 0;
    for (size_t k = 0; k < weights.size(); ++k) {
        out[k] = static_cast<int>(std::lround(weights[k] / sum * kWeightOne));
        total += out[k];
        if (out[k] > out[peak]) peak = k;
    }
    // The largest weight absorbs the rounding error, where it matters least. Three equal weights
    // round to 5461 each, 16383 in total, so the first one becomes 5462.
    out[peak] += kWeightOne - total;
    return out;
}

// Zero weights at both ends are trimmed because the longest footprint sets the tap count of the
// whole table. An unscaled axis gives 0, 16384, 0 around each sample, which shrinks to a single
// tap; trimming at the front has to move first along.
Footprint footprintOf(const AxisMapping& m, int output) {
    Footprint f;
    f.weights = quantise(edgeClampedWeights(m, m.first + m.step * output, f.first));
    while (f.weights.size() > 1 && f.weights.back() == 0) f.weights.pop_back();
    while (f.weights.size() > 1 && f.weights.front() == 0) {
        f.weights.erase(f.weights.begin());
        ++f.first;
    }
    return f;
}

// ---- vertical pass: source rows -> one 16-bit row -------------------------

template <int N>
void verticalFixed(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int width, int16_t* out) {
    const uint8_t* rows[N];
    int coeff[N];
    for (int k = 0; k < N; ++k) {
        rows[k] = top + k * stride;
        coeff[k] = w[k];
    }
    for (int x = 0; x < width; ++x) {
        // Starting at half of the final divisor makes the shift round to nearest instead of down.
        int sum = 1 << (kVerticalShift - 1);
        for (int k = 0; k < N; ++k) sum += coeff[k] * rows[k][x];
        out[x] = static_cast<int16_t>(sum >> kVerticalShift);
    }
}

// Long filters (strong shrinking) go four rows at a time through an int32 row.
void verticalLong(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int taps, int width, int16_t* out,
                  int32_t* acc) {
    // The rounding half goes in once, before any taps, so the result equals that of verticalFixed
    // however the taps are grouped. acc needs room for width entries.
    std::fill(acc, acc + width, 1 << (kVerticalShift - 1));
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        const uint8_t* r0 = top + k * stride;
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        const uint8_t* r3 = r2 + stride;
        const int c0 = w[k], c1 = w[k + 1], c2 = w[k + 2], c3 = w[k + 3];
        for (int x = 0; x < width; ++x) acc[x] += c0 * r0[x] + c1 * r1[x] + c2 * r2[x] + c3 * r3[x];
    }
    // Handles the up to three taps left over: with 10 taps, two groups of four and then two single
    // rows.
    for (; k < taps; ++k) {
        const uint8_t* r = top + k * stride;
        const int c = w[k];
        for (int x = 0; x < width; ++x) acc[x] += c * r[x];
    }
    for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(acc[x] >> kVerticalShift);
}

bool simdKernels() {
#if defined(KVR_X86_KERNELS)
    return x86::haveSse2();
#else
    return false;
#endif
}

// Relies on vertical tables being built without padding, so that all rows from the start on, taps
// in number, lie inside the source. acc is used only by verticalLong.
void verticalRow(const ConstPlane& src, const AxisFilter& f, int row, int16_t* out, int32_t* acc) {
    const uint8_t* top = src.data + f.starts[row] * src.stride;
    const int16_t* w = f.weights.data() + size_t(row) * f.taps;
#if defined(KVR_X86_KERNELS)
    if (simdKernels()) return x86::vertical(top, src.stride, w, f.taps, src.width, kVerticalShift, out);
#endif
    switch (f.taps) {
    case 1: return verticalFixed<1>(top, src.stride, w, src.width, out);
    case 2: return verticalFixed<2>(top, src.stride, w, src.width, out);
    case 3: return verticalFixed<3>(top, src.stride, w, src.width, out);
    case 4: return verticalFixed<4>(top, src.stride, w, src.width, out);
    case 5: return verticalFixed<5>(top, src.stride, w, src.width, out);
    case 6: return verticalFixed<6>(top, src.stride, w, src.width, out);
    case 7: return verticalFixed<7>(top, src.stride, w, src.width, out);
    case 8: return verticalFixed<8>(top, src.stride, w, src.width, out);
    default: return verticalLong(top, src.stride, w, f.taps, src.width, out, acc);
    }
}

// ---- horizontal pass: one 16-bit row -> destination row -------------------

uint8_t toByte(int sum) {
    // The clamp is needed because the cubic overshoots at sharp edges: -3 becomes 0 and 260
    // becomes 255, where a bare cast would wrap.
    return static_cast<uint8_t>(std::clamp(sum >> kHorizontalShift, 0, 255));
}

template <int N>
void horizontalFixed(const int16_t* in, const AxisFilter& f, int width, uint8_t* out) {
    const int32_t* starts = f.starts.data();
    const int16_t* w = f.weights.data();
    // Weights are stored output sample by output sample, so w moves on by one full set of taps
    // each time.
    for (int x = 0; x < width; ++x, w += N) {
        const int16_t* p = in + starts[x];
        int sum = 1 << (kHorizontalShift - 1);
        for (int k = 0; k < N; ++k) sum += w[k] * p[k];
        out[x] = toByte(sum);
    }
}

void horizontalLong(const int16_t* in, const AxisFilter& f, int width, uint8_t* out) {
    const int16_t* w = f.weights.data();
    for (int x = 0; x < width; ++x, w += f.taps) {
        const int16_t* p = in + f.starts[x];
        int sum = 1 << (kHorizontalShift - 1);
        for (int k = 0; k < f.taps; ++k) sum += w[k] * p[k];
        out[x] = toByte(sum);
    }
}

// Tap counts without a case of their own, odd ones included, take the general loop, which does the
// same arithmetic.
void horizontalRow(const int16_t* in, const AxisFilter& f, int width, uint8_t* out) {
#if defined(KVR_X86_KERNELS)
    if (f.taps % 8 == 0 && simdKernels())
        return x86::horizontal(in, f.starts.data(), f.weights.data(), f.taps, width, kHorizontalShift, out);
#endif
    switch (f.taps) {
    case 2: return horizontalFixed<2>(in, f, width, out);
    case 4: return horizontalFixed<4>(in, f, width, out);
    case 6: return horizontalFixed<6>(in, f, width, out);
    case 8: return horizontalFixed<8>(in, f, width, out);
    default: return horizontalLong(in, f, width, out);
    }
}

}  // namespace

// Positions are matched at sample centres, hence the 0.5 added before scaling and taken off after
// it; site and factor then convert from luma positions to samples of the plane. Halving a luma
// axis (ratio 2) gives first = 0.5 * 2 - 0.5 = 0.5 and step 2, so output 0 falls between source
// samples 0 and 1.
AxisMapping mapAxis(int sourceLength, int outputLength, double lumaRatio, SampleGrid source, SampleGrid output) {
    AxisMapping m;
    m.sourceLength = sourceLength;
    m.outputLength = outputLength;
    m.step = output.factor * lumaRatio / source.factor;
    m.first = ((output.site + 0.5) * lumaRatio - 0.5 - source.site) / source.factor;
    return m;
}

// Takes two rounds, because the width of the table is known only once the longest footprint has
// been found. Footprints shorter than that are filled up with zero weights.
AxisFilter buildAxisFilter(const AxisMapping& mapping, int tapMultiple) {
    std::vector<Footprint> footprints(mapping.outputLength);
    int taps = 1;
    for (int i = 0; i < mapping.outputLength; ++i) {
        footprints[i] = footprintOf(mapping, i);
        taps = std::max(taps, static_cast<int>(footprints[i].weights.size()));
    }
    taps = (taps + tapMultiple - 1) / tapMultiple * tapMultiple;
    // With 8 taps and 100 source samples a window starts at 92 at the latest. With only 5 samples
    // it starts at 0, and taps 5 to 7 read past the end with zero weight, which is why rows carry
    // slack.
    const int unpadded = std::min(taps, mapping.sourceLength);

    AxisFilter f;
    f.taps = taps;
    f.starts.resize(mapping.outputLength);
    f.weights.assign(size_t(mapping.outputLength) * taps, 0);
    for (int i = 0; i < mapping.outputLength; ++i) {
        const Footprint& fp = footprints[i];
        // Slide the window left near the end so it stays inside the source
        // (padding aside); the footprint keeps its place inside the window.
        const int start = std::max(0, std::min(fp.first, mapping.sourceLength - unpadded));
        f.starts[i] = start;
        for (size_t k = 0; k < fp.weights.size(); ++k)
            f.weights[size_t(i) * taps + (fp.first - start) + k] = static_cast<int16_t>(fp.weights[k]);
    }
    return f;
}

// The filter lives on the heap, so the returned reference survives reordering of the entries, but
// not eviction: it ends once sixteen other new filters have been added without this one being
// asked for again.
const AxisFilter& FilterCache::get(const AxisMapping& mapping, int tapMultiple) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->mapping == mapping && it->tapMultiple == tapMultiple) {
            std::rotate(entries.begin(), it, it + 1);  // most recent first
            return *entries.front().filter;
        }
    }
    // Built before anything is evicted, so a failed build leaves the cache as it was.
    auto filter = std::make_shared<const AxisFilter>(buildAxisFilter(mapping, tapMultiple));
    if (entries.size() >= kMaxCachedFilters) entries.pop_back();
    entries.insert(entries.begin(), Entry{mapping, tapMultiple, std::move(filter)});
    return *entries.front().filter;
}

const AxisFilter& horizontalFilter(FilterCache& cache, const AxisMapping& mapping) {
    // The SIMD pass takes taps eight at a time.
    return cache.get(mapping, simdKernels() ? 8 : 1);
}

// No padding here: extra taps would read whole rows beyond the source, and unlike the scratch row,
// a caller's plane has no slack.
const AxisFilter& verticalFilter(FilterCache& cache, const AxisMapping& mapping) {
    return cache.get(mapping, 1);
}

// Buffers only grow, so one scratch can serve jobs of different widths in turn.
void RowScratch::fit(int sourceWidth) {
    const size_t needed = size_t(sourceWidth) + kRowSlack;
    if (row.size() < needed) row.resize(needed);
    if (sums.size() < size_t(sourceWidth)) sums.resize(sourceWidth);
}

// The vertical pass works on every byte of the packed row, while the horizontal pass reads one
// extracted channel, which is why channel needs slack of its own.
void RowScratch::fitPacked(int sourcePixels) {
    fit(sourcePixels * kPackedBytes);
    const size_t needed = size_t(sourcePixels) + kRowSlack;
    if (channel.size() < needed) channel.resize(needed);
}

void scalePackedRows(const PackedScale& job, int firstRow, int endRow, RowScratch& scratch) {
    const int pixels = job.source.width;
    // The vertical pass takes the packed row as one row of samples.
    const ConstPlane packed{job.source.data, job.source.stride, pixels * kPackedBytes, job.source.height};
    int16_t* row = scratch.row.data();
    int16_t* channel = scratch.channel.data();
    // Once per call is enough, since the loop below writes only the first pixels entries of
    // channel.
    std::fill(channel + pixels, channel + pixels + kRowSlack, int16_t{0});
    for (int y = firstRow; y < endRow; ++y) {
        verticalRow(packed, *job.vertical, y, row, scratch.sums.data());
        for (int c = 0; c < 3; ++c) {
            // Picks one channel out of the interleaved row; the fourth byte of each pixel has been
            // filtered along with the rest but is not written anywhere.
            for (int x = 0; x < pixels; ++x) channel[x] = row[kPackedBytes * x + c];
            const Plane& out = job.destinations[c];
            horizontalRow(channel, *job.horizontal, out.width, out.data + y * out.stride);
        }
    }
}

void scaleRows(const PlaneScale& job, int firstRow, int endRow, RowScratch& scratch) {
    int16_t* row = scratch.row.data();
    int32_t* acc = scratch.sums.data();
    // Padded horizontal taps read past the row with zero weight; keep those
    // samples defined.
    std::fill(row + job.source.width, row + job.source.width + kRowSlack, int16_t{0});
    for (int y = firstRow; y < endRow; ++y) {
        verticalRow(job.source, *job.vertical, y, row, acc);
        horizontalRow(row, *job.horizontal, job.destination.width, job.destination.data + y * job.destination.stride);
    }
}

}  // namespace kvr
