// The network's weights, the lazy accumulator update and the integer inference, with the
// vector code of each build: AVX2 in the PEXT build, SSE4.1 in the POPCNT build, SSE2 in the
// plain one. Every variant gives the integer results of the plain rules bit for bit.
#include "eval/nnue/nnue.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

char* networkName = nullptr;

namespace {

static_assert(std::endian::native == std::endian::little, "the file is read as it is");

alignas(64) int16_t FeatureBiases[NNUE_HIDDEN];
alignas(64) int16_t FeatureWeights[NNUE_FEATURES][NNUE_HIDDEN];
alignas(64) int32_t Hidden1Biases[NNUE_LAYER];
alignas(64) int8_t Hidden1Weights[NNUE_INPUTS][NNUE_LAYER];  // input-major
alignas(64) int32_t Hidden2Biases[NNUE_LAYER];
alignas(64) int8_t Hidden2Weights[NNUE_LAYER][NNUE_LAYER];  // input-major
int32_t OutputBias;
alignas(64) int8_t OutputWeights[NNUE_LAYER];

// File rows are per output neuron; memory rows are per input.
template <int INPUTS>
void copyTransposed(const unsigned char* rows, int8_t (*weights)[NNUE_LAYER]) {
    for (int j = 0; j < NNUE_LAYER; j++)
        for (int i = 0; i < INPUTS; i++) weights[i][j] = int8_t(rows[INPUTS * j + i]);
}

#if defined(TARVOLIN_PEXT)
using Vec = __m256i;
inline Vec vecLoad(const void* p) { return _mm256_load_si256(static_cast<const Vec*>(p)); }
inline void vecStore(void* p, Vec v) { _mm256_store_si256(static_cast<Vec*>(p), v); }
inline Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
// Bytes of max(x, 0) saturated at 127, in the order of the two inputs.
inline Vec clipPack(Vec a, Vec b) {
    const Vec zero = _mm256_setzero_si256();
    Vec packed = _mm256_packs_epi16(_mm256_max_epi16(a, zero), _mm256_max_epi16(b, zero));
    return _mm256_permute4x64_epi64(packed, 0xd8);
}
inline uint32_t nonZeroBytes(Vec v) {
    return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}
#else
using Vec = __m128i;
inline Vec vecLoad(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
inline void vecStore(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
inline Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
inline Vec clipPack(Vec a, Vec b) {
    const Vec zero = _mm_setzero_si128();
    return _mm_packs_epi16(_mm_max_epi16(a, zero), _mm_max_epi16(b, zero));
}
inline uint32_t nonZeroBytes(Vec v) {
    return 0xffffu & ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
// Eight signed bytes widened to 16 bits.
inline Vec widenBytes(const int8_t* p) {
    const Vec bytes = _mm_loadl_epi64(reinterpret_cast<const Vec*>(p));
#if defined(TARVOLIN_POPCNT)
    return _mm_cvtepi8_epi16(bytes);
#else
    return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
#endif
}
#endif

constexpr int LANES = int(sizeof(Vec) / sizeof(int16_t));
constexpr int TILE_REGISTERS = 8;
constexpr int TILE = LANES * TILE_REGISTERS;
static_assert(NNUE_HIDDEN % TILE == 0);

// out = base - the removed rows + the added rows, lane by lane with wrap-around; a tile of
// lanes stays in registers while every row passes.
void updateSums(int16_t* out, const int16_t* base, const FeatureList& removed,
                const FeatureList& added) {
    for (int start = 0; start < NNUE_HIDDEN; start += TILE) {
        Vec tile[TILE_REGISTERS];
        for (int k = 0; k < TILE_REGISTERS; k++) tile[k] = vecLoad(base + start + k * LANES);
        for (uint64_t r = 0; r < removed.count; r++) {
            const int16_t* row = FeatureWeights[removed.indices[r]] + start;
            for (int k = 0; k < TILE_REGISTERS; k++)
                tile[k] = sub16(tile[k], vecLoad(row + k * LANES));
        }
        for (uint64_t a = 0; a < added.count; a++) {
            const int16_t* row = FeatureWeights[added.indices[a]] + start;
            for (int k = 0; k < TILE_REGISTERS; k++)
                tile[k] = add16(tile[k], vecLoad(row + k * LANES));
        }
        for (int k = 0; k < TILE_REGISTERS; k++) vecStore(out + start + k * LANES, tile[k]);
    }
}

// in[i] = clamp(sums[i], 0, 127) for a whole perspective.
void clipSums(const int16_t* sums, uint8_t* in) {
    for (int i = 0; i < NNUE_HIDDEN; i += 2 * LANES)
        vecStore(in + i, clipPack(vecLoad(sums + i), vecLoad(sums + i + LANES)));
}

// Indices of the non-zero inputs, ascending; count is a multiple of the vector's bytes.
int nonZeroInputs(const uint8_t* in, int count, uint16_t* list) {
    int found = 0;
    for (int i = 0; i < count; i += int(sizeof(Vec))) {
        for (uint32_t mask = nonZeroBytes(vecLoad(in + i)); mask; mask &= mask - 1)
            list[found++] = uint16_t(i + std::countr_zero(mask));
    }
    return found;
}

// acc[j] = bias[j] + the sum over the listed inputs i of in[i] * weights[i][j], in 32-bit
// wrap-around arithmetic. Inputs go in pairs through 16-bit multiply-adds, whose products
// and pair sums are exact; a lone last input is paired with a zero.
void affineLayer(const uint8_t* in, const uint16_t* list, int count,
                 const int8_t (*weights)[NNUE_LAYER], const int32_t* bias, int32_t* acc) {
#if defined(TARVOLIN_PEXT)
    // Register h holds outputs 4h..4h+3 of its 16-block in its low half, 8 further in the high.
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    for (int p = 0; p < count; p += 2) {
        const int first = list[p], second = p + 1 < count ? list[p + 1] : first;
        const int secondValue = p + 1 < count ? in[second] : 0;
        const __m256i factors = _mm256_set1_epi32(in[first] | secondValue << 16);
        for (int h = 0; h < 2; h++) {
            const __m256i a = _mm256_cvtepi8_epi16(
                _mm_load_si128(reinterpret_cast<const __m128i*>(weights[first] + 16 * h)));
            const __m256i b = _mm256_cvtepi8_epi16(
                _mm_load_si128(reinterpret_cast<const __m128i*>(weights[second] + 16 * h)));
            sums[2 * h] = _mm256_add_epi32(sums[2 * h],
                                           _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), factors));
            sums[2 * h + 1] = _mm256_add_epi32(
                sums[2 * h + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), factors));
        }
    }
    for (int h = 0; h < 2; h++) {
        const __m256i low = _mm256_permute2x128_si256(sums[2 * h], sums[2 * h + 1], 0x20);
        const __m256i high = _mm256_permute2x128_si256(sums[2 * h], sums[2 * h + 1], 0x31);
        const __m256i* b = reinterpret_cast<const __m256i*>(bias) + 2 * h;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc) + 2 * h,
                            _mm256_add_epi32(low, _mm256_loadu_si256(b)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc) + 2 * h + 1,
                            _mm256_add_epi32(high, _mm256_loadu_si256(b + 1)));
    }
