/*
 * Runs the two resampling passes in SIMD blocks, with scalar loops for the samples left over. The
 * vertical pass mixes several byte rows into one int16 row; the horizontal pass turns such a row
 * into bytes. vertical and horizontal are the entry points: both need SSE2 and hand over to an
 * AVX2 version when the processor has it. Sums are seeded with half the divisor and shifted once
 * at the end, so blocks and leftovers round alike.
 */
#include "kernels_x86.h"

#if defined(KVR_X86_KERNELS)

#include <algorithm>
#include <cstring>
#include <immintrin.h>

// 32-bit builds target processors that may predate SSE2, so these functions
// alone are compiled for it and are only called after haveSse2().
#define KVR_SSE2 __attribute__((target("sse2")))
// Processors with AVX2 take twice the samples per instruction.
#define KVR_AVX2 __attribute__((target("avx2")))

namespace kvr::x86 {
namespace {

// Sixteen output samples from one pair of rows: (a[x], b[x]) pairs times
// (wa, wb) added into four int32 lanes groups.
KVR_SSE2 inline void accumulatePair(const uint8_t* a, const uint8_t* b, __m128i coeff, __m128i (&sum)[4]) {
    // Interleaving puts a[x] beside b[x], and unpacking with zero widens both to 16 bits unsigned.
    // madd then yields wa * a[x] + wb * b[x] as one int32 per sample: 100 and 50 with weights
    // 12000 and 4384 add 1200000 + 219200 = 1419200. sum[0] to sum[3] hold samples 0-3, 4-7, 8-11
    // and 12-15. All 16 bytes of both rows are read, so the caller must have that many left.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i lo = _mm_unpacklo_epi8(ra, rb);
    const __m128i hi = _mm_unpackhi_epi8(ra, rb);
    sum[0] = _mm_add_epi32(sum[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), coeff));
    sum[1] = _mm_add_epi32(sum[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), coeff));
    sum[2] = _mm_add_epi32(sum[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), coeff));
    sum[3] = _mm_add_epi32(sum[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), coeff));
}

// Puts a in the low half of each 32-bit lane and b in the high half, matching the interleaved
// samples. The casts through uint16_t stop a negative a from sign-extending over b: a = -1, b = 2
// gives 0x0002FFFF.
KVR_SSE2 inline __m128i pairWeights(int16_t a, int16_t b) {
    return _mm_set1_epi32(static_cast<int32_t>(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

// Scalar form of the vertical sum for samples [from, width). The seed rounds to nearest and needs
// shift to be at least 1: with shift 8, a weighted sum of 384 (1.5) gives 512 >> 8 = 2, while 383
// gives 511 >> 8 = 1.
void verticalTail(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int taps, int from, int width,
                  int shift, int16_t* out) {
    for (int x = from; x < width; ++x) {
        int sum = 1 << (shift - 1);
        for (int k = 0; k < taps; ++k) sum += w[k] * top[k * stride + x];
        out[x] = static_cast<int16_t>(sum >> shift);
    }
}

// Sums of four int32 vectors, one per output: [sum(a), sum(b), sum(c), sum(d)].
KVR_SSE2 inline __m128i sumsOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
    // SSE2 has no horizontal add, so the vectors are transposed instead: ab becomes [a0 + a2, b0 +
    // b2, a1 + a3, b1 + b3], cd likewise, and adding their joined low and high halves completes
    // the four totals.
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

KVR_SSE2 inline __m128i dot(const int16_t* in, const int16_t* w, int taps) {
    // The first eight taps are read without a test, so taps must be a multiple of 8 and not zero.
    // The result is four partial sums that the caller still has to add together.
    __m128i sum = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    for (int k = 8; k < taps; k += 8)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
    return sum;
}

KVR_SSE2 inline __m128i fourOutputs(const int16_t* in, const int32_t* starts, const int16_t* w, int taps,
                                    __m128i round, int shift) {
    // Each output has its own start in the input row, and its weights follow those of the output
    // before, hence the steps of taps. Rounding waits until the partial sums are joined, so it
    // happens once per output.
    const __m128i sums = sumsOfFour(dot(in + starts[0], w, taps), dot(in + starts[1], w + taps, taps),
                                    dot(in + starts[2], w + 2 * taps, taps), dot(in + starts[3], w + 3 * taps, taps));
    return _mm_sra_epi32(_mm_add_epi32(sums, round), _mm_cvtsi32_si128(shift));
}

KVR_AVX2 inline __m256i pairWeights256(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int32_t>(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

// As accumulatePair, for 32 samples. Unpacking works within 128-bit lanes,
// so sum[0..3] hold samples {0-3,16-19}, {4-7,20-23}, {8-11,24-27}, {12-15,28-31}.
KVR_AVX2 inline void accumulatePair256(const uint8_t* a, const uint8_t* b, __m256i coeff, __m256i (&sum)[4]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i lo = _mm256_unpacklo_epi8(ra, rb);
    const __m256i hi = _mm256_unpackhi_epi8(ra, rb);
    sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), coeff));
    sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), coeff));
    sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), coeff));
    sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), coeff));
}

