// SPDX-License-Identifier: GPL-3.0-or-later
// Static evaluation: the entry point with its caches, and the per-thread cache records.
#pragma once

#include "board/board.h"

struct Accumulator;

constexpr int TEMPO = 20;
// Static evaluations (before tempo) never leave +-EVAL_LIMIT: the search's mate and
// tablebase scores start far above it, and the cache keeps values in 16 bits.
constexpr int EVAL_LIMIT = 30000;
constexpr int EVAL_CACHE_SIZE = 65536;
constexpr int PAWN_KING_CACHE_SIZE = 65536;
// With a network loaded it evaluates the positions whose endgame half of psqtSum is at most
// this far from zero.
constexpr int NNUE_GATE = 400;

// What the evaluation reads of the pawns alone.
struct PawnFigures {
    // White's pawns blocked by a black pawn, on dark (0) and light (1) squares; Black's blocked
    // pawns stand a rank higher, on squares of the other colour.
    uint8_t lockedOn[2];
    // The row of the closedness bonuses.
    uint8_t closedness;
};

struct PawnKingEntry {
    uint64_t key;
    Bitboard passed;
    PackedScore eval;
    PackedScore safety[2];
    PawnFigures figures;
};
static_assert(sizeof(PawnKingEntry) == 32);

// The caches of one search thread's evaluations; its thread record owns them.
struct EvalCaches {
    uint64_t evalCache[EVAL_CACHE_SIZE];
    PawnKingEntry pawnKingCache[PAWN_KING_CACHE_SIZE];
};

// Score for the side to move, tempo included. A network evaluates through accumulator, the
// entry of the board's position; without one the hand-written terms do.
int evaluate(EvalCaches& caches, const Board& board, Accumulator* accumulator = nullptr);
int evaluateFully(EvalCaches& caches, const Board& board, Accumulator* accumulator = nullptr);
// Caches an evaluation given from White's view, clamped to +-EVAL_LIMIT, and returns it
// for the side to move with tempo; every evaluation that enters the cache goes through it.
int cacheEvaluation(EvalCaches& caches, const Board& board, int whiteValue);

// Parses the compiled-in network weights and allocates the shared rook-network cache.
void initTextNetworks();

// Prints the term table of the "eval" command for the board.
void printEvaluation(EvalCaches& caches, const Board& board, Accumulator* accumulator);
