// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal move tree against published values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "board/perft.h"
#include "support/start_tables.h"

namespace {

struct PerftCase {
    const char* name;
    const char* fen;
    // Length of the counted move sequences in half-moves.
    int depth;
    uint64_t leaves;
    // Rows marked slow run only on request. Each of them has more than 6 million leaves, and the
    // unmarked rows stay below 5 million.
    bool slow;
};

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* const FOOLS_MATE = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
const char* const KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
// En passant can uncover a check along a rank here. After e2e4, f4e3 would take both pawns off the
// fourth rank and open the line from the rook on b4 to the king on h4, so it must not be counted.
// The fifth rank holds the same trap for White after c7c5.
const char* const ENDGAME = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
// White starts in check from the bishop on b6, both sides have a pawn one step from promotion, and
// only Black has castling rights.
const char* const PROMOTIONS = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
const char* const CHECKS = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";
const char* const MIDDLEGAME =
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
// Chess960: rooks and kings next to or on their castling destinations.
const char* const CASTLE_ROOK_ON_DESTINATION =
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
// The kings already stand on the g-file, so castling with the h-rook moves only the rook, once the
// bishop has left the f-file.
const char* const CASTLE_KING_ON_DESTINATION =
    "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9";
// White's king on f1 and rook on g1 trade squares when castling, so neither piece may block or
// erase the other.
const char* const CASTLE_KING_TAKES_ROOK_SQUARE =
    "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9";
// White is to move and has no rights, so the first castling can come at the second half-move.
const char* const CASTLE_BLACK_ONLY =
    "qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9";

const PerftCase CASES[] = {
    {"start0", START, 0, 1, false},
    {"start1", START, 1, 20, false},
    {"start2", START, 2, 400, false},
    {"start3", START, 3, 8902, false},
    {"start4", START, 4, 197281, false},
    {"start5", START, 5, 4865609, false},
    {"start6", START, 6, 119060324, true},
    {"kiwipete1", KIWIPETE, 1, 48, false},
    {"kiwipete2", KIWIPETE, 2, 2039, false},
    {"kiwipete3", KIWIPETE, 3, 97862, false},
    {"kiwipete4", KIWIPETE, 4, 4085603, false},
    {"kiwipete5", KIWIPETE, 5, 193690690, true},
    {"endgame5", ENDGAME, 5, 674624, false},
    {"endgame7", ENDGAME, 7, 178633661, true},
    {"promotions4", PROMOTIONS, 4, 422333, false},
    {"promotions5", PROMOTIONS, 5, 15833292, true},
    {"checks4", CHECKS, 4, 2103487, false},
    {"checks5", CHECKS, 5, 89941194, true},
    {"middlegame4", MIDDLEGAME, 4, 3894594, false},
    {"middlegame5", MIDDLEGAME, 5, 164075551, true},
    {"castleRookOnDestination4", CASTLE_ROOK_ON_DESTINATION, 4, 326672, false},
    {"castleRookOnDestination5", CASTLE_ROOK_ON_DESTINATION, 5, 8146062, true},
    {"castleKingOnDestination4", CASTLE_KING_ON_DESTINATION, 4, 667366, false},
    {"castleKingOnDestination5", CASTLE_KING_ON_DESTINATION, 5, 16253601, true},
    {"castleKingTakesRookSquare4", CASTLE_KING_TAKES_ROOK_SQUARE, 4, 273318, false},
    {"castleKingTakesRookSquare5", CASTLE_KING_TAKES_ROOK_SQUARE, 5, 6417013, true},
    {"castleBlackOnly4", CASTLE_BLACK_ONLY, 4, 382958, false},
    {"castleBlackOnly5", CASTLE_BLACK_ONLY, 5, 9183776, true},
    // Depth 0 counts the empty sequence, even in a checkmate; with no legal move, checkmate
    // and stalemate count nothing at any depth from 1.
    {"checkmate0", FOOLS_MATE, 0, 1, false},
    {"checkmate1", FOOLS_MATE, 1, 0, false},
    {"checkmate3", FOOLS_MATE, 3, 0, false},
    {"stalemate1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 1, 0, false},
    {"stalemate2", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 2, 0, false},
};

class PerftTest : public ::testing::TestWithParam<PerftCase> {};

TEST_P(PerftTest, CountsPublishedLeaves) {
    const PerftCase& c = GetParam();
    // The test looks only at whether the variable exists, so an empty value or 0 also turns the
    // slow rows on. The skip comes before any work on the board.
    if (c.slow && !std::getenv("TARVOLIN_SLOW_TESTS")) GTEST_SKIP() << "set TARVOLIN_SLOW_TESTS";
    Board board;
    ASSERT_TRUE(setupFromFen(board, c.fen, 0));
    // Counting plays and takes back moves on this one board. The copy shows whether every move was
    // fully undone, judged by the hash key and the contents of the squares.
    Board before = board;
    EXPECT_EQ(countLeafNodes(board, c.depth), c.leaves);
    EXPECT_EQ(board.key, before.key);
    EXPECT_EQ(0, memcmp(board.squares, before.squares, sizeof board.squares));
}

INSTANTIATE_TEST_SUITE_P(Positions, PerftTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
