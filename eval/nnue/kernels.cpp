// SPDX-License-Identifier: GPL-3.0-or-later
// One set of the network's vector routines, over the wrappers of vector.h for the instruction
// set the file is compiled for: AVX2 in the PEXT build, SSSE3 in the POPCNT build, SSE2 in the
// plain one; kernels_avx2.cpp compiles it a second time for AVX2 in the builds without.
// Everything but the set itself (NNUE_KERNELS, BuildKernels unless defined) is local to the
// file, so that the two copies never meet.
#include "eval/nnue/kernels.h"

#include <cstring>
#include <utility>

#include "eval/nnue/vector.h"

#if !defined(NNUE_KERNELS)
#define NNUE_KERNELS BuildKernels
#endif

namespace {

#if defined(TARVOLIN_AVX2)
// The small layers keep their weights in blocks of four inputs, [input / 4][output][input % 4]:
// one 32-bit lane multiplies four input bytes with the four weights of one output. The
// non-zero blocks are listed, and each is one step of the product.
constexpr int UNIT = 4;
constexpr int GROUP = 1;
using Row = int8_t[NNUE_LAYER][UNIT];
template <int INPUTS>
using LayerWeights = Row[INPUTS / UNIT];
template <int INPUTS>
int8_t& weightOf(LayerWeights<INPUTS>& weights, int input, int output) {
    return weights[input / UNIT][output][input % UNIT];
}
#else
// The small layers keep the weights of each input side by side, [input][output], bytes with
// the byte multiply of SSSE3 and 16-bit values without. The non-zero inputs are listed, and each
// step of the product takes a group of them (four with the byte multiply, two without), their rows
// interleaved so that a 32-bit lane holds the group's weights of one output. A row of zeros after
// the last pads the final group.
constexpr int UNIT = 1;
#if defined(TARVOLIN_SSSE3)
constexpr int GROUP = 4;
using Row = int8_t[NNUE_LAYER];
#else
constexpr int GROUP = 2;
using Row = int16_t[NNUE_LAYER];
#endif
template <int INPUTS>
using LayerWeights = Row[INPUTS + 1];
template <int INPUTS>
auto& weightOf(LayerWeights<INPUTS>& weights, int input, int output) {
    return weights[input][output];
}
#endif

alignas(64) int32_t Hidden1Biases[NNUE_LAYER];
alignas(64) LayerWeights<NNUE_INPUTS> Hidden1Weights;
alignas(64) int32_t Hidden2Biases[NNUE_LAYER];
alignas(64) LayerWeights<NNUE_LAYER> Hidden2Weights;
int32_t OutputBias;
alignas(64) int8_t OutputWeights[NNUE_LAYER];

// File rows are per output neuron; memory holds the weights of each input side by side.
template <int INPUTS>
void copyTransposed(const unsigned char* rows, LayerWeights<INPUTS>& weights) {
    for (int j = 0; j < NNUE_LAYER; j++)
        for (int i = 0; i < INPUTS; i++)
            weightOf<INPUTS>(weights, i, j) = int8_t(rows[INPUTS * j + i]);
}

constexpr int OUTPUTS_PER_VECTOR = int(sizeof(Vec) / sizeof(int32_t));
constexpr int REGISTERS = NNUE_LAYER / OUTPUTS_PER_VECTOR;

// f(0), ..., f(N - 1) with compile-time indices, so that arrays of vectors indexed by them stay
// in registers.
template <typename F, int... I>
inline void eachIndex(std::integer_sequence<int, I...>, F f) {
    (f(std::integral_constant<int, I>{}), ...);
}
template <int N, typename F>
inline void forEachIndex(F f) {
    eachIndex(std::make_integer_sequence<int, N>{}, f);
}

#if defined(TARVOLIN_AVX2)
// Adds to the sums of every output the four inputs of the block times their weights.
inline void addGroup(Vec (&sums)[REGISTERS], const uint8_t* in, const uint16_t* at,
                     const Row* weights) {
    uint32_t fourInputs;
    memcpy(&fourInputs, in + UNIT * at[0], sizeof fourInputs);
    const Vec factors = _mm256_set1_epi32(int(fourInputs));
    forEachIndex<REGISTERS>([&](auto q) {
        const Vec row = vecLoad(&weights[at[0]][q * OUTPUTS_PER_VECTOR]);
        sums[q] = add32(sums[q], dotFour(factors, row));
    });
}
#elif defined(TARVOLIN_SSSE3)
// Adds to the sums of every output the four listed inputs times their weights; the byte
// unpacks give each 32-bit lane the four weights of one output, sixteen outputs a half.
inline void addGroup(Vec (&sums)[REGISTERS], const uint8_t* in, const uint16_t* at,
                     const Row* weights) {
    const uint32_t fourInputs =
        in[at[0]] | in[at[1]] << 8 | in[at[2]] << 16 | uint32_t(in[at[3]]) << 24;
    const Vec factors = _mm_set1_epi32(int(fourInputs));
    forEachIndex<2>([&](auto half) {
        const int first = half * int(sizeof(Vec));
        const Vec a = vecLoad(weights[at[0]] + first), b = vecLoad(weights[at[1]] + first);
        const Vec c = vecLoad(weights[at[2]] + first), d = vecLoad(weights[at[3]] + first);
        const Vec ab[2] = {_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b)};
        const Vec cd[2] = {_mm_unpacklo_epi8(c, d), _mm_unpackhi_epi8(c, d)};
        forEachIndex<2>([&](auto i) {
            constexpr int q = 4 * half + 2 * i;
            sums[q] = add32(sums[q], dotFour(factors, _mm_unpacklo_epi16(ab[i], cd[i])));
            sums[q + 1] = add32(sums[q + 1], dotFour(factors, _mm_unpackhi_epi16(ab[i], cd[i])));
        });
    });
}
#else
// Adds to the sums of every output the two listed inputs times their weights; the 16-bit
// unpacks give each 32-bit lane the two weights of one output, eight outputs a step.
inline void addGroup(Vec (&sums)[REGISTERS], const uint8_t* in, const uint16_t* at,
                     const Row* weights) {
    const Vec factors = _mm_set1_epi32(int(in[at[0]] | in[at[1]] << 16));
    forEachIndex<REGISTERS / 2>([&](auto step) {
        constexpr int q = 2 * step;
        const int first = q * OUTPUTS_PER_VECTOR;
        const Vec a = vecLoad(weights[at[0]] + first), b = vecLoad(weights[at[1]] + first);
        sums[q] = add32(sums[q], _mm_madd_epi16(factors, _mm_unpacklo_epi16(a, b)));
        sums[q + 1] = add32(sums[q + 1], _mm_madd_epi16(factors, _mm_unpackhi_epi16(a, b)));
    });
}
#endif

