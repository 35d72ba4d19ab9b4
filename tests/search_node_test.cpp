// SPDX-License-Identifier: GPL-3.0-or-later
// Single nodes of the alpha-beta and quiescence searches: terminal values, the static
// evaluation after a null move, table cutoffs, the root's table move, stand pat, exchange
// threshold and delta pruning.
#include <gtest/gtest.h>

#include "search/internal.h"
#include "support/search_setup.h"
#include "support/tablebase_setup.h"

namespace {

using testsupport::boardFrom;

// Values of single nodes searched at a given ply of the thread.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        threads = createThreads(1);
        ASSERT_NE(threads, nullptr);
        limits = testsupport::depthLimits(1);
        stopFlag = 0;
        ttClear();
    }
    void TearDown() override { freeThreads(threads); }

    Thread& prepared(const char* fen, int ply) {
        Thread& t = threads[0];
        prepareThread(t, boardFrom(fen), limits);
        t.ply = ply;
        t.depth = 1;
        return t;
    }
    // The node's line is left in pv.
    int searchAt(const char* fen, int ply, int alpha, int beta, int depth) {
        Thread& t = prepared(fen, ply);
        if (setjmp(t.jumpBuffer)) {
            ADD_FAILURE() << "search abandoned";
            return 0;
        }
        return search(t, pv, alpha, beta, depth);
    }
    int quiescenceAt(const char* fen, int alpha, int beta) {
        Thread& t = prepared(fen, 1);
        PVLine pv;
        return qsearch(t, pv, alpha, beta);
    }
    int staticEval(const char* fen) {
        Thread& t = prepared(fen, 1);
        return staticEvaluation(t);
    }

    Thread* threads = nullptr;
    SearchLimits limits{};
    PVLine pv{};
};

TEST_F(NodeTest, TerminalPositionsScoreMateStalemateOrDraw) {
    const struct {
        const char* fen;
        int ply;
        int expected;
    } cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 80", 3, 3 - SCORE_MATE},  // mated at ply 3: -32125
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 80", 1, 1 - SCORE_MATE},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 80", 3, 0},  // stalemate
        {"8/8/8/4k3/8/8/8/KNN5 w - - 0 1", 2, 1},   // draw: nodes 1, so 1 - (1 & 2) = 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchAt(c.fen, c.ply, -SCORE_MATE, SCORE_MATE, 2), c.expected) << c.fen;
    // At the fifty-move limit even a mated side scores a draw.
    int v = searchAt("7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", 3, -SCORE_MATE, SCORE_MATE, 2);
    EXPECT_TRUE(v == 1 || v == -1) << v;
}

TEST_F(NodeTest, NullMoveReturnsTheNegatedPreviousEvaluation) {
    Thread& t = prepared("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4", 1);
    for (int previous : {37, -500, 0, 31000}) {
        t.moveAtPly[0] = NULL_MOVE;
        t.evalAtPly[0] = previous;
        EXPECT_EQ(staticEvaluation(t), 40 - previous);
    }
    t.moveAtPly[0] = makeMove(12, 28);
    EXPECT_EQ(staticEvaluation(t), evaluateFully(t.evalCaches, t.board, t.accumulator));
    t.moveAtPly[0] = NO_MOVE;
}

TEST_F(NodeTest, ZeroWindowNodesTakeSufficientTableResultsAndPvNodesDoNot) {
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    Board board = boardFrom(fen);
    const struct {
        int alpha, beta, storedDepth, bound, value;
        bool cut;
    } cases[] = {
        {99, 100, 4, BOUND_EXACT, 777, true},    {99, 100, 4, BOUND_LOWER, 777, true},
        {99, 100, 4, BOUND_UPPER, 777, false},   {99, 100, 4, BOUND_UPPER, -777, true},
        {99, 100, 3, BOUND_EXACT, 777, true},    {99, 100, 2, BOUND_EXACT, 777, false},
        {-500, 500, 9, BOUND_EXACT, 300, false},
    };
    for (const auto& c : cases) {
        ttClear();
        ttStore(board.key, NO_MOVE, c.value, 0, c.storedDepth, c.bound);
        int v = searchAt(fen, 1, c.alpha, c.beta, 3);
        uint64_t nodes = threads[0].nodes;
        EXPECT_EQ(nodes == 1 && v == c.value, c.cut)
            << c.alpha << " " << c.beta << " " << c.storedDepth << " " << c.bound << " " << v;
    }
}

