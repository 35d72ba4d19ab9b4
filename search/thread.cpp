// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Builds, resets and frees the array of per-thread search records, loads a board into a record and
// sums the counters. createThreads takes one zero-filled block for the records and gives each its
// own accumulator stack and refresh cache. Every record stores the array's length and first
// element, so the other functions need only the array pointer and read the length from threads[0].
// attachBoard relies on the stack pointers set at creation.
static void attachStacks(Thread& t, int index, int count, Thread* first) {
    t.evalAtPly = t.evalStorage;
    // Indexes -4 to -1 reach the leading zero slots, so looking back up to four plies from the
    // root stays inside the storage.
    t.moveAtPly = t.moveStorage + 4;
    t.pieceAtPly = t.pieceStorage + 4;
    t.threadIndex = index;
    t.threadCount = count;
    t.threads = first;
}

Thread* createThreads(int count) {
    if (count < 1) count = 1;
    // Zero-filled pages: with the records whole cache lines, no line holds two threads.
    Thread* threads = static_cast<Thread*>(allocatePages(size_t(count) * sizeof(Thread)));
    if (!threads) return nullptr;
    for (int i = 0; i < count; i++) {
        Thread& t = threads[i];
        attachStacks(t, i, count, threads);
        size_t bytes = ACCUMULATOR_ENTRIES * sizeof(Accumulator);
        t.accumulatorStack = static_cast<Accumulator*>(alignedAlloc(bytes, 64));
        t.refreshCache = static_cast<RefreshCache*>(alignedAlloc(sizeof(RefreshCache), 64));
        if (!t.accumulatorStack || !t.refreshCache) {
            // Records not yet reached still hold null pointers from the zero-filled pages, and
            // freeThreads passes those to alignedFree too.
            freeThreads(threads);
            return nullptr;
        }
        // Entries are whole multiples of 64 bytes, so an aligned start aligns them all.
        if (reinterpret_cast<uintptr_t>(t.accumulatorStack) % 64 != 0) {
            printf("info string Unable to Align NNUE Stack on 64-byte boundry\n");
            fflush(stdout);
            exit(1);
        }
        memset(static_cast<void*>(t.accumulatorStack), 0, bytes);
        memset(static_cast<void*>(t.refreshCache), 0, sizeof(RefreshCache));
        // Must follow the memset, which would wipe the pointer.
        for (int k = 0; k < ACCUMULATOR_ENTRIES; k++) t.accumulatorStack[k].cache = t.refreshCache;
        t.accumulatorRoot = t.accumulatorStack + ACCUMULATOR_ROOT;
        t.accumulator = t.accumulatorRoot;
    }
    return threads;
}

void freeThreads(Thread* threads) {
    if (!threads) return;
    for (int i = 0; i < threads[0].threadCount; i++) {
        alignedFree(threads[i].accumulatorStack);
        alignedFree(threads[i].refreshCache);
    }
    // The records go last, since the loop and this size read threadCount from them.
    freePages(threads, size_t(threads[0].threadCount) * sizeof(Thread));
}

void resetThreadTables(Thread* threads) {
    for (int i = 0; i < threads[0].threadCount; i++) {
        Thread& t = threads[i];
        memset(static_cast<void*>(&t.evalCaches), 0, sizeof t.evalCaches);
        memset(t.killers, 0, sizeof t.killers);
        memset(t.counterMoves, 0, sizeof t.counterMoves);
        memset(t.butterflyHistory, 0, sizeof t.butterflyHistory);
        memset(t.captureHistory, 0, sizeof t.captureHistory);
        memset(t.counterHistory, 0, sizeof t.counterHistory);
        memset(t.followupHistory, 0, sizeof t.followupHistory);
    }
}

void attachBoard(Thread& thread, const Board& board) {
    thread.board = board;
    thread.accumulator = thread.accumulatorRoot;
    // Entries left from an earlier board would otherwise pass as computed for this one.
    for (int i = 0; i < ACCUMULATOR_ENTRIES; i++) thread.accumulatorStack[i].computed = 0;
    // No move leads to the root, so nothing is derived from it.
    thread.accumulatorRoot->dirty.count = 0;
}

// Not a snapshot: threads still counting can advance while the loop runs.
uint64_t totalNodes(const Thread* threads) {
    uint64_t sum = 0;
    for (int i = 0; i < threads[0].threadCount; i++)
        sum += threads[i].nodes.load(std::memory_order_relaxed);
    return sum;
}

uint64_t totalTbhits(const Thread* threads) {
    uint64_t sum = 0;
    for (int i = 0; i < threads[0].threadCount; i++)
        sum += threads[i].tbhits.load(std::memory_order_relaxed);
    return sum;
}
