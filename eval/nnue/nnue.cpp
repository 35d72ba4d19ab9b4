// SPDX-License-Identifier: GPL-3.0-or-later
// The network's weights, the lazy accumulator update and the integer inference, with the
// vector code of each build: AVX2 in the PEXT build, SSSE3 in the POPCNT build, SSE2 in the
// plain one. Every variant gives the integer results of the plain rules bit for bit.
#include "eval/nnue/nnue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "eval/nnue/vector.h"

char* networkName = nullptr;
NnueCounts nnueCounts;

namespace {

void tally(std::atomic<uint64_t>& count, uint64_t amount = 1) {
#if defined(TARVOLIN_NNUE_COUNTS)
    count.fetch_add(amount, std::memory_order_relaxed);
#endif
}

// Counts the loads, so that refresh entries made with an earlier network are not used.
uint32_t networkLoads = 0;

static_assert(std::endian::native == std::endian::little, "the file is read as it is");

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

alignas(64) int16_t FeatureBiases[NNUE_HIDDEN];
alignas(64) int16_t FeatureWeights[NNUE_FEATURES][NNUE_HIDDEN];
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

bool kingMoved(const Accumulator& entry, int perspective) {
    return entry.dirty.count > 0 && entry.dirty.piece[0] == pieceCode(KING, perspective);
}

bool anyKingMoved(const Accumulator& entry) {
    return entry.dirty.count > 0 && typeOf(entry.dirty.piece[0]) == KING;
}

int orientedKing(const Board& board, int perspective) {
    return kingSquare(board, perspective) ^ (perspective ? 63 : 0);
}

// The nearest computed entry before this one, at most ACCUMULATOR_ROOT back; null if none.
Accumulator* computedBase(Accumulator* entry) {
    for (int back = 1; back <= ACCUMULATOR_ROOT; back++)
        if (entry[-back].computed) return entry - back;
    return nullptr;
}

// The features that the moves recorded after base up to entry take away and bring, for the
// king squares of the board (which no move in between may have moved for this perspective).
void collectChangesSince(const Board& board, int perspective, const Accumulator* entry,
                         const Accumulator* base, FeatureList& removed, FeatureList& added) {
    removed.count = added.count = 0;
    for (const Accumulator* step = entry; step != base; step--)
        collectChangedFeatures(board, perspective, step->dirty, removed, added);
}

// The features of the pieces of one kind on the squares, for the perspective.
void appendFeatures(Bitboard squares, int piece, int perspective, int king, FeatureList& list) {
    while (squares)
        list.indices[list.count++] = featureIndex(perspective, popLowest(squares), piece, king);
}

// The perspective's sums from its refresh entry for the king square, brought to the board's
// pieces (from the biases when the entry is not valid), then copied into the entry.
void refreshPerspective(const Board& board, Accumulator* entry, int perspective) {
    RefreshEntry& cached = entry->cache->entries[perspective][kingSquare(board, perspective)];
    FeatureList removed, added;
    removed.count = added.count = 0;
    const int16_t* base = cached.sums;
    if (cached.network != networkLoads) {
        collectActiveFeatures(board, perspective, added);
        base = FeatureBiases;
        cached.network = networkLoads;
        tally(nnueCounts.biasRefreshes);
    } else {
        const int king = orientedKing(board, perspective);
        for (int c = WHITE; c <= BLACK; c++)
            for (int type = PAWN; type < KING; type++) {
                const Bitboard now = piecesOf(board, c, type), before = cached.pieces[c][type];
                appendFeatures(before & ~now, pieceCode(type, c), perspective, king, removed);
                appendFeatures(now & ~before, pieceCode(type, c), perspective, king, added);
            }
    }
    for (int c = WHITE; c <= BLACK; c++)
        for (int type = PAWN; type < KING; type++)
            cached.pieces[c][type] = piecesOf(board, c, type);
    tally(nnueCounts.refreshRows, removed.count + added.count);
    updateSums(cached.sums, base, removed, added);
    memcpy(entry->sums[perspective], cached.sums, sizeof cached.sums);
}

// Both perspectives of the entry from base (null: refreshed): a perspective whose king moved
// after base is refreshed too.
void computeFrom(const Board& board, Accumulator* entry, const Accumulator* base) {
    for (int p = WHITE; p <= BLACK; p++) {
        bool refresh = !base;
        for (const Accumulator* step = entry; step != base && !refresh; step--)
            refresh = kingMoved(*step, p);
        if (refresh) {
            tally(base ? nnueCounts.kingRefreshes : nnueCounts.farRefreshes);
            refreshPerspective(board, entry, p);
            continue;
        }
        FeatureList removed, added;
        collectChangesSince(board, p, entry, base, removed, added);
        tally(nnueCounts.updates);
        tally(nnueCounts.updateRows, removed.count + added.count);
        updateSums(entry->sums[p], base->sums[p], removed, added);
    }
    entry->computed = 1;
}

// The entry before a computed one whose move moved no king: that move's changes undone.
void computeParent(const Board& board, Accumulator* entry) {
    Accumulator* parent = entry - 1;
    for (int p = WHITE; p <= BLACK; p++) {
        FeatureList removed, added;
        collectChangesSince(board, p, entry, parent, removed, added);
        tally(nnueCounts.updates);
        tally(nnueCounts.updateRows, removed.count + added.count);
        updateSums(parent->sums[p], entry->sums[p], added, removed);
    }
    parent->computed = 1;
}

}  // namespace

