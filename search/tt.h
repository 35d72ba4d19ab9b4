// SPDX-License-Identifier: GPL-3.0-or-later
// The transposition table: one shared by the search threads, and tables of their own for
// threads that ask for one.
#pragma once

#include <cstdint>

#include "board/moves.h"

enum Bound : int { BOUND_NONE = 0, BOUND_LOWER = 1, BOUND_UPPER = 2, BOUND_EXACT = 3 };

struct HashEntry {
    int8_t depth;
    uint8_t genBound;
    int16_t eval;
    int16_t value;
    uint16_t move;
    uint16_t key16;
};

// A bucket whose stamp differs from the table's current one was written before the last
// clear and reads as empty.
struct HashBucket {
    HashEntry entries[3];
    uint16_t clearStamp;
};

static_assert(sizeof(HashEntry) == 10 && sizeof(HashBucket) == 32, "table layout");

struct ProbeResult {
    int depth;
    int bound;
    int value;
    int eval;
    Move move;
};

// Resizes to the largest power of two of MiB not above the request (2 MiB below 4).
// Returns the size in MiB actually allocated; on failure the previous table stays (or
// the smallest one) and the returned size says what is in use.
uint64_t ttResize(uint64_t megabytes);
// The size in MiB that ttResize allocates for a request when the memory is there.
uint64_t ttRoundedSize(uint64_t megabytes);
// Empties the table: every bucket goes stale at once, and the whole table is zeroed only
// when the stamp comes round again.
void ttClear();
void ttNewSearch();
// Gives the calling thread a table of its own, of the size ttResize makes, for its searches and
// every call here, which then leave the shared table alone (what the engine's search threads
// use); false, with the thread back on the shared table, when the memory is not there.
bool ttUseOwnTable(uint64_t megabytes);
// Frees the calling thread's own table; the thread is back on the shared one.
void ttReleaseOwnTable();
bool ttProbe(uint64_t key, int ply, ProbeResult& result);
void ttStore(uint64_t key, Move move, int value, int eval, int depth, int bound);
int ttHashfull();
void ttPrefetch(uint64_t key);
uint64_t ttSizeMegabytes();
