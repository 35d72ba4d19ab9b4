// SPDX-License-Identifier: GPL-3.0-or-later
// The builds without AVX2 compile the network's vector routines a second time for it, for the
// processors that have it. The headers come before the switch to AVX2, so that no inline
// function of theirs is compiled for it: the linker keeps one copy of each, which every
// caller would then run.
#include "platform/cpu.h"

#if !defined(TARVOLIN_AVX2)
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "eval/nnue/kernels.h"

#pragma GCC target("avx2")
#define TARVOLIN_AVX2 1
#define TARVOLIN_SSSE3 1
#define NNUE_KERNELS Avx2Kernels
#include "eval/nnue/kernels.cpp"
#endif
