// SPDX-License-Identifier: GPL-3.0-or-later
// The per-search-thread record and the thread array.
#pragma once

#include <atomic>
#include <csetjmp>

#include "board/makemove.h"
#include "eval/evaluate.h"
#include "eval/nnue/accumulator.h"

struct SearchLimits;
struct TimeBudget;

constexpr int MAX_PLY = 128;
constexpr int STACK_SIZE = 132;
// Accumulator entries per thread: the leading entries before the root and one per ply
// up to the deepest node (ply MAX_PLY) with room to spare.
constexpr int ACCUMULATOR_ENTRIES = ACCUMULATOR_ROOT + STACK_SIZE;

struct PVLine {
    Move moves[MAX_PLY];
    int length;
};

// Cache-line aligned, so that no line holds the fields of two threads.
struct alignas(64) Thread {
    Board board;
    PVLine rootPv;
    const SearchLimits* limits;
    TimeBudget* timer;
    int pvIndex;
    int pvValues[256];
    Move pvBestMoves[256];
    Move pvPonderMoves[256];
    int depth;
    int seldepth;
    int ply;
    // Read by the main thread for its info line while this thread counts: relaxed atomics,
    // written only by the owning thread (load and store, no read-modify-write).
    std::atomic<uint64_t> nodes;
    std::atomic<uint64_t> tbhits;
    int* evalAtPly;
    Move* moveAtPly;
    int* pieceAtPly;
    Accumulator* accumulatorStack;
    Accumulator* accumulatorRoot;
    Accumulator* accumulator;  // the entry of the board's position
    RefreshCache* refreshCache;
    UndoRecord undoAtPly[STACK_SIZE];
    EvalCaches evalCaches;
    Move killers[MAX_PLY + 1][2];
    Move counterMoves[12][64];
    int16_t butterflyHistory[2][64][64];
    int16_t captureHistory[6][64][5];
    int16_t counterHistory[6][64][6][64];
    int16_t followupHistory[6][64][6][64];
    int threadIndex;
    int threadCount;
    Thread* threads;
    jmp_buf jumpBuffer;
    // Storage behind the per-ply pointers: four leading zero slots for moves and pieces.
    int evalStorage[STACK_SIZE];
    Move moveStorage[STACK_SIZE + 4];
    int pieceStorage[STACK_SIZE + 4];
};

// A new zero-filled array of count records (count is clamped to at least 1), or null
// when the memory is not available.
Thread* createThreads(int count);
void freeThreads(Thread* threads);
void resetThreadTables(Thread* threads);

// Copies the board into the record, its position at the root of the record's accumulator
// stack with every entry to be computed afresh.
void attachBoard(Thread& thread, const Board& board);

// Counters summed over the whole array, read while the threads may still be counting.
uint64_t totalNodes(const Thread* threads);
uint64_t totalTbhits(const Thread* threads);
