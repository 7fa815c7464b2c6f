// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace peaks
{
/** The larger of `peak` and the largest magnitude among a[0..n) and b[0..n),
    where a sample that is not finite counts as silence (an infinite peak would
    never decay from a meter). Four samples of each channel at a time: the
    magnitudes are never NaN, so the order of the maxima does not change the
    result. */
inline float finitePeak (const float* a, const float* b, int n, float peak) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (3.40282347e+38f); // above it only infinity; NaN compares false
    __m128 ma = _mm_set1_ps (peak), mb = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 va = _mm_and_ps (_mm_loadu_ps (a + i), magnitudeBits);
        const __m128 vb = _mm_and_ps (_mm_loadu_ps (b + i), magnitudeBits);
        ma = _mm_max_ps (ma, _mm_and_ps (va, _mm_cmple_ps (va, largest)));
        mb = _mm_max_ps (mb, _mm_and_ps (vb, _mm_cmple_ps (vb, largest)));
    }
    ma = _mm_max_ps (ma, mb);
    ma = _mm_max_ps (ma, _mm_movehl_ps (ma, ma));
    ma = _mm_max_ss (ma, _mm_shuffle_ps (ma, ma, 1));
    peak = _mm_cvtss_f32 (ma);
#endif
    const auto measure = [] (float v) { return std::isfinite (v) ? std::abs (v) : 0.0f; };
    for (; i < n; ++i)
        peak = std::max (peak, std::max (measure (a[i]), measure (b[i])));
    return peak;
}
} // namespace peaks
