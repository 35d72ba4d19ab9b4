// SPDX-License-Identifier: GPL-3.0-or-later
// Packed middlegame/endgame scores: S(mg, eg) = eg * 65536 + mg in one 32-bit integer.
#pragma once

#include <cstdint>

using PackedScore = int32_t;

constexpr PackedScore S(int mg, int eg) {
    return PackedScore(uint32_t(eg) * 65536u + uint32_t(mg));
}
constexpr int mgOf(PackedScore s) { return int16_t(uint16_t(uint32_t(s))); }
constexpr int egOf(PackedScore s) { return int32_t(uint32_t(s) + 32768u) >> 16; }