constexpr int LANES = int(sizeof(Vec) / sizeof(int16_t));
constexpr int TILE_REGISTERS = 16;
constexpr int TILE = LANES * TILE_REGISTERS;
static_assert(NNUE_HIDDEN % TILE == 0);

// out = base - the removed rows + the added rows, lane by lane with wrap-around; a tile of
// lanes stays in registers while every row passes.
void updateSums(int16_t* out, const int16_t* base, const FeatureList& removed,
                const FeatureList& added) {
    forEachIndex<NNUE_HIDDEN / TILE>([&](auto t) {
        constexpr int start = t * TILE;
        Vec tile[TILE_REGISTERS];
        forEachIndex<TILE_REGISTERS>([&](auto k) { tile[k] = vecLoad(base + start + k * LANES); });
        for (uint64_t r = 0; r < removed.count; r++) {
            const int16_t* row = FeatureWeights[removed.indices[r]] + start;
            forEachIndex<TILE_REGISTERS>(
                [&](auto k) { tile[k] = sub16(tile[k], vecLoad(row + k * LANES)); });
        }
        for (uint64_t a = 0; a < added.count; a++) {
            const int16_t* row = FeatureWeights[added.indices[a]] + start;
            forEachIndex<TILE_REGISTERS>(
                [&](auto k) { tile[k] = add16(tile[k], vecLoad(row + k * LANES)); });
        }
        forEachIndex<TILE_REGISTERS>([&](auto k) { vecStore(out + start + k * LANES, tile[k]); });
    });
}

// in[i] = clamp(sums[i], 0, 127) for a whole perspective.
void clipSums(const int16_t* sums, uint8_t* in) {
    for (int i = 0; i < NNUE_HIDDEN; i += 2 * LANES)
        vecStore(in + i, clipPack(vecLoad(sums + i), vecLoad(sums + i + LANES)));
}

// For each set of eight units, the positions of its members in ascending order and their count.
struct UnitPositions {
    alignas(16) uint16_t at[256][8];
    uint8_t size[256];
    constexpr UnitPositions() : at(), size() {
        for (int mask = 0; mask < 256; mask++)
            for (int bit = 0; bit < 8; bit++)
                if (mask >> bit & 1) at[mask][size[mask]++] = uint16_t(bit);
    }
};
constexpr UnitPositions UNIT_POSITIONS;

