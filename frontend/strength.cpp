// SPDX-License-Identifier: GPL-3.0-or-later
// Weaker play on request: a node budget and a random choice among the best lines, both set by
// the Elo asked for.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "frontend/frontend.h"

bool limitStrengthSetting = false;
int eloSetting = ELO_HIGHEST;

namespace {

// The play of level 0 (the weakest) to 1: nodes grow geometrically, noise falls linearly.
constexpr double NODES_AT_LEVEL_0 = 50;
constexpr double NODE_DOUBLINGS = 14;
constexpr double NOISE_AT_LEVEL_0 = 200;
constexpr int STRENGTH_LINES = 4;

// Levels whose strength was measured in matches (docs/protocol.md); in between, the level
// follows the Elo linearly.
struct Calibration {
    int elo;
    double level;
};
constexpr Calibration CALIBRATION[] = {{1320, 0.3}, {1910, 0.6}, {2360, 1.0}};
constexpr int CALIBRATED = int(std::size(CALIBRATION));
static_assert(CALIBRATION[0].elo == ELO_LOWEST && CALIBRATION[CALIBRATED - 1].elo == ELO_HIGHEST,
              "the UCI_Elo range is the calibrated one");

}  // namespace

double strengthLevel(int elo) {
    elo = std::clamp(elo, ELO_LOWEST, ELO_HIGHEST);
    int upper = 1;
    while (upper < CALIBRATED - 1 && CALIBRATION[upper].elo < elo) upper++;
    const Calibration &low = CALIBRATION[upper - 1], &high = CALIBRATION[upper];
    return low.level + (high.level - low.level) * (elo - low.elo) / (high.elo - low.elo);
}

void weakenLimits(double level, int candidates, uint64_t seed, SearchLimits& limits) {
    uint64_t nodes = uint64_t(NODES_AT_LEVEL_0 * std::exp2(NODE_DOUBLINGS * level));
    limits.maxNodes = limits.maxNodes ? std::min(limits.maxNodes, nodes) : nodes;
    limits.choiceNoise = int(NOISE_AT_LEVEL_0 * (1 - level));
    limits.choiceSeed = seed;
    limits.pvLines = std::max(limits.pvLines, std::min(STRENGTH_LINES, candidates));
}
