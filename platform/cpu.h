// SPDX-License-Identifier: GPL-3.0-or-later
// The vector instruction sets of the build, derived from its switches: TARVOLIN_AVX2 in the
// PEXT build, TARVOLIN_SSSE3 in the POPCNT and PEXT builds; SSE2 is part of every x86-64
// build. Code selects its vector variant by these names only. And what the processor running
// the program offers beyond them.
#pragma once

#if defined(TARVOLIN_PEXT)
#define TARVOLIN_AVX2 1
#endif
#if defined(TARVOLIN_POPCNT)
#define TARVOLIN_SSSE3 1
#endif

#if defined(TARVOLIN_AVX2) && !defined(__AVX2__)
#error "the PEXT build is compiled for AVX2 (-mavx2)"
#endif
#if defined(TARVOLIN_SSSE3) && !defined(__SSSE3__)
#error "the POPCNT build is compiled for SSSE3 (-mssse3)"
#endif

struct CpuFeatures {
    bool avx2;  // the instructions, and the system saves the 256-bit registers
};

// Environment variable that, set to anything, hides every feature from cpuFeatures: the
// program then runs the code of its build's own instruction set only.
constexpr char BASELINE_VARIABLE[] = "TARVOLIN_BASELINE";

// The processor's features, looked up at the first call.
CpuFeatures cpuFeatures();