// Numbers of the units of the inputs that hold a non-zero input, ascending, written eight at a
// time, then the unit after the inputs until the count fills whole groups: the list needs
// room for seven more, and that unit must be zero.
int nonZeroUnitList(const uint8_t* in, int count, uint16_t* list) {
    constexpr int UNITS_PER_VECTOR = int(sizeof(Vec)) / UNIT;
    uint16_t* end = list;
    __m128i first = _mm_setzero_si128();
    for (int i = 0; i < count; i += int(sizeof(Vec))) {
        const uint32_t mask = nonZeroUnits(vecLoad(in + i));
        for (int part = 0; part < UNITS_PER_VECTOR; part += 8) {
            const uint32_t members = mask >> part & 0xff;
            const __m128i positions =
                _mm_load_si128(reinterpret_cast<const __m128i*>(UNIT_POSITIONS.at[members]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(end), _mm_add_epi16(first, positions));
            end += UNIT_POSITIONS.size[members];
            first = _mm_add_epi16(first, _mm_set1_epi16(8));
        }
    }
    int found = int(end - list);
    while (found % GROUP) list[found++] = uint16_t(count / UNIT);
    return found;
}

// acc[j] = bias[j] + the sum over the listed units of their inputs times the weights of
// output j, in 32-bit wrap-around arithmetic. Bias and acc are 64-byte aligned.
template <int INPUTS>
void affineLayer(const uint8_t* in, const uint16_t* list, int count,
                 const LayerWeights<INPUTS>& weights, const int32_t* bias, int32_t* acc) {
    Vec sums[REGISTERS];
    forEachIndex<REGISTERS>([&](auto q) { sums[q] = vecLoad(bias + q * OUTPUTS_PER_VECTOR); });
    for (int k = 0; k < count; k += GROUP) addGroup(sums, in, list + k, weights);
    forEachIndex<REGISTERS>([&](auto q) { vecStore(acc + q * OUTPUTS_PER_VECTOR, sums[q]); });
}

// clamp(acc >> 6, 0, 127) for every output of a layer; both are 64-byte aligned.
void activate(const int32_t* acc, uint8_t* out) {
    constexpr int STEP = 4 * OUTPUTS_PER_VECTOR;
    static_assert(NNUE_LAYER % STEP == 0);
    for (int j = 0; j < NNUE_LAYER; j += STEP)
        vecStore(out + j, activatePack(vecLoad(acc + j), vecLoad(acc + j + OUTPUTS_PER_VECTOR),
                                       vecLoad(acc + j + 2 * OUTPUTS_PER_VECTOR),
                                       vecLoad(acc + j + 3 * OUTPUTS_PER_VECTOR)));
}

// The output bias plus the products of the last hidden layer with the output weights, in
// 32-bit wrap-around arithmetic.
int32_t outputSum(const uint8_t* hidden) {
    Vec sums{};
    for (int i = 0; i < NNUE_LAYER; i += int(sizeof(Vec)))
        sums = add32(sums, byteProducts(vecLoad(hidden + i), vecLoad(OutputWeights + i)));
    return int32_t(uint32_t(OutputBias) + uint32_t(sumLanes(sums)));
}

// The layers after the feature transform, as networkOutput of nnue.h.
int outputOf(const int16_t* own, const int16_t* other) {
    // Each layer's input has a zero unit after it, for the list to pad its groups with.
    alignas(64) uint8_t inputs[NNUE_INPUTS + UNIT];
    alignas(64) uint8_t hidden1[NNUE_LAYER + UNIT];
    alignas(64) uint8_t hidden2[NNUE_LAYER];
    alignas(64) int32_t acc[NNUE_LAYER];
    uint16_t list[NNUE_INPUTS / UNIT + 7];
    clipSums(own, inputs);
    clipSums(other, inputs + NNUE_HIDDEN);
    memset(inputs + NNUE_INPUTS, 0, UNIT);
    affineLayer<NNUE_INPUTS>(inputs, list, nonZeroUnitList(inputs, NNUE_INPUTS, list),
                             Hidden1Weights, Hidden1Biases, acc);
    activate(acc, hidden1);
    memset(hidden1 + NNUE_LAYER, 0, UNIT);
    affineLayer<NNUE_LAYER>(hidden1, list, nonZeroUnitList(hidden1, NNUE_LAYER, list),
                            Hidden2Weights, Hidden2Biases, acc);
    activate(acc, hidden2);
    return outputSum(hidden2) / 32;
}

void loadLayers(const unsigned char* file) {
    memcpy(Hidden1Biases, file + NET_HIDDEN1_BIASES, sizeof Hidden1Biases);
    copyTransposed<NNUE_INPUTS>(file + NET_HIDDEN1_WEIGHTS, Hidden1Weights);
    memcpy(Hidden2Biases, file + NET_HIDDEN2_BIASES, sizeof Hidden2Biases);
    copyTransposed<NNUE_LAYER>(file + NET_HIDDEN2_WEIGHTS, Hidden2Weights);
    memcpy(&OutputBias, file + NET_OUTPUT_BIAS, sizeof OutputBias);
    memcpy(OutputWeights, file + NET_OUTPUT_WEIGHTS, sizeof OutputWeights);
}

}  // namespace

const NnueKernels NNUE_KERNELS = {VECTOR_NAME, loadLayers, updateSums, outputOf};
