// Static evaluation: the entry point with its caches, and the per-thread cache records.
#pragma once

#include "board/board.h"

struct Thread;

constexpr int TEMPO = 20;
constexpr int EVAL_CACHE_SIZE = 65536;
constexpr int PAWN_KING_CACHE_SIZE = 65536;
// With a network loaded it evaluates the positions whose endgame half of psqtSum is at most
// this far from zero.
constexpr int NNUE_GATE = 400;

struct PawnKingEntry {
    uint64_t key;
    Bitboard passed;
    PackedScore eval;
    PackedScore safety[2];
};

// Score for the side to move, tempo included.
int evaluate(Thread& thread, Board& board);
int evaluateFully(Thread& thread, Board& board);

// Parses the compiled-in network weights and allocates the shared rook-network cache.
void initTextNetworks();

// Prints the term table of the "eval" command for the board.
void printEvaluation(Thread& thread, Board& board);
