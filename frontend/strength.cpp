// SPDX-License-Identifier: GPL-3.0-or-later
// Weaker play on request: a node budget and a random choice among the best lines, both set by
// the Elo asked for.
#include <algorithm>
#include <cmath>

#include "frontend/frontend.h"

bool limitStrengthSetting = false;
int eloSetting = ELO_HIGHEST;

namespace {

// The play of level 0 (the weakest) to 1: nodes grow geometrically, noise falls linearly.
constexpr double NODES_AT_LEVEL_0 = 50;
constexpr double NODE_DOUBLINGS = 14;
constexpr double NOISE_AT_LEVEL_0 = 200;
constexpr int STRENGTH_LINES = 4;

}  // namespace

double strengthLevel(int elo) {
    return std::clamp(double(elo - ELO_LOWEST) / (ELO_HIGHEST - ELO_LOWEST), 0.0, 1.0);
}

void weakenLimits(double level, int candidates, uint64_t seed, SearchLimits& limits) {
    uint64_t nodes = uint64_t(NODES_AT_LEVEL_0 * std::exp2(NODE_DOUBLINGS * level));
    limits.maxNodes = limits.maxNodes ? std::min(limits.maxNodes, nodes) : nodes;
    limits.choiceNoise = int(NOISE_AT_LEVEL_0 * (1 - level));
    limits.choiceSeed = seed;
    limits.pvLines = std::max(limits.pvLines, std::min(STRENGTH_LINES, candidates));
}
