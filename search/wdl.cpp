// SPDX-License-Identifier: GPL-3.0-or-later
// The expected result of a score: a logistic model of the results of the engine's own games
// by score and material (docs/protocol.md says how it was fitted).
#include <algorithm>
#include <cmath>

#include "search/search.h"

namespace {

// Material of the start position, in the units of materialCount.
constexpr int START_MATERIAL = 78;
// The score of an even chance of a win (or a loss) and the width of the curve, each a + b x
// with x the material as a fraction of the start position's.
constexpr double EVEN_AT_NO_MATERIAL = 283.56, EVEN_BY_MATERIAL = -198.35;
constexpr double WIDTH_AT_NO_MATERIAL = 103.41, WIDTH_BY_MATERIAL = 64.97;

int perMille(double z) { return int(std::lround(1000 / (1 + std::exp(-z)))); }

}  // namespace

int materialCount(const Board& board) {
    constexpr int VALUES[5] = {1, 3, 3, 5, 9};
    int material = 0;
    for (int type = PAWN; type <= QUEEN; type++)
        material += VALUES[type] * countSquares(board.typeSets[type]);
    return material;
}

WinDrawLoss expectedResult(int score, int material) {
    const double x = double(std::min(material, START_MATERIAL)) / START_MATERIAL;
    const double even = EVEN_AT_NO_MATERIAL + EVEN_BY_MATERIAL * x;
    const double width = WIDTH_AT_NO_MATERIAL + WIDTH_BY_MATERIAL * x;
    const int win = perMille((score - even) / width);
    const int loss = std::min(perMille((-score - even) / width), 1000 - win);
    return {win, 1000 - win - loss, loss};
}
