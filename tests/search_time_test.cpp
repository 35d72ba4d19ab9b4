// SPDX-License-Identifier: GPL-3.0-or-later
// Time allocation and the main thread's tests after each finished iteration.
#include <gtest/gtest.h>

#include "search/internal.h"
#include "support/search_setup.h"

namespace {

// Checks the search's time control in three layers: how allocateTime turns limits into ideal,
// maximum and hard times, how finishIteration updates those times and decides whether to stop, and
// how a node limit ends a real search. The allocation tests need no threads. The iteration tests
// feed invented results to finishIteration through a fixture, so no position is searched and
// results depend on the clock only through startMs. Budgets are filled by allocateTime or by hand
// before an iteration is finished, because finishIteration reads them through the thread's timer
// pointer.
SearchLimits managed(double clock, double increment, double movesToGo) {
    SearchLimits l{};
    l.managedTime = 1;
    l.clockMs = clock;
    l.incrementMs = increment;
    l.movesToGo = movesToGo;
    return l;
}

// The last two rows show an overhead of 100 ms: 1000 - 100 = 900 caps both maximum and hard time,
// while 50 - 100 = -50 becomes all three limits instead of being clamped to zero.
TEST(TimeAllocation, ManagedTimeFollowsClockIncrementAndMovesToGo) {
    const struct {
        double clock, increment, movesToGo, ideal, max, hard;
    } cases[] = {
        {60000, 0, 20, 1605.32, 8874.07, 19966.67},
        {60000, 1000, -1, 1528.2, 8490, 16980},
        {1000, 1000, -1, 466.2, 900, 900},  // capped at the clock minus the overhead
        {50, 0, -1, -50, -50, -50},         // less than the overhead: negative limits
    };
    for (const auto& c : cases) {
        TimeBudget tb{};
        allocateTime(tb, managed(c.clock, c.increment, c.movesToGo));
        EXPECT_NEAR(tb.idealMs, c.ideal, 0.01) << c.clock << " " << c.increment;
        EXPECT_NEAR(tb.maxMs, c.max, 0.01) << c.clock << " " << c.increment;
        EXPECT_NEAR(tb.hardMs, c.hard, 0.01) << c.clock << " " << c.increment;
    }
}

TEST(TimeAllocation, StabilityStretchesTheSoftLimitUpToTheMaximum) {
    TimeBudget tb{};
    allocateTime(tb, managed(60000, 1000, -1));
    EXPECT_NEAR(softLimitMs(tb), 1528.2, 1e-6);
    tb.stability = 9;
    EXPECT_NEAR(softLimitMs(tb), 2972.349, 1e-6);
    // At stability 9 the factor is 2972.349 / 1528.2 = 1.945, so an ideal of 5000 would give 9725;
    // the maximum of 8490 wins.
    tb.idealMs = 5000;
    EXPECT_DOUBLE_EQ(softLimitMs(tb), 8490);
}

TEST(TimeAllocation, FixedMoveTimeSetsEveryLimitAndOtherwiseNoneIsSet) {
    SearchLimits fixed{};
    fixed.fixedTime = 1;
    fixed.moveTimeMs = 500;
    TimeBudget tb{};
    allocateTime(tb, fixed);
    EXPECT_EQ(tb.idealMs, 500);
    EXPECT_EQ(tb.maxMs, 500);
    EXPECT_EQ(tb.hardMs, 500);
    SearchLimits depth{};
    depth.fixedDepth = 1;
    depth.maxDepth = 6;
    TimeBudget none{};
    allocateTime(none, depth);
    EXPECT_EQ(none.idealMs, 0);
    EXPECT_EQ(none.hardMs, 0);
}

// The main thread's record after finished iterations with given first-line results.
class IterationTest : public ::testing::Test {
protected:
    void SetUp() override {
        threads = createThreads(1);
        ASSERT_NE(threads, nullptr);
        // The flag is global, so it is cleared on both sides of a test to keep a pondering case
        // from leaking into the next one.
        ponderFlag = 0;
    }
    void TearDown() override {
        ponderFlag = 0;
        freeThreads(threads);
    }
    // Plays the part of a completed iteration: fills in only the first line's result and returns
    // the stop decision. The ponder move is best + 1, so a recorded ponder move can be told apart
    // from the best move.
    bool finish(int depth, int value, Move best) {
        Thread& t = threads[0];
        t.limits = &limits;
        t.timer = &tb;
        t.depth = depth;
        t.pvValues[0] = value;
        t.pvBestMoves[0] = best;
        t.pvPonderMoves[0] = Move(best + 1);
        return finishIteration(t);
    }
    Thread* threads = nullptr;
    SearchLimits limits{};
    TimeBudget tb{};
};

TEST_F(IterationTest, RecordsTheFirstLineOfEachIteration) {
    limits.fixedDepth = 1;
    limits.maxDepth = 3;
    EXPECT_FALSE(finish(1, 15, 100));
    EXPECT_FALSE(finish(2, -7, 200));
    EXPECT_TRUE(finish(3, 40, 300));
    EXPECT_EQ(tb.lastDepth, 3);
    EXPECT_EQ(tb.values[2], -7);
    EXPECT_EQ(tb.bestMoves[3], 300);
    EXPECT_EQ(tb.ponderMoves[1], 101);
}

// A fall in value lengthens the target more than a rise: a drop of 11 gives 1.05 and a drop of 41
// gives 1.05 cubed, while a rise of 16 gives 1.025.
TEST_F(IterationTest, ValueSwingsLengthenTheTargetAndMoveChangesResetStability) {
    const struct {
        int previous, current;
        bool moveChanges;
        double factor;
        int stability;
    } cases[] = {
        {0, 0, false, 1.0, 3},          {11, 0, false, 1.05, 3},
        {21, 0, false, 1.05 * 1.05, 3}, {41, 0, false, 1.05 * 1.05 * 1.05, 3},
        {0, 16, false, 1.025, 3},       {0, 31, false, 1.025 * 1.05, 3},
        {0, 10, true, 1.0, 9},
    };
    for (const auto& c : cases) {
        // The huge clock keeps the time limits far away, so every finish call returns false and
        // only the adjustments are observed.
        limits = managed(1e9, 0, -1);
        tb = TimeBudget{};
        tb.startMs = nowMs();
        allocateTime(tb, limits);
        double ideal = tb.idealMs;
        tb.stability = 5;
        // Iterations 1 to 3 leave the target and the stability alone.
        for (int d = 1; d <= 3; d++) EXPECT_FALSE(finish(d, 500, 100));
        EXPECT_EQ(tb.idealMs, ideal);
        EXPECT_EQ(tb.stability, 5);
        EXPECT_FALSE(finish(4, c.previous, 100));
        // Taken after iteration 4, whose fall from 500 may itself stretch the target; the ratio
        // then isolates the step from previous to current.
        double before = tb.idealMs;
        EXPECT_FALSE(finish(5, c.current, c.moveChanges ? 200 : 100));
        EXPECT_NEAR(tb.idealMs / before, c.factor, 1e-12) << c.previous << " " << c.current;
        // Two iterations with an unchanged move take stability from 5 to 3; a new move in
        // iteration 5 sets it to 9.
        EXPECT_EQ(tb.stability, c.stability) << c.previous << " " << c.current;
    }
}

TEST_F(IterationTest, StopsWhenTimeIsUpUnlessPondering) {
    const struct {
        int managedTime, fixedTime, fixedDepth, maxDepth, ponder;
        double limitMs;
        bool stops;
    } cases[] = {
        {1, 0, 0, 0, 0, -1, true},    // negative limits stop after any iteration
        {1, 0, 0, 0, 1, -1, false},   // pondering
        {1, 0, 0, 0, 0, 1e9, false},  // plenty of time
        {0, 1, 0, 0, 0, -1, true},    // fixed move time passed
        {0, 1, 0, 0, 1, -1, false},   // pondering
        {0, 0, 1, 2, 0, 0, true},     // depth reached
        {0, 0, 1, 2, 1, 0, false},    // pondering
        {0, 0, 1, 5, 0, 0, false},    // depth not reached
        {0, 0, 0, 0, 0, 0, false},    // infinite
    };
    for (const auto& c : cases) {
        limits = SearchLimits{};
        limits.managedTime = c.managedTime;
        limits.fixedTime = c.fixedTime;
        limits.moveTimeMs = c.limitMs;
        limits.fixedDepth = c.fixedDepth;
        limits.maxDepth = c.maxDepth;
        tb = TimeBudget{};
        tb.startMs = nowMs();
        // With startMs just set, elapsed time is at least 0 and so already past -1. The zero
        // limits in the depth and infinite rows must not stop anything by themselves, since
        // neither time mode is on.
        tb.idealMs = tb.maxMs = tb.hardMs = c.limitMs;
        ponderFlag = c.ponder;
        EXPECT_EQ(finish(2, 0, 100), c.stops) << &c - cases;
    }
}

// A node limit ends the search at the first node past it (depth 1 always completes), and
// the answer is the last completed depth's move.
TEST(NodeLimit, StopsTheSearchPastTheCount) {
    Thread* threads = createThreads(1);
    Board board = testsupport::boardFrom(START_FEN);
    for (uint64_t limit : {1u, 3000u, 20000u}) {
        SearchLimits limits{};
        limits.startMs = nowMs();
        limits.pvLines = 1;
        limits.maxNodes = limit;
        Move best, ponder;
        stopFlag.store(0);
        std::string output =
            testsupport::captureStdout([&] { startSearch(threads, board, limits, best, ponder); });
        // A search that has just begun names no current move.
        EXPECT_EQ(output.find("currmove"), std::string::npos) << output;
        const uint64_t nodes = threads[0].nodes.load();
        EXPECT_NE(best, NO_MOVE);
        EXPECT_GE(threads[0].timer->lastDepth, 1);
        // With a limit of 1, depth 1 still runs to its end, so the count may pass the limit and
        // only the move and depth are checked.
        if (limit > 1) {
            EXPECT_EQ(nodes, limit) << limit;
        }
    }
    freeThreads(threads);
}

}  // namespace
