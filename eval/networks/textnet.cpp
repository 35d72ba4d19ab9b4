// SPDX-License-Identifier: GPL-3.0-or-later
// Weight-text parsing, the pawn-and-king network, and the rook network with its shared cache.
#include "eval/networks/textnet.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "eval/evaluate.h"

extern const char PAWN_KING_WEIGHTS[];
extern const char ROOK_PAWN_WEIGHTS[];

PawnKingNet PawnKingLayers;
RookPawnNet RookPawnLayers;

namespace {

// Hidden sums after the kings and pawns, shared by all threads. A writer makes the sequence
// odd while it stores; a reader that sees an odd or changed sequence treats the entry as a
// miss, so sums are never taken with the key of another store. Sequence 0: never written.
struct RookCacheEntry {
    std::atomic<uint32_t> sequence;
    std::atomic<uint64_t> key;
    std::atomic<uint32_t> sums[ROOK_PAWN_HIDDEN];
};

RookCacheEntry RookNetworkCache[ROOK_NETWORK_CACHE_SIZE];

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Reads the next number of the text; false at the end or on a token that is not a finite
// decimal number.
bool readNumber(const char*& cursor, double& value) {
    while (isSpace(*cursor)) cursor++;
    if (*cursor == '\0') return false;
    char* end = nullptr;
    value = strtod(cursor, &end);
    if (end == cursor || !(*end == '\0' || isSpace(*end)) || !std::isfinite(value)) return false;
    cursor = end;
    return true;
}

// One neuron: its input count (which must match the shape), the weights, then the bias.
// The weight of input i goes to weights[i * stride].
bool readNeuron(const char*& cursor, int inputs, float* weights, int stride, float& bias) {
    double value;
    if (!readNumber(cursor, value) || value != inputs) return false;
    for (int i = 0; i < inputs; i++) {
        if (!readNumber(cursor, value)) return false;
        weights[i * stride] = float(value);
    }
    if (!readNumber(cursor, value)) return false;
    bias = float(value);
    return true;
}

bool readPawnKing(const char* cursor, PawnKingNet& net) {
    for (int j = 0; j < PAWN_KING_HIDDEN; j++)
        if (!readNeuron(cursor, PAWN_KING_INPUTS, &net.hiddenWeights[0][j], PAWN_KING_HIDDEN,
                        net.hiddenBiases[j]))
            return false;
    for (int k = 0; k < 2; k++)
        if (!readNeuron(cursor, PAWN_KING_HIDDEN, net.outputWeights[k], 1, net.outputBiases[k]))
            return false;
    return true;
}

bool readRookPawn(const char* cursor, RookPawnNet& net) {
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        if (!readNeuron(cursor, ROOK_PAWN_INPUTS, net.hiddenWeights[k], 1, net.hiddenBiases[k]))
            return false;
    return readNeuron(cursor, ROOK_PAWN_HIDDEN, net.outputWeights, 1, net.outputBias);
}

void clearRookNetworkCache() {
    for (RookCacheEntry& entry : RookNetworkCache) {
        entry.sequence.store(0, std::memory_order_relaxed);
        entry.key.store(0, std::memory_order_relaxed);
    }
}

// Acquire loads of the fields order the second sequence load after them, and a field
// written by a later store implies that its odd sequence is visible to that second load.
bool readCachedSums(const RookCacheEntry& entry, uint64_t key, float* sums) {
    uint32_t before = entry.sequence.load(std::memory_order_acquire);
    if (before == 0 || (before & 1)) return false;
    if (entry.key.load(std::memory_order_acquire) != key) return false;
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        sums[k] = std::bit_cast<float>(entry.sums[k].load(std::memory_order_acquire));
    return entry.sequence.load(std::memory_order_relaxed) == before;
}

// Skipped when another thread is storing into the same entry. Release stores keep the
// odd sequence ahead of the fields and the fields ahead of the final even sequence.
void storeCachedSums(RookCacheEntry& entry, uint64_t key, const float* sums) {
    uint32_t sequence = entry.sequence.load(std::memory_order_relaxed);
    if (sequence & 1) return;
    if (!entry.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    entry.key.store(key, std::memory_order_release);
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        entry.sums[k].store(std::bit_cast<uint32_t>(sums[k]), std::memory_order_release);
    uint32_t next = sequence + 2 == 0 ? 2 : sequence + 2;
    entry.sequence.store(next, std::memory_order_release);
}

int pawnKingInput(int code, int square) {
    switch (code) {
        case pieceCode(PAWN, WHITE):
            return square - 8;
        case pieceCode(KING, WHITE):
            return 48 + square;
        case pieceCode(PAWN, BLACK):
            return 104 + square;
        default:
            return 160 + square;
    }
}

int rookPawnInput(int code, int square) {
    switch (code) {
        case pieceCode(PAWN, WHITE):
            return square - 8;
        case pieceCode(PAWN, BLACK):
            return square + 40;
        case pieceCode(KING, WHITE):
            return square + 96;
        case pieceCode(KING, BLACK):
            return square + 160;
        case pieceCode(ROOK, WHITE):
            return square + 224;
        default:
            return square + 288;
    }
}

// The two king squares, lower first.
void orderedKings(const Board& board, int& first, int& second) {
    first = kingSquare(board, WHITE);
    second = kingSquare(board, BLACK);
    if (second < first) std::swap(first, second);
}

// Adds the input weights of the pieces, lowest square first, to the hidden sums.
void addRookPawnInputs(const Board& board, Bitboard pieces, float* h) {
    const RookPawnNet& net = RookPawnLayers;
    while (pieces) {
        int s = popLowest(pieces);
        int in = rookPawnInput(board.squares[s], s);
        for (int k = 0; k < ROOK_PAWN_HIDDEN; k++) h[k] += net.hiddenWeights[k][in];
    }
}

void rookPawnSums(const Board& board, float* h) {
    const RookPawnNet& net = RookPawnLayers;
    int k1, k2;
    orderedKings(board, k1, k2);
    int in1 = rookPawnInput(board.squares[k1], k1);
    int in2 = rookPawnInput(board.squares[k2], k2);
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        h[k] = (net.hiddenBiases[k] + net.hiddenWeights[k][in1]) + net.hiddenWeights[k][in2];
    addRookPawnInputs(board, board.typeSets[PAWN], h);
}

}  // namespace

bool parsePawnKingText(const char* text, PawnKingNet& net) {
    if (readPawnKing(text, net)) return true;
    memset(&net, 0, sizeof net);
    return false;
}

bool parseRookPawnText(const char* text, RookPawnNet& net) {
    if (readRookPawn(text, net)) return true;
    memset(&net, 0, sizeof net);
    return false;
}

bool loadTextNetworks(const char* pawnKingText, const char* rookPawnText) {
    bool pawnKingOk = parsePawnKingText(pawnKingText, PawnKingLayers);
    bool rookPawnOk = parseRookPawnText(rookPawnText, RookPawnLayers);
    clearRookNetworkCache();
    return pawnKingOk && rookPawnOk;
}

void initTextNetworks() { loadTextNetworks(PAWN_KING_WEIGHTS, ROOK_PAWN_WEIGHTS); }

PackedScore pawnKingNetwork(const Board& board) {
    const PawnKingNet& net = PawnKingLayers;
    int k1, k2;
    orderedKings(board, k1, k2);
    const float* row1 = net.hiddenWeights[pawnKingInput(board.squares[k1], k1)];
    const float* row2 = net.hiddenWeights[pawnKingInput(board.squares[k2], k2)];
    float h[PAWN_KING_HIDDEN];
    for (int j = 0; j < PAWN_KING_HIDDEN; j++) h[j] = (net.hiddenBiases[j] + row1[j]) + row2[j];
    for (Bitboard pawns = board.typeSets[PAWN]; pawns;) {
        int s = popLowest(pawns);
        const float* row = net.hiddenWeights[pawnKingInput(board.squares[s], s)];
        for (int j = 0; j < PAWN_KING_HIDDEN; j++) h[j] += row[j];
    }

    // An inactive unit adds a zero: with finite weights that changes at most the sign of a
    // zero sum, which truncates to the same value.
    float out[2] = {net.outputBiases[0], net.outputBiases[1]};
    for (int j = 0; j < PAWN_KING_HIDDEN; j++) {
        const float active = h[j] >= 0 ? h[j] : 0.0f;
        out[0] += active * net.outputWeights[0][j];
        out[1] += active * net.outputWeights[1][j];
    }
    return S(int(out[0]), int(out[1]));
}

float rookNetwork(const Board& board) {
    const RookPawnNet& net = RookPawnLayers;
    RookCacheEntry& entry = RookNetworkCache[board.pawnKingKey & (ROOK_NETWORK_CACHE_SIZE - 1)];
    float h[ROOK_PAWN_HIDDEN];
    if (!readCachedSums(entry, board.pawnKingKey, h)) {
        rookPawnSums(board, h);
        storeCachedSums(entry, board.pawnKingKey, h);
    }
    addRookPawnInputs(board, board.typeSets[ROOK], h);

    float out = net.outputBias;
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        if (h[k] >= 0) out += h[k] * net.outputWeights[k];
    return out;
}