#else
    // Register q holds outputs 4q..4q+3.
    __m128i sums[8];
    for (int q = 0; q < 8; q++)
        sums[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias) + q);
    for (int p = 0; p < count; p += 2) {
        const int first = list[p], second = p + 1 < count ? list[p + 1] : first;
        const int secondValue = p + 1 < count ? in[second] : 0;
        const __m128i factors = _mm_set1_epi32(in[first] | secondValue << 16);
        for (int e = 0; e < 4; e++) {
            const __m128i a = widenBytes(weights[first] + 8 * e);
            const __m128i b = widenBytes(weights[second] + 8 * e);
            sums[2 * e] =
                _mm_add_epi32(sums[2 * e], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors));
            sums[2 * e + 1] =
                _mm_add_epi32(sums[2 * e + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors));
        }
    }
    for (int q = 0; q < 8; q++) _mm_storeu_si128(reinterpret_cast<__m128i*>(acc) + q, sums[q]);
#endif
}

// clamp(acc >> 6, 0, 127) for every output of a layer.
void activate(const int32_t* acc, uint8_t* out) {
    for (int j = 0; j < NNUE_LAYER; j++) {
        const int32_t v = acc[j] >> 6;
        out[j] = uint8_t(v < 0 ? 0 : v > 127 ? 127 : v);
    }
}

bool kingMoved(const Accumulator& entry, int perspective) {
    return entry.dirty.count > 0 && entry.dirty.piece[0] == pieceCode(KING, perspective);
}

