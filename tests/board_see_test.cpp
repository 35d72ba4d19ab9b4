// SPDX-License-Identifier: GPL-3.0-or-later
// Static exchange evaluation: exchanges with known outcomes around their thresholds.
#include <gtest/gtest.h>

#include "board/see.h"
#include "support/move_text.h"
#include "support/random_play.h"
#include "support/start_tables.h"

using namespace testsupport;

namespace {

struct ExchangeCase {
    const char* name;
    const char* fen;
    const char* move;
    // The gain the side to move asks for, in the exchange values. The rows imply 100 for a pawn,
    // 450 for a knight or bishop, 675 for a rook and 1300 for a queen.
    int threshold;
    // 1 when the exchange brings at least the threshold, otherwise 0. Pairs of rows one point
    // apart pin down the exact gain.
    int expected;
};

const char* const UNDEFENDED_KNIGHT = "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1";
// The pawn wins 450 and is retaken for 100, which leaves 350: the answer is 1 at 350 and 0 at 351.
const char* const GUARDED_KNIGHT = "4k3/2p5/3n4/4P3/8/8/8/4K3 w - - 0 1";
const char* const GUARDED_PAWN = "4k3/2p5/3p4/8/8/8/8/3QK3 w - - 0 1";
// The second rook stands behind the first and can recapture on d5, so the pawn stays won. Without
// it, the result is 100 - 675 = -575.
const char* const ROOK_BATTERY = "3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1";
const char* const SINGLE_ROOK = "3rk3/8/8/3p4/8/8/3R4/4K3 w - - 0 1";
// The bishop on f2 covers d4, so the king may not retake there. Without the bishop it can, and the
// rook is lost for a pawn.
const char* const KING_GUARD_COVERED = "8/8/8/4k3/3p4/8/5B2/3R2K1 w - - 0 1";
const char* const KING_GUARD_ALONE = "8/8/8/4k3/3p4/8/8/3R2K1 w - - 0 1";
const char* const GUARDED_BISHOP = "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1";
// Castling captures nothing and counts as exactly 0, so it passes 0 and -50 but not 1.
const char* const CASTLING = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
// The captured pawn is not on the target square, and its 100 points must still be counted.
const char* const EN_PASSANT = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
const char* const EN_PASSANT_GUARDED = "3rk3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
// A promotion adds the new piece and gives up the pawn. Taking on b8 with a queen gives 675 + 1300
// - 100 = 1875, with a knight 675 + 450 - 100 = 1025. On a8 the new queen is retaken by the rook,
// which leaves -100.
const char* const PROMOTION = "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1";
// The bishop on b2 attacks d4 only after the pawn has left c3. If it were missed, the queen's
// recapture would bring the gain down to 0.
const char* const BISHOP_BEHIND_PAWN = "4k3/8/5q2/8/3p4/2P5/1B6/4K3 w - - 0 1";
// The rook on d8 joins once the one on d7 has recaptured: 100 - 450 + 675 - 675 = -350. With a
// single rook, Black would lose it for the knight and does better not to retake.
const char* const DEFENDERS_IN_BATTERY = "3rk3/3r4/8/3p4/8/4N3/8/3RK3 w - - 0 1";
const char* const SINGLE_DEFENDER = "4k3/3r4/8/3p4/8/4N3/8/3RK3 w - - 0 1";

const ExchangeCase CASES[] = {
    {"undefendedUpToGain", UNDEFENDED_KNIGHT, "e4d5", 450, 1},
    {"undefendedAboveGain", UNDEFENDED_KNIGHT, "e4d5", 451, 0},
    {"pawnTakesGuardedKnight", GUARDED_KNIGHT, "e5d6", 0, 1},
    {"pawnTakesGuardedKnightKeepsDifference", GUARDED_KNIGHT, "e5d6", 350, 1},
    {"pawnTakesGuardedKnightNotMore", GUARDED_KNIGHT, "e5d6", 351, 0},
    {"queenTakesGuardedPawn", GUARDED_PAWN, "d1d6", 0, 0},
    {"queenTakesGuardedPawnLosesQueen", GUARDED_PAWN, "d1d6", -1200, 1},
    {"queenTakesGuardedPawnBelowLoss", GUARDED_PAWN, "d1d6", -1199, 0},
    {"batteryWinsThePawn", ROOK_BATTERY, "d2d5", 100, 1},
    {"singleRookLosesTheExchange", SINGLE_ROOK, "d2d5", 100, 0},
    {"singleRookLosesTheRook", SINGLE_ROOK, "d2d5", -575, 1},
    {"kingCannotRetakeCoveredSquare", KING_GUARD_COVERED, "d1d4", 100, 1},
    {"kingRetakesUncoveredSquare", KING_GUARD_ALONE, "d1d4", 100, 0},
    {"knightTakesGuardedBishopEven", GUARDED_BISHOP, "e3d5", 0, 1},
    {"knightTakesGuardedBishopNoGain", GUARDED_BISHOP, "e3d5", 1, 0},
    {"castlingZero", CASTLING, "e1g1", 0, 1},
    {"castlingNegative", CASTLING, "e1c1", -50, 1},
    {"castlingPositive", CASTLING, "e1g1", 1, 0},
    {"enPassantGainsAPawn", EN_PASSANT, "e5d6", 100, 1},
    {"enPassantNotMore", EN_PASSANT, "e5d6", 101, 0},
    {"enPassantGuardedEven", EN_PASSANT_GUARDED, "e5d6", 0, 1},
    {"enPassantGuardedNoGain", EN_PASSANT_GUARDED, "e5d6", 1, 0},
    {"promotionRetaken", PROMOTION, "a7a8q", 0, 0},
    {"promotionRetakenLosesPawn", PROMOTION, "a7a8q", -100, 1},
    {"promotionCapture", PROMOTION, "a7b8q", 1875, 1},
    {"promotionCaptureNotMore", PROMOTION, "a7b8q", 1876, 0},
    {"promotionToKnightCapture", PROMOTION, "a7b8n", 1025, 1},
    {"bishopBehindCapturingPawn", BISHOP_BEHIND_PAWN, "c3d4", 100, 1},
    {"rearDefenderJoinsAfterRecapture", DEFENDERS_IN_BATTERY, "e3d5", 0, 0},
    {"singleDefenderRunsOut", SINGLE_DEFENDER, "e3d5", 0, 1},
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, Answers) {
    const ExchangeCase& c = GetParam();
    Board board;
    ASSERT_TRUE(setupFromFen(board, c.fen, 0));
    const Move move = findMove(board, c.move);
    // Stops when the text names no legal move, so a wrong row cannot be judged on NO_MOVE.
    ASSERT_NE(move, NO_MOVE);
    EXPECT_EQ(exchangeAtLeast(board, move, c.threshold), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ExchangeTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer falls from 1 to 0 exactly once as the threshold rises.
TEST(Exchange, AnswerIsMonotoneInTheThreshold) {
    // Must stay in rising order, since each answer is compared with the one before. The values sit
    // on both sides of the piece values and of the promotion gain 1875.
    const int thresholds[] = {-2000, -1300, -676, -675, -451, -450, -101, -100, -1,
                              0,     1,     99,   100,  101,  449,  450,  451,  674,
                              675,   676,   1299, 1300, 1301, 1875, 1876, 3000};
    randomPlay(30, 120, 0x5ee, [&](const Board& board, Move) {
        Move list[MAX_MOVES];
        int count = collectNoisyMoves(board, list);
        // Appends the quiet moves behind the noisy ones in the same array.
        count += collectQuietMoves(board, list + count);
        for (int i = 0; i < count; i++) {
            // Starting from 1 lets the first threshold give either answer. After that, ASSERT_LE
            // rejects a step from 0 back to 1.
            int previous = 1;
            for (int threshold : thresholds) {
                const int answer = exchangeAtLeast(board, list[i], threshold);
                ASSERT_LE(answer, previous) << textOf(list[i]) << " at " << threshold;
                previous = answer;
            }
        }
    });
}

}  // namespace
