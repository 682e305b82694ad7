// SSE2 and AVX2 versions of the two resampling passes (x86 and x86-64),
// picked at run time from what the processor offers. They give the
// same results as the portable loops in resample.cpp, bit for bit, so the
// choice between them is only a matter of speed.
#pragma once

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KVR_NO_SIMD)
#define KVR_X86_KERNELS 1
#endif

namespace kvr::x86 {

#if defined(KVR_X86_KERNELS)

// True when the processor runs SSE2 (always on x86-64; 32-bit builds ask).
bool haveSse2();

// Vertical pass over `width` samples: out[x] = round(sum_k w[k] * row_k[x] >> shift).
void vertical(const uint8_t* top, ptrdiff_t stride, const int16_t* w, int taps, int width, int shift,
              int16_t* out);

// Horizontal pass for tables whose tap count is a multiple of 8.
void horizontal(const int16_t* in, const int32_t* starts, const int16_t* weights, int taps, int width,
                int shift, uint8_t* out);

#endif

}  // namespace kvr::x86