KVR_AVX2 void verticalAvx2(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int taps, int width, int shift,
                           int16_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int x = 0;
    // A block is taken only while 32 samples remain, so no load runs past the row's width. Rows
    // narrower than that go to verticalTail whole.
    for (; x + 32 <= width; x += 32) {
        __m256i sum[4] = {round, round, round, round};
        const uint8_t* row = top + x;
        int k = 0;
        for (; k + 2 <= taps; k += 2, row += 2 * stride)
            accumulatePair256(row, row + stride, pairWeights256(w[k], w[k + 1]), sum);
        // With an odd tap count the last row is paired with itself at weight 0. Loading row +
        // stride here would read a row beyond the filter, which may lie outside the plane.
        if (k < taps) accumulatePair256(row, row, pairWeights256(w[k], 0), sum);
        for (__m256i& s : sum) s = _mm256_sra_epi32(s, count);
        const __m256i first = _mm256_packs_epi32(sum[0], sum[1]);   // samples 0-7 | 16-23
        const __m256i second = _mm256_packs_epi32(sum[2], sum[3]);  // samples 8-15 | 24-31
        // Packing stays within 128-bit lanes, so the samples are out of order at this point.
        // Selector 0x20 joins the two low lanes into samples 0-15 and 0x31 the two high lanes into
        // 16-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16), _mm256_permute2x128_si256(first, second, 0x31));
    }
    verticalTail(top, stride, w, taps, x, width, shift, out);
}

// Sums of the eight taps of outputs x and x + 1 as [x: 4 partial sums | x + 1: 4 partial sums].
KVR_AVX2 inline __m256i dotPair(const int16_t* in, const int32_t* starts, const int16_t* w, int taps) {
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k < taps; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + starts[0] + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + starts[1] + k));
        const __m256i samples = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        // _mm256_set_m128i takes the high half first, so the weights of output x + 1 are named
        // before those of x. That lines them up with samples, where b sits in the high lane.
        const __m256i weights = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + taps + k)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(samples, weights));
    }
    return sum;
}

KVR_AVX2 void horizontalAvx2(const int16_t* in, const int32_t* starts, const int16_t* weights, int taps, int width,
                             int shift, uint8_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const int16_t* w = weights + size_t(x) * taps;
        const __m256i p01 = dotPair(in, starts + x, w, taps);
        const __m256i p23 = dotPair(in, starts + x + 2, w + 2 * taps, taps);
        const __m256i p45 = dotPair(in, starts + x + 4, w + 4 * taps, taps);
        const __m256i p67 = dotPair(in, starts + x + 6, w + 6 * taps, taps);
        // two rounds of pairwise adds leave [x0 x2 x4 x6 | x1 x3 x5 x7]
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(p01, p23), _mm256_hadd_epi32(p45, p67));
        // Puts the outputs back in order by taking lanes 0, 4, 1, 5 and so on, because hadd left
        // the even ones in the low half and the odd ones in the high half.
        const __m256i ordered = _mm256_permutevar8x32_epi32(sums, order);
        const __m256i shifted = _mm256_sra_epi32(_mm256_add_epi32(ordered, round), count);
        // The two saturating packs do the work of the scalar loop's clamp: 300 becomes 255 and -5
        // becomes 0. A value outside int16 is first cut to the int16 limit and still ends at 0 or
        // 255.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < width; ++x) {
        const int16_t* p = in + starts[x];
        const int16_t* w = weights + size_t(x) * taps;
        int sum = 1 << (shift - 1);
        for (int k = 0; k < taps; ++k) sum += w[k] * p[k];
        out[x] = static_cast<uint8_t>(std::clamp(sum >> shift, 0, 255));
    }
}

bool haveAvx2() {
    // Static, so the processor is asked once and not again for each row.
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}

}  // namespace

bool haveSse2() {
#if defined(__x86_64__)
    return true;
#else
    static const bool present = __builtin_cpu_supports("sse2");
    return present;
#endif
}

KVR_SSE2 void vertical(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int taps, int width, int shift,
                       int16_t* out) {
    // The target attribute covers a whole function, so the AVX2 code lives in its own and must
    // stay behind this test: a processor without AVX2 would fault on its instructions.
    if (haveAvx2()) return verticalAvx2(top, stride, w, taps, width, shift, out);
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i sum[4] = {round, round, round, round};
        const uint8_t* row = top + x;
        int k = 0;
        for (; k + 2 <= taps; k += 2, row += 2 * stride) accumulatePair(row, row + stride, pairWeights(w[k], w[k + 1]), sum);
        if (k < taps) accumulatePair(row, row, pairWeights(w[k], 0), sum);  // odd count: pair the last row with itself
        for (__m128i& s : sum) s = _mm_sra_epi32(s, count);
        // The pack saturates to int16 where verticalTail casts. The two agree as long as the
        // shifted sums fit int16, so weights and shift must be chosen to keep them there.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(sum[0], sum[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), _mm_packs_epi32(sum[2], sum[3]));
    }
    verticalTail(top, stride, w, taps, x, width, shift, out);
}

KVR_SSE2 void horizontal(const int16_t* in, const int32_t* starts, const int16_t* weights, int taps, int width,
                         int shift, uint8_t* out) {
    // Both versions read samples and weights eight at a time, so taps must be a multiple of 8.
    // Each start needs taps readable samples after it, even where the weights are zero.
    if (haveAvx2()) return horizontalAvx2(in, starts, weights, taps, width, shift, out);
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    int x = 0;
    // Two groups of four make eight output bytes. starts moves on by one entry per output, weights
    // by taps entries.
    for (; x + 8 <= width; x += 8) {
        const __m128i lo = fourOutputs(in, starts + x, weights + size_t(x) * taps, taps, round, shift);
        const __m128i hi = fourOutputs(in, starts + x + 4, weights + size_t(x + 4) * taps, taps, round, shift);
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < width; ++x) {
        const int16_t* p = in + starts[x];
        const int16_t* w = weights + size_t(x) * taps;
        int sum = 1 << (shift - 1);
        for (int k = 0; k < taps; ++k) sum += w[k] * p[k];
        out[x] = static_cast<uint8_t>(std::clamp(sum >> shift, 0, 255));
    }
}

}  // namespace kvr::x86

#endif
