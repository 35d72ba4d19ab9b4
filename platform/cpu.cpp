// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's features from cpuid, the same on every system.
#include "platform/cpu.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The register state the system saves on a thread switch (XCR0).
uint64_t savedRegisterState() {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t(high) << 32 | low;
}

CpuFeatures detectFeatures() {
    CpuFeatures features{};
    if (getenv(BASELINE_VARIABLE)) return features;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
    const bool avxState = (c & bit_OSXSAVE) && (c & bit_AVX) && (savedRegisterState() & 6) == 6;
    if (!avxState || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
    features.avx2 = (b & bit_AVX2) != 0;
    return features;
}

}  // namespace

CpuFeatures cpuFeatures() {
    static const CpuFeatures features = detectFeatures();
    return features;
}