// Brings the board's entry up to date from the nearest computed entry at most two back.
void updateAccumulator(const Board& board) {
    Accumulator* entry = board.accumulator;
    if (entry->computed) return;
    const Accumulator* base = entry[-1].computed   ? entry - 1
                              : entry[-2].computed ? entry - 2
                                                   : nullptr;
    for (int p = WHITE; p <= BLACK; p++) {
        FeatureList removed, added;
        removed.count = added.count = 0;
        bool refresh = !base;
        for (const Accumulator* step = entry; step != base && !refresh; step--)
            refresh = kingMoved(*step, p);
        if (refresh) {
            collectActiveFeatures(board, p, added);
            updateSums(entry->sums[p], FeatureBiases, removed, added);
            continue;
        }
        for (const Accumulator* step = entry; step != base; step--)
            collectChangedFeatures(board, p, step->dirty, removed, added);
        updateSums(entry->sums[p], base->sums[p], removed, added);
    }
    entry->computed = 1;
}

int orientedKing(const Board& board, int perspective) {
    return kingSquare(board, perspective) ^ (perspective ? 63 : 0);
}

}  // namespace

bool loadNetwork(const unsigned char* file, size_t size) {
    if (size < NETWORK_FILE_SIZE) return false;
    memcpy(FeatureBiases, file + NET_FEATURE_BIASES, sizeof FeatureBiases);
    memcpy(FeatureWeights, file + NET_FEATURE_WEIGHTS, sizeof FeatureWeights);
    memcpy(Hidden1Biases, file + NET_HIDDEN1_BIASES, sizeof Hidden1Biases);
    copyTransposed<NNUE_INPUTS>(file + NET_HIDDEN1_WEIGHTS, Hidden1Weights);
    memcpy(Hidden2Biases, file + NET_HIDDEN2_BIASES, sizeof Hidden2Biases);
    copyTransposed<NNUE_LAYER>(file + NET_HIDDEN2_WEIGHTS, Hidden2Weights);
    memcpy(&OutputBias, file + NET_OUTPUT_BIAS, sizeof OutputBias);
    memcpy(OutputWeights, file + NET_OUTPUT_WEIGHTS, sizeof OutputWeights);
    return true;
}

void collectActiveFeatures(const Board& board, int perspective, FeatureList& list) {
    const int king = orientedKing(board, perspective);
    for (Bitboard pieces = occupied(board) & ~board.typeSets[KING]; pieces;) {
        const int square = popLowest(pieces);
        list.indices[list.count++] = featureIndex(perspective, square, board.squares[square], king);
    }
}

void collectChangedFeatures(const Board& board, int perspective, const DirtyPiece& dirty,
                            FeatureList& removed, FeatureList& added) {
    const int king = orientedKing(board, perspective);
    for (int i = 0; i < dirty.count; i++) {
        const int piece = dirty.piece[i];
        if (typeOf(piece) == KING) continue;
        if (dirty.from[i] != NO_SQUARE)
            removed.indices[removed.count++] =
                featureIndex(perspective, dirty.from[i], piece, king);
        if (dirty.to[i] != NO_SQUARE)
            added.indices[added.count++] = featureIndex(perspective, dirty.to[i], piece, king);
    }
}

int networkOutput(const int16_t* own, const int16_t* other) {
    alignas(64) uint8_t inputs[NNUE_INPUTS];
    alignas(64) uint8_t hidden1[NNUE_LAYER];
    alignas(64) uint8_t hidden2[NNUE_LAYER];
    alignas(64) int32_t acc[NNUE_LAYER];
    uint16_t list[NNUE_INPUTS];
    clipSums(own, inputs);
    clipSums(other, inputs + NNUE_HIDDEN);
    affineLayer(inputs, list, nonZeroInputs(inputs, NNUE_INPUTS, list), Hidden1Weights,
                Hidden1Biases, acc);
    activate(acc, hidden1);
    affineLayer(hidden1, list, nonZeroInputs(hidden1, NNUE_LAYER, list), Hidden2Weights,
                Hidden2Biases, acc);
    activate(acc, hidden2);
    uint32_t sum = uint32_t(OutputBias);
    for (int i = 0; i < NNUE_LAYER; i++) sum += uint32_t(hidden2[i] * OutputWeights[i]);
    return int32_t(sum) / 32;
}

int nnueEvaluate(Board& board) {
    updateAccumulator(board);
    const Accumulator& entry = *board.accumulator;
    return networkOutput(entry.sums[board.sideToMove], entry.sums[board.sideToMove ^ 1]);
}
