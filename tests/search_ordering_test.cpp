// SPDX-License-Identifier: GPL-3.0-or-later
// Move ordering: the staged picker, the history updates after a cutoff and the reduction
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "board/makemove.h"
#include "search/internal.h"
#include "support/random_play.h"
#include "support/search_setup.h"

namespace {

using testsupport::boardFrom;
using testsupport::moveText;

// White pawn g7 can push to g8 (lost to the rook) or take the knight f8 or the rook h8;
// the knight b3 takes a pawn, the bishop e1 a defended knight.
const char* const PROMOTIONS = "k4n1r/6P1/8/8/3p4/1Nn5/8/K3B3 w - - 0 1";

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        threads = createThreads(1);
        ASSERT_NE(threads, nullptr);
        limits = testsupport::depthLimits(1);
    }
    void TearDown() override { freeThreads(threads); }

    Thread& at(const char* fen) {
        prepareThread(threads[0], boardFrom(fen), limits);
        return threads[0];
    }

    struct Picked {
        Move move;
        int stage;
    };
    static std::vector<Picked> drain(Thread& t, Move tt, Move k1, Move k2, Move counter, int mode,
                                     int firstStage) {
        MoveSelector picker;
        startSelector(picker, t, tt, k1, k2, counter, 0, mode, firstStage);
        std::vector<Picked> out;
        while (Move m = nextMove(picker, mode == PICK_NOISY_ONLY)) out.push_back({m, picker.stage});
        EXPECT_EQ(nextMove(picker, false), NO_MOVE);
        return out;
    }
    static std::vector<std::string> texts(const std::vector<Picked>& picked, int stage) {
        std::vector<std::string> out;
        for (const Picked& p : picked)
            if (p.stage == stage) out.push_back(moveText(p.move));
        return out;
    }

    Thread* threads = nullptr;
    SearchLimits limits{};
};

TEST_F(PickerTest, GoodNoisyMovesComeByScoreWithQueenPromotionsFirst) {
    Thread& t = at(PROMOTIONS);
    auto picked = drain(t, NO_MOVE, NO_MOVE, NO_MOVE, NO_MOVE, PICK_NORMAL, PICK_TABLE_MOVE);
    // Promotions score as captures of nothing: queen promotions 128000, the rest 64000 like
    // the capture of a pawn; among equal scores the list order after removals decides.
    std::vector<std::string> good = {"g7f8q", "g7h8q", "e1c3",  "g7h8n", "g7h8b",
                                     "g7h8r", "b3d4",  "g7f8n", "g7f8b", "g7f8r"};
    EXPECT_EQ(texts(picked, PICK_WINNING_NOISY), good);
    // The pushes lose the piece: last, in the order first, last, second-to-last, ...
    std::vector<std::string> bad = {"g7g8q", "g7g8n", "g7g8b", "g7g8r"};
    EXPECT_EQ(texts(picked, PICK_LOSING_NOISY), bad);
    EXPECT_EQ(picked.back().stage, PICK_LOSING_NOISY);
}

TEST_F(PickerTest, NoisyOnlyModeStopsAfterTheGoodNoisyMoves) {
    Thread& t = at(PROMOTIONS);
    auto picked = drain(t, NO_MOVE, NO_MOVE, NO_MOVE, NO_MOVE, PICK_NOISY_ONLY, PICK_GEN_NOISY);
    EXPECT_EQ(picked.size(), 10u);
    for (const Picked& p : picked) EXPECT_EQ(p.stage, PICK_WINNING_NOISY);
}

TEST_F(PickerTest, SpecialMovesComeOnceInTheirStages) {
    Thread& t = at(PROMOTIONS);
    Move tt = makeMove(48 + 6, 56 + 6, PROMOTION, 3);  // g7g8q, a losing push
    Move killer1 = makeMove(4, 18);                    // e1c3, also a good capture
    Move killer2 = makeMove(17, 2);                    // b3c1, quiet
    Move counter = makeMove(0, 1);                     // a1b1, quiet
    auto picked = drain(t, tt, killer1, killer2, counter, PICK_NORMAL, PICK_TABLE_MOVE);
    ASSERT_GE(picked.size(), 4u);
    EXPECT_EQ(picked[0].move, tt);
    EXPECT_EQ(picked[0].stage, PICK_GEN_NOISY);
    std::map<Move, int> seen;
    for (const Picked& p : picked) seen[p.move]++;
    for (auto [move, count] : seen) EXPECT_EQ(count, 1) << moveText(move);
    EXPECT_EQ(texts(picked, PICK_FIRST_KILLER), std::vector<std::string>{});
    EXPECT_EQ(texts(picked, PICK_SECOND_KILLER), std::vector<std::string>{"b3c1"});
    EXPECT_EQ(texts(picked, PICK_COUNTER), std::vector<std::string>{"a1b1"});
    EXPECT_EQ(texts(picked, PICK_WINNING_NOISY)[2], "e1c3");
}

TEST_F(PickerTest, ImpossibleTableMovesAndKillersAreNeverReturned) {
    Thread& t = at(PROMOTIONS);
    const Move impossible[] = {
        makeMove(16, 24),             // a3a4: no piece there
        makeMove(63, 62),             // h8g8: the opponent's rook
        makeMove(17, 35),             // b3d5: not a knight move
        makeMove(54, 62, NORMAL, 0),  // g7g8 without promotion
        NULL_MOVE,
    };
    for (Move m : impossible) {
        auto picked = drain(t, m, m, NO_MOVE, m, PICK_NORMAL, PICK_TABLE_MOVE);
        for (const Picked& p : picked) EXPECT_NE(p.move, m) << moveText(m);
    }
}