// What the writer fixes: the size, the header's architecture line and the end of its text,
// and the zero word. Any weight value is valid, so damaged weights go unnoticed.
static const char* networkFault(const unsigned char* file, size_t size) {
    if (size != NETWORK_FILE_SIZE) return "its size is not 21022697 bytes";
    const size_t lineLength = sizeof NET_ARCHITECTURE - 1;
    if (memcmp(file, NET_ARCHITECTURE, lineLength) != 0)
        return "its header does not name this network's layout";
    const unsigned char* headerEnd = file + NET_HEADER_SIZE;
    const unsigned char* padding = std::find(file + lineLength, headerEnd, 0);
    if (padding[-1] != '\n' || std::any_of(padding, headerEnd, [](unsigned char b) { return b; }))
        return "its header text does not end in a newline and zero bytes";
    uint32_t zeroWord;
    memcpy(&zeroWord, file + NET_ZERO_WORD, sizeof zeroWord);
    if (zeroWord != 0) return "the word before the hidden layers is not zero";
    return nullptr;
}

const char* loadNetwork(const unsigned char* file, size_t size) {
    if (const char* fault = networkFault(file, size)) return fault;
    networkLoads++;
    memcpy(FeatureBiases, file + NET_FEATURE_BIASES, sizeof FeatureBiases);
    memcpy(FeatureWeights, file + NET_FEATURE_WEIGHTS, sizeof FeatureWeights);
    memcpy(Hidden1Biases, file + NET_HIDDEN1_BIASES, sizeof Hidden1Biases);
    copyTransposed<NNUE_INPUTS>(file + NET_HIDDEN1_WEIGHTS, Hidden1Weights);
    memcpy(Hidden2Biases, file + NET_HIDDEN2_BIASES, sizeof Hidden2Biases);
    copyTransposed<NNUE_LAYER>(file + NET_HIDDEN2_WEIGHTS, Hidden2Weights);
    memcpy(&OutputBias, file + NET_OUTPUT_BIAS, sizeof OutputBias);
    memcpy(OutputWeights, file + NET_OUTPUT_WEIGHTS, sizeof OutputWeights);
    return nullptr;
}

// Positions that take their value from the tables compute no entry, so an evaluation often
// finds the nearest computed entry several moves back. When no king moved since, every entry
// in between is computed on the way, for the siblings to start from; after a refresh the
// parent is derived for the same reason (the root entry records no move and has none).
void updateAccumulator(const Board& board, Accumulator* entry) {
    if (entry->computed) return;
    Accumulator* base = computedBase(entry);
    bool kingsStayed = !anyKingMoved(*entry);
    for (const Accumulator* step = entry - 1; base && step != base && kingsStayed; step--)
        kingsStayed = !anyKingMoved(*step);
    if (!base) {
        computeFrom(board, entry, nullptr);
        if (kingsStayed && entry->dirty.count > 0) computeParent(board, entry);
        return;
    }
    if (kingsStayed)
        for (Accumulator* step = base + 1; step != entry; step++)
            computeFrom(board, step, step - 1);
    computeFrom(board, entry, kingsStayed ? entry - 1 : base);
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

int nnueEvaluate(const Board& board, Accumulator* entry) {
    tally(nnueCounts.evaluations);
    updateAccumulator(board, entry);
    return networkOutput(entry->sums[board.sideToMove], entry->sums[board.sideToMove ^ 1]);
}
