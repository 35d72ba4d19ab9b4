// SPDX-License-Identifier: GPL-3.0-or-later
// The network file, the feature layer's weights and the lazy accumulator update; the vector
// routines of the update and the inference come from the set of kernels.h in use.
#include "eval/nnue/nnue.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "eval/nnue/kernels.h"
#include "platform/cpu.h"

char* networkName = nullptr;
NnueCounts nnueCounts;
alignas(64) int16_t FeatureBiases[NNUE_HIDDEN];
alignas(64) int16_t FeatureWeights[NNUE_FEATURES][NNUE_HIDDEN];

namespace {

// Whether the AVX2 set is in use (in the builds that carry it beside their own).
bool avx2InUse = false;

// The set in use. Each branch names its set, whose routines link-time optimisation then sees.
template <typename Call>
auto withKernels(Call call) {
#if !defined(TARVOLIN_AVX2)
    if (avx2InUse) return call(Avx2Kernels);
#endif
    return call(BuildKernels);
}

void updateSums(int16_t* out, const int16_t* base, const FeatureList& removed,
                const FeatureList& added) {
    withKernels([&](const NnueKernels& set) { set.updateSums(out, base, removed, added); });
}

void tally(std::atomic<uint64_t>& count, uint64_t amount = 1) {
#if defined(TARVOLIN_NNUE_COUNTS)
    count.fetch_add(amount, std::memory_order_relaxed);
#endif
}

// Counts the loads, so that refresh entries made with an earlier network are not used.
uint32_t networkLoads = 0;

static_assert(std::endian::native == std::endian::little, "the file is read as it is");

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
    BuildKernels.loadLayers(file);
#if !defined(TARVOLIN_AVX2)
    // Its loader is AVX2 code too.
    if (cpuFeatures().avx2) Avx2Kernels.loadLayers(file);
#endif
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
    return withKernels([&](const NnueKernels& set) { return set.networkOutput(own, other); });
}

bool useNnueCode(NnueCode code) {
    const bool avx2 = code == NNUE_AVX2_CODE && cpuFeatures().avx2;
    avx2InUse = avx2;
    return avx2 || code == NNUE_BUILD_CODE;
}

const char* nnueCodeName() {
    return withKernels([](const NnueKernels& set) { return set.name; });
}

int nnueEvaluate(const Board& board, Accumulator* entry) {
    tally(nnueCounts.evaluations);
    updateAccumulator(board, entry);
    return networkOutput(entry->sums[board.sideToMove], entry->sums[board.sideToMove ^ 1]);
}
