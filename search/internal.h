// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces the search's own files share: move picker, histories, node searches, time tests.
#pragma once

#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

enum PickStage : int {
    PICK_TABLE_MOVE = 0,
    PICK_GEN_NOISY = 1,
    PICK_WINNING_NOISY = 2,
    PICK_FIRST_KILLER = 4,
    PICK_SECOND_KILLER = 5,
    PICK_COUNTER = 6,
    PICK_QUIETS = 7,
    PICK_LOSING_NOISY = 8,
    PICK_FINISHED = 9,
};

enum PickMode : int { PICK_NORMAL = 0, PICK_NOISY_ONLY = 1 };

// One node's staged move supply. stage is the stage of the move returned last.
struct MoveSelector {
    int noisyCount;
    int noisyLeft;
    int quietLeft;
    int stage;
    int mode;
    int threshold;
    int scores[MAX_MOVES];
    Move moves[MAX_MOVES];
    Move ttMove;
    Move killer1;
    Move killer2;
    Move counterMove;
    Thread* thread;
    // With keepChecks, skipping quiet moves still lets those that give check through.
    bool keepChecks;
    bool checksFound;
    CheckSquares checks;
};

void startSelector(MoveSelector& picker, Thread& thread, Move ttMove, Move killer1, Move killer2,
                   Move counterMove, int threshold, int mode, int firstStage);
// The next move, 0 when none is left; skipQuiets stops quiet moves, killers and counter
// (but those that give check when the picker keeps checks).
Move nextMove(MoveSelector& picker, bool skipQuiets);
// True when the quiet move gives check.
bool givesCheck(MoveSelector& picker, Move move);

// History, killer and counter-move update after a beta cutoff at the thread's ply.
void updateHistories(Thread& thread, int depth, Move bestMove, const Move* quiets, int quietCount,
                     const Move* noisies, int noisyCount);
void updateKillers(Thread& thread, Move move);

using ContinuationRow = int16_t[6][64];

inline bool isRealMove(Move m) { return m != NO_MOVE && m != NULL_MOVE; }
inline int movedType(const Board& b, Move m) { return typeOf(b.squares[moveFrom(m)]); }
// Captured type for the capture history: 0 for en passant and every promotion.
inline int capturedIndex(const Board& b, Move m) {
    return (m & 0x2000) ? 0 : typeOf(b.squares[moveTo(m)]);
}
inline bool isQueenPromotion(Move m) { return moveKind(m) == PROMOTION && movePromotion(m) == 3; }

// Continuation-history rows keyed by the move one or two plies back; null when absent.
inline ContinuationRow* counterRow(Thread& t) {
    Move m = t.moveAtPly[t.ply - 1];
    return isRealMove(m) ? &t.counterHistory[t.pieceAtPly[t.ply - 1]][moveTo(m)] : nullptr;
}
inline ContinuationRow* followupRow(Thread& t) {
    Move m = t.moveAtPly[t.ply - 2];
    return isRealMove(m) ? &t.followupHistory[t.pieceAtPly[t.ply - 2]][moveTo(m)] : nullptr;
}
// The counter-move slot of the previous move; null when there is none.
inline Move* counterSlot(Thread& t) {
    Move m = t.moveAtPly[t.ply - 1];
    if (!isRealMove(m)) return nullptr;
    int byBlack = t.board.sideToMove == WHITE ? 6 : 0;
    return &t.counterMoves[byBlack + t.pieceAtPly[t.ply - 1]][moveTo(m)];
}

// The static evaluation of the thread's board. After a null move it is the previous
// position's, seen from the other side: the pieces are the same and only the tempo changes
// hands.
int staticEvaluation(Thread& thread);
int search(Thread& thread, PVLine& pv, int alpha, int beta, int depth);
int qsearch(Thread& thread, PVLine& pv, int alpha, int beta);
void iterativeDeepening(Thread& thread);
// A root move neither skipped nor left out by searchmoves.
bool rootCandidate(const SearchLimits& limits, Move m);
// Points the record at the limits and this search's time record, copies the board in and
// resets the per-search counters and the accumulator stack.
void prepareThread(Thread& thread, const Board& board, const SearchLimits& limits);

// The most one capture can win: the opponent's best piece, plus a promotion in reach.
int bestGain(const Board& board);
// Abandons the search (back to the thread's deepening loop) on stop or the hard limit.
void pollStop(Thread& thread);

// The most pieces of a position the tables are probed for: the largest table's, or fewer by
// SyzygyProbeLimit.
int probedPieces();
// Root tablebase step: true when the tables give the move without a search (reported in one
// info line); otherwise the moves worse than the tables' best are put into the limits'
// skipMoves (AnalysisMode).
bool settleRootFromTables(const Board& board, SearchLimits& limits, Move& bestMove);

// The fields of one "info depth ..." line.
struct InfoLine {
    int depth;
    int seldepth;
    int multipv;
    int value;  // clamped into [alpha, beta]; at either edge the score is a bound
    int alpha;
    int beta;
    int timeMs;
    uint64_t nodes;
    uint64_t tbhits;
    const PVLine* pv;
    int chess960;
    int material;  // of the root, for the expected result
};
// Prints the line in one write and flushes standard output.
void printInfoLine(const InfoLine& info);

void allocateTime(TimeBudget& budget, const SearchLimits& limits);
double softLimitMs(const TimeBudget& budget);
double elapsedMs(const TimeBudget& budget);
// Records the main thread's finished iteration; true when the search should stop.
bool finishIteration(Thread& thread);
