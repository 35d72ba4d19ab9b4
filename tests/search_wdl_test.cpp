// SPDX-License-Identifier: GPL-3.0-or-later
// The expected result of a score: per mille shares that sum to 1000, a win that grows and a
// loss that falls with the score, the two sides' views that mirror each other, and material
// counted from the board.
#include <gtest/gtest.h>

#include "search/search.h"
#include "support/start_tables.h"

namespace {

// Scores from a certain loss through equal to a certain win, mate scores included.
constexpr int SCORES[] = {-SCORE_MATE,
                          -SCORE_TB_WIN,
                          -3000,
                          -800,
                          -301,
                          -300,
                          -150,
                          -90,
                          -1,
                          0,
                          1,
                          2,
                          45,
                          90,
                          299,
                          300,
                          800,
                          3000,
                          SCORE_TB_WIN,
                          SCORE_MATE - 1};
constexpr int MATERIALS[] = {0, 1, 3, 8, 14, 26, 40, 58, 78, 79, 103};

TEST(SearchWdl, SharesSumToAThousandAndFollowTheScore) {
    for (int material : MATERIALS) {
        WinDrawLoss previous = expectedResult(-SCORE_MATE - 1, material);
        for (int score : SCORES) {
            const WinDrawLoss r = expectedResult(score, material);
            EXPECT_EQ(r.win + r.draw + r.loss, 1000) << score << " " << material;
            EXPECT_GE(r.win, 0);
            EXPECT_GE(r.draw, 0);
            EXPECT_GE(r.loss, 0);
            EXPECT_GE(r.win, previous.win) << score << " " << material;
            EXPECT_LE(r.loss, previous.loss) << score << " " << material;
            previous = r;
        }
    }
}

TEST(SearchWdl, TheOtherSideSeesTheMirroredResult) {
    for (int material : MATERIALS) {
        for (int score : SCORES) {
            const WinDrawLoss ours = expectedResult(score, material);
            const WinDrawLoss theirs = expectedResult(-score, material);
            // Rounding may move one per mille between a share and the draw.
            EXPECT_NEAR(ours.win, theirs.loss, 1) << score << " " << material;
            EXPECT_NEAR(ours.loss, theirs.win, 1) << score << " " << material;
        }
    }
}

TEST(SearchWdl, ClearScoresAreDecidedAndEqualOnesAreNot) {
    for (int material : MATERIALS) {
        EXPECT_EQ(expectedResult(SCORE_MATE - 1, material).win, 1000) << material;
        EXPECT_EQ(expectedResult(-SCORE_MATE, material).loss, 1000) << material;
        const WinDrawLoss equal = expectedResult(0, material);
        EXPECT_EQ(equal.win, equal.loss) << material;
        EXPECT_GT(equal.draw, 0) << material;
    }
    // With less material an edge decides less: more draws at the same score.
    EXPECT_GT(expectedResult(100, 8).draw, expectedResult(100, 78).draw);
}

TEST(SearchWdl, MaterialCountsEveryPieceButTheKings) {
    struct Case {
        const char* fen;
        int material;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 78},
        {"8/8/8/4k3/8/8/8/4K3 w - - 0 1", 0},
        {"8/8/8/4k3/8/8/4P3/4K3 b - - 0 1", 1},
        {"4k3/8/8/8/8/8/8/RN2K1BQ w - - 0 1", 20},
        {"qqqqkqqq/8/8/8/8/8/8/4K3 w - - 0 1", 63},
    };
    for (const Case& c : cases) {
        Board board;
        ASSERT_TRUE(setupFromFen(board, c.fen, 0)) << c.fen;
        EXPECT_EQ(materialCount(board), c.material) << c.fen;
    }
}

}  // namespace
