// One entry of a thread's stack of network accumulators.
#pragma once

#include <cstdint>

constexpr int NNUE_HIDDEN = 256;
// A search starts at this entry of a thread's stack: the update may look as far back from
// any entry.
constexpr int ACCUMULATOR_ROOT = 4;

// The pieces that the move leading to an entry changed; square 64 means none.
struct DirtyPiece {
    int32_t count;
    int32_t piece[3];
    int32_t from[3];
    int32_t to[3];
};

struct alignas(64) Accumulator {
    int16_t sums[2][NNUE_HIDDEN];  // [perspective][unit]
    uint8_t computed;
    DirtyPiece dirty;
};

static_assert(sizeof(Accumulator) % 64 == 0, "accumulator entries must stay 64-byte aligned");
