// SPDX-License-Identifier: GPL-3.0-or-later
// The network's vector operations over the widest vector of the instruction set compiled for:
// 256 bits with AVX2, else 128 bits. Loads and stores need addresses aligned to the vector size.
// They are local to the file that includes this, since a build may compile it for two
// instruction sets.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "platform/cpu.h"

namespace {

#if defined(TARVOLIN_AVX2)
constexpr char VECTOR_NAME[] = "AVX2";
using Vec = __m256i;
inline Vec vecLoad(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
inline void vecStore(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
inline Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
inline Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
// Bytes of max(x, 0) saturated at 127, in the order of the two inputs.
inline Vec clipPack(Vec a, Vec b) {
    const Vec zero = _mm256_setzero_si256();
    Vec packed = _mm256_packs_epi16(_mm256_max_epi16(a, zero), _mm256_max_epi16(b, zero));
    return _mm256_permute4x64_epi64(packed, 0xd8);
}
// Bit k set when 32-bit lane k (a block of four clipped inputs) is not zero.
inline uint32_t nonZeroUnits(Vec v) {
    return uint32_t(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, _mm256_setzero_si256()))));
}
// Per 32-bit lane: the four input bytes times the lane's four weights, summed. The pair sums
// of the byte multiply-add are at most 2 * 127 * 128 in size, so they never saturate.
inline Vec dotFour(Vec factors, Vec weights) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(factors, weights), _mm256_set1_epi16(1));
}
// Bytes of clamp(x >> 6, 0, 127) for the 32-bit lanes of four vectors, in their order: the
// packs work within 128-bit halves, and the permute puts their 4-byte groups back in order.
inline Vec activatePack(Vec a, Vec b, Vec c, Vec d) {
    const Vec low = _mm256_packs_epi32(_mm256_srai_epi32(a, 6), _mm256_srai_epi32(b, 6));
    const Vec high = _mm256_packs_epi32(_mm256_srai_epi32(c, 6), _mm256_srai_epi32(d, 6));
    const Vec bytes = _mm256_min_epu8(_mm256_packus_epi16(low, high), _mm256_set1_epi8(127));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// The sum of the 32-bit lanes, with wrap-around.
inline int32_t sumLanes(Vec v) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i pairs = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xb1)));
}
#else
#if defined(TARVOLIN_SSSE3)
constexpr char VECTOR_NAME[] = "SSSE3";
#else
constexpr char VECTOR_NAME[] = "SSE2";
#endif
using Vec = __m128i;
inline Vec vecLoad(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
inline void vecStore(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
inline Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
inline Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
inline Vec clipPack(Vec a, Vec b) {
    const Vec zero = _mm_setzero_si128();
    return _mm_packs_epi16(_mm_max_epi16(a, zero), _mm_max_epi16(b, zero));
}
// Bit k set when byte k (one clipped input, at most 127: positive as a signed byte) is not
// zero.
inline uint32_t nonZeroUnits(Vec v) {
    return uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_setzero_si128())));
}
inline Vec activatePack(Vec a, Vec b, Vec c, Vec d) {
    const Vec low = _mm_packs_epi32(_mm_srai_epi32(a, 6), _mm_srai_epi32(b, 6));
    const Vec high = _mm_packs_epi32(_mm_srai_epi32(c, 6), _mm_srai_epi32(d, 6));
    return _mm_min_epu8(_mm_packus_epi16(low, high), _mm_set1_epi8(127));
}
inline int32_t sumLanes(Vec v) {
    const Vec pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xb1)));
}
#if defined(TARVOLIN_SSSE3)
inline Vec dotFour(Vec factors, Vec weights) {
    return _mm_madd_epi16(_mm_maddubs_epi16(factors, weights), _mm_set1_epi16(1));
}
#endif
#endif

// 32-bit lanes that add up to the products of the unsigned bytes of in with the signed
// bytes of weights.
inline Vec byteProducts(Vec in, Vec weights) {
#if defined(TARVOLIN_SSSE3)
    return dotFour(in, weights);
#else
    const Vec zero = _mm_setzero_si128();
    const Vec sign = _mm_cmpgt_epi8(zero, weights);
    const Vec low = _mm_madd_epi16(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(weights, sign));
    return add32(low,
                 _mm_madd_epi16(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(weights, sign)));
#endif
}

}  // namespace
