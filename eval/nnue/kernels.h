// SPDX-License-Identifier: GPL-3.0-or-later
// The network's vector routines, one set per instruction set compiled: the build's own, and in
// the builds without AVX2 a second set compiled for AVX2, which the network code uses when the
// processor has it. Every set gives the integer results of the plain rules bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eval/nnue/nnue.h"

// The feature layer, whose layout every set shares.
extern int16_t FeatureBiases[NNUE_HIDDEN];
extern int16_t FeatureWeights[NNUE_FEATURES][NNUE_HIDDEN];

struct NnueKernels {
    const char* name;  // the instruction set: "SSE2", "SSSE3" or "AVX2"
    // Copies the small layers out of a network file image that passed its checks, into the
    // set's own layout.
    void (*loadLayers)(const unsigned char* file);
    // out = base - the removed rows + the added rows, lane by lane with wrap-around.
    void (*updateSums)(int16_t* out, const int16_t* base, const FeatureList& removed,
                       const FeatureList& added);
    // networkOutput of nnue.h.
    int (*networkOutput)(const int16_t* own, const int16_t* other);
};

extern const NnueKernels BuildKernels;
#if !defined(TARVOLIN_AVX2)
extern const NnueKernels Avx2Kernels;
#endif
