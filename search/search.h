// SPDX-License-Identifier: GPL-3.0-or-later
// The search entry, its limits and time record, and the values the search shares.
#pragma once

#include <atomic>

#include "board/moves.h"

struct Thread;

constexpr int SCORE_MATE = 32128;
constexpr int SCORE_TB_WIN = 31128;
constexpr int SCORE_DECISIVE = 31000;
constexpr int SCORE_NONE = 32129;
constexpr int MAX_DEPTH = 127;

struct SearchLimits {
    double startMs;
    double clockMs;
    double incrementMs;
    double movesToGo;
    double moveTimeMs;
    bool isInfinite;
    bool fixedTime;
    bool managedTime;
    bool fixedDepth;
    bool restrictMoves;
    int maxDepth;
    int pvLines;
    // 0: none; else the search ends once its threads have counted this many nodes together
    // (depth 1 always completes).
    uint64_t maxNodes;
    // 0: none; else the search ends once it has proven a mate in this many moves or fewer.
    int mateMoves;
    // 0: the best line is played; else the line whose value plus a random number from 0 to
    // choiceNoise (centipawns, drawn from choiceSeed) is highest.
    int choiceNoise;
    uint64_t choiceSeed;
    // Each list ends at its first NO_MOVE.
    Move allowedMoves[256];
    Move skipMoves[256];
};

struct TimeBudget {
    int lastDepth;
    int values[128];
    Move bestMoves[128];
    Move ponderMoves[128];
    double startMs;
    double idealMs;
    double maxMs;
    double hardMs;
    int stability;
};

// Set by "stop" and by the search when thread 0 ends; polled at every node.
extern std::atomic<int> stopFlag;
// Set while pondering: no time or depth test ends the search.
extern std::atomic<int> ponderFlag;

// Option values read by the search.
extern int moveOverheadSetting;
extern int syzygyProbeDepthSetting;
extern bool analysisModeSetting;
// Off: a win or loss the fifty-move rule spoils counts as won or lost all the same.
extern bool syzygy50MoveRuleSetting;
// Tables are probed only for positions of at most this many pieces.
extern int syzygyProbeLimitSetting;
// Info lines with a score also carry the expected win, draw and loss per mille.
extern bool showWdlSetting;

extern int LmrTable[64][64];
void initLmrTable();

// Fills every start-up table, in this order: the attack and other bitboard tables, the
// evaluation's tables, the reduction table, the Zobrist keys, a 16 MB transposition table
// and the text networks' weights.
void initTables();

// Fifty-move rule, repetition (once inside the tree, twice before the root) or too little
// material to mate; ply is the distance of the board from the search root.
bool isDraw(const Board& board, int ply);

// Expected result per mille for the side to move, the three summing to 1000.
struct WinDrawLoss {
    int win;
    int draw;
    int loss;
};
// Material of both sides: pawn 1, knight and bishop 3, rook 5, queen 9.
int materialCount(const Board& board);
// The result expected of a search score (centipawns, mate scores included) at that material.
WinDrawLoss expectedResult(int score, int material);

// Searches the board on every thread of the array; the calling thread is thread 0.
// bestMove is 0 only when the root has no legal move (or none of the searchmoves).
void startSearch(Thread* threads, const Board& board, SearchLimits& limits, Move& bestMove,
                 Move& ponderMove);
