// SPDX-License-Identifier: GPL-3.0-or-later
// Time allocation and the main thread's tests after each finished iteration.
#include <algorithm>

#include "platform/platform.h"
#include "search/internal.h"

namespace {

// Lengthens the target when the value falls or jumps, and tracks best-move stability.
void adjustForIteration(TimeBudget& tb, int d) {
    int prev = tb.values[d - 1], cur = tb.values[d];
    // The tests stack: a fall of 45 passes all three and multiplies the target by 1.05 cubed,
    // about 1.158.
    if (prev > cur + 10) tb.idealMs *= 1.05;
    if (prev > cur + 20) tb.idealMs *= 1.05;
    if (prev > cur + 40) tb.idealMs *= 1.05;
    if (cur > prev + 15) tb.idealMs *= 1.025;
    if (cur > prev + 30) tb.idealMs *= 1.05;
    // Decays before the move test, so a changed best move leaves exactly 9, which takes nine
    // unchanged iterations to reach 0.
    tb.stability = tb.stability > 0 ? tb.stability - 1 : 0;
    if (tb.bestMoves[d] != tb.bestMoves[d - 1]) tb.stability = 9;
}

}  // namespace

void allocateTime(TimeBudget& tb, const SearchLimits& l) {
    if (l.managedTime) {
        double t = l.clockMs - moveOverheadSetting, c = l.incrementMs, m = l.movesToGo;
        if (m >= 0) {
            tb.idealMs = 0.67 * t / (m + 5) + c;
            tb.maxMs = 4 * t / (m + 7) + c;
            tb.hardMs = 10 * t / (m + 10) + c;
        } else {
            // With t = 60000 and c = 1000, u is 85000, giving 1530, 8500 and 17000 ms.
            double u = t + 25 * c;
            tb.idealMs = 0.9 * u / 50;
            tb.maxMs = 5 * u / 50;
            tb.hardMs = 10 * u / 50;
        }
        // The increment can lift a limit above the time left on the clock, hence the caps.
        tb.idealMs = std::min(tb.idealMs, t);
        tb.maxMs = std::min(tb.maxMs, t);
        tb.hardMs = std::min(tb.hardMs, t);
    }
    // Comes last, so a fixed move time replaces any managed limits.
    if (l.fixedTime) tb.idealMs = tb.maxMs = tb.hardMs = l.moveTimeMs;
}

double softLimitMs(const TimeBudget& tb) {
    // Stability 9 stretches the target by 1.945, still capped by maxMs.
    return std::min(tb.idealMs * (1 + 0.105 * tb.stability), tb.maxMs);
}

double elapsedMs(const TimeBudget& tb) { return nowMs() - tb.startMs; }

bool finishIteration(Thread& t) {
    TimeBudget& tb = *t.timer;
    const SearchLimits& l = *t.limits;
    int d = t.depth;
    // Recorded before any return, because startSearch takes its answer from the entry at
    // lastDepth.
    tb.lastDepth = d;
    tb.values[d] = t.pvValues[0];
    tb.bestMoves[d] = t.pvBestMoves[0];
    tb.ponderMoves[d] = t.pvPonderMoves[0];
    bool pondering = ponderFlag.load(std::memory_order_relaxed) != 0;
    double elapsed = elapsedMs(tb);
    if (l.managedTime) {
        // Runs while pondering too, so idealMs already reflects those iterations once pondering
        // ends.
        if (d > 3) adjustForIteration(tb, d);
        if (pondering) return false;
        if (elapsed > softLimitMs(tb) || elapsed > tb.hardMs) return true;
    } else if (pondering) {
        return false;
    }
    if (l.fixedTime && elapsed > l.moveTimeMs) return true;
    // Mate in n moves scores SCORE_MATE - (2n - 1).
    if (l.mateMoves && tb.values[d] >= SCORE_MATE + 1 - 2 * l.mateMoves) return true;
    return l.fixedDepth && l.maxDepth <= d;
}
