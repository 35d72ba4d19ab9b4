// SPDX-License-Identifier: GPL-3.0-or-later
// The efficiently updatable network: its file, feature indices, accumulators and inference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "eval/nnue/accumulator.h"

constexpr int NNUE_FEATURES = 41024;  // per perspective
constexpr int NNUE_INPUTS = 2 * NNUE_HIDDEN;
constexpr int NNUE_LAYER = 32;  // width of both small hidden layers
constexpr int NNUE_KING_STRIDE = 641;
constexpr int MAX_FEATURES = 30;

// The little-endian network file, of exactly NETWORK_FILE_SIZE bytes: a header of text (the
// architecture line, a description and a newline, then zero bytes up to the weights), the
// feature layer, a zero word, and the small layers, all at fixed offsets.
constexpr char NET_ARCHITECTURE[] =
    "Tarvolin network: HalfKP 2x41024 -> 256, 512 -> 32 -> 32 -> 1. ";
constexpr size_t NET_HEADER_SIZE = 193;
constexpr size_t NET_FEATURE_BIASES = NET_HEADER_SIZE;
constexpr size_t NET_FEATURE_WEIGHTS = NET_FEATURE_BIASES + 2 * NNUE_HIDDEN;
constexpr size_t NET_ZERO_WORD = NET_FEATURE_WEIGHTS + 2 * size_t(NNUE_FEATURES) * NNUE_HIDDEN;
constexpr size_t NET_HIDDEN1_BIASES = NET_ZERO_WORD + 4;
constexpr size_t NET_HIDDEN1_WEIGHTS = NET_HIDDEN1_BIASES + 4 * NNUE_LAYER;
constexpr size_t NET_HIDDEN2_BIASES = NET_HIDDEN1_WEIGHTS + NNUE_LAYER * NNUE_INPUTS;
constexpr size_t NET_HIDDEN2_WEIGHTS = NET_HIDDEN2_BIASES + 4 * NNUE_LAYER;
constexpr size_t NET_OUTPUT_BIAS = NET_HIDDEN2_WEIGHTS + NNUE_LAYER * NNUE_LAYER;
constexpr size_t NET_OUTPUT_WEIGHTS = NET_OUTPUT_BIAS + 4;
constexpr size_t NETWORK_FILE_SIZE = NET_OUTPUT_WEIGHTS + NNUE_LAYER;
static_assert(NET_HIDDEN1_BIASES == 21004997 && NETWORK_FILE_SIZE == 21022697);

struct FeatureList {
    uint64_t count;
    int32_t indices[MAX_FEATURES];
};

// What the accumulator updates did, counted only where TARVOLIN_NNUE_COUNTS is defined (the
// counting benchmark's own copy of the network code); elsewhere every count stays zero.
struct NnueCounts {
    std::atomic<uint64_t> evaluations;
    std::atomic<uint64_t> kingRefreshes;  // perspectives refreshed because their king moved
    std::atomic<uint64_t> farRefreshes;   // perspectives refreshed with no computed entry in reach
    std::atomic<uint64_t> biasRefreshes;  // refreshes from the biases: no valid refresh entry
    std::atomic<uint64_t> refreshRows;    // feature rows that refreshes added or took away
    std::atomic<uint64_t> updates;        // perspectives updated from an earlier entry
    std::atomic<uint64_t> updateRows;     // feature rows of those updates
};
extern NnueCounts nnueCounts;

// File name of the loaded network (a heap copy), null while none is loaded.
extern char* networkName;

// Copies the weights out of a network file image and returns null; an image whose size,
// header or zero word is not that of a network file loads nothing and returns the reason.
// The small layers are turned input-major.
const char* loadNetwork(const unsigned char* file, size_t size);

// Index of a non-king piece for the perspective (0 white, 1 black); orientedKing is the
// perspective's king square, turned by 180 degrees for black.
inline int featureIndex(int perspective, int square, int piece, int orientedKing) {
    const int orient = perspective ? 63 : 0;
    return orientedKing * NNUE_KING_STRIDE + (square ^ orient) + 1 + 128 * (piece >> 2) +
           64 * ((piece & 3) != perspective);
}

// Appends the features of every non-king piece in ascending square order.
void collectActiveFeatures(const Board& board, int perspective, FeatureList& list);
// Appends the features that the record's non-king pieces leave (removed) and enter (added).
void collectChangedFeatures(const Board& board, int perspective, const DirtyPiece& dirty,
                            FeatureList& removed, FeatureList& added);

// Brings the accumulator entry of the board's position up to date from the nearest computed
// entry at most ACCUMULATOR_ROOT back, else by a full refresh.
void updateAccumulator(const Board& board, Accumulator* entry);
// Score for the side to move from the entry of the board's position, which it brings up to
// date.
int nnueEvaluate(const Board& board, Accumulator* entry);

// The layers after the feature transform: own and other are the two perspectives' sums,
// each 64-byte aligned.
int networkOutput(const int16_t* own, const int16_t* other);

// The network's vector code: that of the build's instruction set, or AVX2, which the builds
// without it also carry for processors that have it. Every code gives the same results.
enum NnueCode { NNUE_BUILD_CODE, NNUE_AVX2_CODE };
// Uses that code and returns true; where the processor (or cpuFeatures) has no AVX2, uses the
// build's own and returns whether that was asked for. initTables asks for AVX2.
bool useNnueCode(NnueCode code);
// The instruction set of the code in use: "SSE2", "SSSE3" or "AVX2".
const char* nnueCodeName();
