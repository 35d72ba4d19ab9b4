// Draw detection and the values of terminal nodes inside the tree.
#include <gtest/gtest.h>

#include <sstream>

#include "board/makemove.h"
#include "search/internal.h"
#include "support/search_setup.h"

namespace {

using testsupport::boardFrom;

void playMoves(Board& board, const std::string& moves) {
    std::istringstream words(moves);
    std::string word;
    while (words >> word) {
        Move list[MAX_MOVES];
        int count = collectLegalMoves(board, list);
        Move found = NO_MOVE;
        for (int i = 0; i < count; i++)
            if (testsupport::moveText(list[i]) == word) found = list[i];
        ASSERT_NE(found, NO_MOVE) << word;
        UndoRecord undo;
        playMove(board, found, undo);
    }
}

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* const CYCLE = "g1f3 g8f6 f3g1 f6g8";

TEST(DrawDetection, RepetitionsInsideTheTreeCountOnceAndBeforeTheRootTwice) {
    const struct {
        std::string moves;
        int ply;
        bool draw;
    } cases[] = {
        {"", 0, false},
        // The start position comes back once: before the root it is not yet a draw...
        {CYCLE, 0, false},
        {CYCLE, 3, false},
        // ...nor when the root itself is the repeated position.
        {CYCLE, 4, false},
        // Twice before the root.
        {std::string(CYCLE) + " " + CYCLE, 0, true},
        {std::string(CYCLE) + " " + CYCLE, 5, true},
        // The position after e2e4 repeats four plies later; the root is the start position,
        // so the first occurrence lies inside the tree.
        {"e2e4 g8f6 g1f3 f6g8 f3g1", 5, true},
        {"e2e4 g8f6 g1f3 f6g8 f3g1", 4, false},
        // A pawn move in between cuts the history that can repeat.
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8", 10, true},
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", 0, true},
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8", 0, false},
    };
    for (const auto& c : cases) {
        Board board = boardFrom(START);
        playMoves(board, c.moves);
        EXPECT_EQ(isDraw(board, c.ply), c.draw) << c.moves << " at ply " << c.ply;
    }
}

TEST(DrawDetection, FiftyMovesAndInsufficientMaterial) {
    const struct {
        const char* fen;
        bool draw;
    } cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", true},  // mated, but the clock decides first
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 99 80", false},
        {"8/8/8/4k3/8/8/8/K7 w - - 0 1", true},      // bare kings
        {"8/8/8/4k3/8/8/8/KN6 w - - 0 1", true},     // one knight
        {"8/8/8/4k3/8/8/8/KB6 b - - 0 1", true},     // one bishop
        {"8/8/8/4k3/8/8/8/KNN5 w - - 0 1", true},    // two knights against the bare king
        {"8/8/8/4k3/8/8/8/KNNN4 w - - 0 1", false},  // three knights
        {"8/8/8/4k3/8/8/8/KBN5 w - - 0 1", false},   // bishop and knight
        {"8/8/8/4k3/8/8/8/KBB5 w - - 0 1", false},   // two bishops
        {"8/8/8/4k3/8/2b5/8/KB6 w - - 0 1", false},  // a piece on each side
        {"8/8/8/4k3/8/2n5/8/KN6 w - - 0 1", false},
        {"8/8/8/4k3/8/8/P7/K7 w - - 0 1", false},   // a pawn
        {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", false},   // a rook
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", false},   // a queen
        {"8/8/8/4k3/8/8/8/K1nn4 w - - 0 1", true},  // two knights for the other side
    };
    for (const auto& c : cases) EXPECT_EQ(isDraw(boardFrom(c.fen), 1), c.draw) << c.fen;
}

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

    int searchAt(const char* fen, int ply, int alpha, int beta, int depth) {
        Thread& t = threads[0];
        prepareThread(t, boardFrom(fen), limits);
        t.ply = ply;
        t.depth = 1;
        PVLine pv;
        if (setjmp(t.jumpBuffer)) {
            ADD_FAILURE() << "search abandoned";
            return 0;
        }
        return search(t, pv, alpha, beta, depth);
    }

    Thread* threads = nullptr;
    SearchLimits limits{};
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

}  // namespace