// Every generated move once, plus each special move that is pseudo-legal, and nothing else,
// over positions from random play with table moves and killers taken from other positions.
TEST_F(PickerTest, ReturnsEachPseudoLegalMoveExactlyOnce) {
    uint64_t state = 12345;
    std::vector<Move> pool = {NO_MOVE, makeMove(12, 28), makeMove(6, 21), makeMove(52, 36)};
    int positions = 0;
    testsupport::randomPlay(24, 60, 99, [&](const Board& board, Move played) {
        Thread& t = threads[0];
        prepareThread(t, board, limits);
        Move special[4];
        for (Move& m : special) m = pool[testsupport::nextRandom(state) % pool.size()];
        if (special[1] == special[2]) special[2] = NO_MOVE;
        Move list[2 * MAX_MOVES];
        int count = collectNoisyMoves(t.board, list);
        count += collectQuietMoves(t.board, list + count);
        std::map<Move, int> expected;
        for (int i = 0; i < count; i++) expected[list[i]] = 1;
        for (Move m : special)
            if (isPseudoLegal(t.board, m)) expected[m] = 1;
        std::map<Move, int> got;
        for (const Picked& p :
             drain(t, special[0], special[1], special[2], special[3], PICK_NORMAL, PICK_TABLE_MOVE))
            got[p.move]++;
        EXPECT_EQ(got, expected) << positions;
        pool.push_back(played);
        positions++;
    });
    EXPECT_GT(positions, 500);
}

class HistoryTest : public PickerTest {};

TEST_F(HistoryTest, BonusAndMalusPullEntriesTowardsTheirBound) {
    const struct {
        int initial;
        bool best;
        int depth;
        int expected;
    } cases[] = {
        {16384, true, 20, 16384},    {0, true, 20, 12800}, {0, false, 20, -12800},
        {-16384, false, 25, -16384}, {0, true, 4, 512},    {1000, false, 5, 152},
        {-3000, true, -2, -3000},  // depth below 0 counts as 0: no change
    };
    Move best = makeMove(17, 2), other = makeMove(0, 1);  // b3c1, a1b1
    for (const auto& c : cases) {
        Thread& t = at(PROMOTIONS);
        Move target = c.best ? best : other;
        int16_t& entry = t.butterflyHistory[WHITE][moveFrom(target)][moveTo(target)];
        entry = int16_t(c.initial);
        Move quiets[] = {other, best};
        updateHistories(t, c.depth, best, quiets, 2, nullptr, 0);
        EXPECT_EQ(entry, c.expected) << c.initial << " " << c.best << " " << c.depth;
    }
}

TEST_F(HistoryTest, ShallowCutoffByTheOnlyQuietMoveKeepsQuietHistories) {
    Thread& t = at(PROMOTIONS);
    Move quiet = makeMove(17, 2), capture = makeMove(17, 27);  // b3c1, b3d4
    t.killers[0][0] = makeMove(0, 1);
    updateHistories(t, 3, quiet, &quiet, 1, &capture, 1);
    EXPECT_EQ(t.killers[0][0], quiet);
    EXPECT_EQ(t.killers[0][1], makeMove(0, 1));
    EXPECT_EQ(t.butterflyHistory[WHITE][17][2], 0);
    EXPECT_EQ(t.captureHistory[KNIGHT][27][PAWN], -288);  // 32 * -9
    // The same cutoff one ply deeper in the tree updates the quiet history too.
    updateHistories(t, 4, quiet, &quiet, 1, &capture, 1);
    EXPECT_EQ(t.butterflyHistory[WHITE][17][2], 512);
    EXPECT_EQ(t.killers[0][1], makeMove(0, 1));  // the best move is already the first killer
}

TEST_F(HistoryTest, NoisyBestMoveLeavesKillersAndCounterMoves) {
    Thread& t = at(PROMOTIONS);
    Move capture = makeMove(17, 27), promotion = makeMove(54, 61, PROMOTION, 3);
    Move noisies[] = {promotion, capture};
    updateHistories(t, 6, capture, nullptr, 0, noisies, 2);
    EXPECT_EQ(t.killers[0][0], NO_MOVE);
    EXPECT_EQ(t.captureHistory[KNIGHT][27][PAWN], 32 * 36);
    // Promotions are kept under captured type 0 whatever they take.
    EXPECT_EQ(t.captureHistory[PAWN][61][0], -32 * 36);
}

TEST(ReductionTable, EntriesTruncateTheLogarithmFormula) {
    const struct {
        int depth, moves, expected;
    } cases[] = {{2, 3, 1},  {8, 8, 2},  {10, 20, 3}, {32, 32, 6}, {63, 63, 8}, {1, 63, 0},
                 {63, 1, 0}, {0, 40, 0}, {40, 0, 0},  {3, 3, 1},   {5, 10, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(LmrTable[c.depth][c.moves], c.expected) << c.depth << " " << c.moves;
    for (int m = 0; m < 64; m++) EXPECT_EQ(LmrTable[1][m], 0) << m;
}

}  // namespace
