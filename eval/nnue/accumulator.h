// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of a thread's stack of network accumulators.
#pragma once

#include <cstdint>

#include "board/makemove.h"

constexpr int NNUE_HIDDEN = 256;
// A search starts at this entry of a thread's stack: the update may look as far back from
// any entry.
constexpr int ACCUMULATOR_ROOT = 4;

// The sums of one perspective refreshed with its king on one square, and the pieces they hold
// ([colour][type], kings not counted): the next refresh there adds and takes away only the
// pieces that differ. Valid while network matches the count of network loads.
struct alignas(64) RefreshEntry {
    int16_t sums[NNUE_HIDDEN];
    uint64_t pieces[2][5];
    uint32_t network;
};

// A thread's refresh entries: [perspective][king square].
struct RefreshCache {
    RefreshEntry entries[2][64];
};

struct alignas(64) Accumulator {
    int16_t sums[2][NNUE_HIDDEN];  // [perspective][unit]
    uint8_t computed;
    DirtyPiece dirty;     // the pieces that the move leading to the entry changed
    RefreshCache* cache;  // the thread's, the same for every entry of its stack
};

static_assert(sizeof(Accumulator) % 64 == 0, "accumulator entries must stay 64-byte aligned");