// A root table entry that would pass the singular test below the root, with every move far
// above its margin: the root searches its table move as it stands and fails high on it, never
// cutting without a line on a rival, which may be a move the root must not play.
TEST_F(NodeTest, RootFailsHighOnItsTableMoveWithALine) {
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    const Move tableMove = makeMove(5, 26);  // f1c4
    const struct {
        const char* name;
        Move allowed;      // searchmoves with the table move, or none
        Move earlierLine;  // first move of an earlier MultiPV line, or none
    } cases[] = {
        {"all moves", NO_MOVE, NO_MOVE},
        {"searchmoves f1c4 f1b5", makeMove(5, 33), NO_MOVE},
        {"second line after d2d4", NO_MOVE, makeMove(11, 27)},
    };
    for (const auto& c : cases) {
        ttClear();
        ttStore(boardFrom(fen).key, tableMove, -900, 0, 8, BOUND_LOWER);
        limits = testsupport::depthLimits(1);
        limits.restrictMoves = c.allowed != NO_MOVE;
        limits.allowedMoves[0] = tableMove;
        limits.allowedMoves[1] = c.allowed;
        threads[0].pvIndex = c.earlierLine != NO_MOVE;
        threads[0].pvBestMoves[0] = c.earlierLine;
        int value = 0;
        testsupport::captureStdout([&] { value = searchAt(fen, 0, -1000, -990, 8); });
        EXPECT_GE(value, -990) << c.name;
        EXPECT_EQ(pv.length > 0 ? pv.moves[0] : NO_MOVE, tableMove)
            << c.name << ": value " << value;
    }
}

TEST_F(NodeTest, QuiescenceSearchesOnlyCapturesThatWinMaterial) {
    const struct {
        const char* fen;
        bool searched;
    } cases[] = {
        {"4k3/8/3p4/4n3/8/5N2/8/4K3 w - - 0 1", false},  // Nxe5 dxe5 is an even trade
        {"4k3/8/8/4n3/8/5N2/8/4K3 w - - 0 1", true},     // the knight hangs
        {"4k3/8/3p4/4q3/8/5N2/8/4K3 w - - 0 1", true},   // knight for queen
    };
    for (const auto& c : cases) {
        quiescenceAt(c.fen, -SCORE_MATE, SCORE_MATE);
        EXPECT_EQ(threads[0].nodes > 1, c.searched) << c.fen;
    }
}

TEST_F(NodeTest, DeltaPruningGivesUpWhenNoCaptureCanReachAlpha) {
    const struct {
        const char* fen;
        bool searched;
    } cases[] = {
        {"4k3/8/8/4p3/8/5N2/8/4K3 w - - 0 1", false},  // only pawns to win: margin 150
        {"4k3/8/8/4n3/8/5N2/8/4K3 w - - 0 1", true},   // a knight: margin 450
        {"4k3/8/8/4r3/8/5N2/8/4K3 w - - 0 1", true},   // a rook: margin 675
    };
    for (const auto& c : cases) {
        int eval = staticEval(c.fen);
        int v = quiescenceAt(c.fen, eval + 400, eval + 401);
        EXPECT_EQ(threads[0].nodes > 1, c.searched) << c.fen;
        if (!c.searched) {
            EXPECT_EQ(v, eval) << c.fen;
        }
    }
}

TEST_F(NodeTest, QuiescenceStandsPatInCheckAndTakesExactTableResults) {
    const char* mated = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 80";
    int eval = staticEval(mated);
    EXPECT_EQ(quiescenceAt(mated, -SCORE_MATE, SCORE_MATE), eval);
    EXPECT_GT(eval, -SCORE_DECISIVE);

    const char* quiet = "4k3/8/8/4n3/8/5N2/8/4K3 w - - 0 1";
    ttClear();
    ttStore(boardFrom(quiet).key, NO_MOVE, 123, 0, 0, BOUND_EXACT);
    EXPECT_EQ(quiescenceAt(quiet, -SCORE_MATE, SCORE_MATE), 123);
    EXPECT_EQ(threads[0].nodes, 1u);
}

// Below the root a tablebase win that the search does not reach lifts the node's result to
// the proof's value, which is then only a lower bound (a mate scores more); a proven loss that
// the search scores better is lowered to an upper bound.
TEST_F(NodeTest, ResultsKeptToATablebaseProofAreStoredWithTheProofsBound) {
    REQUIRE_SYZYGY();
    testsupport::captureStdout([] { setTablebasePath(testsupport::syzygyDir().c_str()); });
    const struct {
        const char* fen;
        int value, bound;
    } cases[] = {
        {"8/8/8/6k1/8/8/8/K6Q w - - 0 1", SCORE_TB_WIN - 1, BOUND_LOWER},
        {"8/8/8/6k1/8/8/8/K6Q b - - 0 1", 1 - SCORE_TB_WIN, BOUND_UPPER},
    };
    for (const auto& c : cases) {
        ttClear();
        EXPECT_EQ(searchAt(c.fen, 1, -SCORE_MATE, SCORE_MATE, 1), c.value) << c.fen;
        ProbeResult stored;
        ASSERT_TRUE(ttProbe(boardFrom(c.fen).key, 1, stored)) << c.fen;
        EXPECT_EQ(stored.bound, c.bound) << c.fen;
        EXPECT_EQ(stored.value, c.value) << c.fen;
    }
    testsupport::captureStdout([] { setTablebasePath("<empty>"); });
}

}  // namespace
