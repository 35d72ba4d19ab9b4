// SPDX-License-Identifier: GPL-3.0-or-later
// Attack tables against attacks computed by walking the board, and the attack queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/start_tables.h"

namespace {

// Checks precomputed attack tables and attack queries against a slow reference that steps over the
// board by file and rank. The reference, walk, knows only offsets, bounds and blockers and reads
// none of the attack tables, so an error in a table cannot hide in both sides of a comparison. The
// table tests first pin hand-written values and then go through squares, pairs and occupancies in
// bulk. The parameterised test builds on the same walk through referenceAttacks to check queries
// on real positions.
struct Offset {
    int file;
    int rank;
};

// The order inside these lists does not matter, since walk joins the reached squares into one set.
const std::vector<Offset> DIAGONALS = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const std::vector<Offset> STRAIGHTS = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const std::vector<Offset> KING_OFFSETS = {{1, 1},  {1, 0},  {1, -1}, {0, 1},
                                          {0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
const std::vector<Offset> KNIGHT_OFFSETS = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                            {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// Maps a name to file plus 8 times rank: "a1" is 0, "c2" is 2 + 8 = 10, "h8" is 63. The text is
// not checked.
int at(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

Bitboard squares(const std::vector<std::string>& names) {
    Bitboard set = 0;
    for (const std::string& name : names) set |= squareBit(at(name.c_str()));
    return set;
}

// Squares reached from the square by the offsets; sliding repeats each offset until a
// blocker (included) or the edge.
Bitboard walk(int square, const std::vector<Offset>& offsets, bool sliding, Bitboard blockers) {
    Bitboard result = 0;
    for (const Offset& o : offsets) {
        // File and rank are kept apart so that a step off the side ends the ray: from h4 one step
        // right gives file 8 and stops, where square arithmetic would land on a5.
        int f = fileOf(square) + o.file, r = rankOf(square) + o.rank;
        while (f >= 0 && f < 8 && r >= 0 && r < 8) {
            result |= squareBit(makeSquare(f, r));
            // Tested after the square is added, which is what includes the blocker. A leaper
            // leaves here after its single step.
            if (!sliding || (blockers & squareBit(makeSquare(f, r)))) break;
            f += o.file;
            r += o.rank;
        }
    }
    return result;
}

TEST(BitOperations, CountsAndCodes) {
    struct Case {
        Bitboard set;
        int count;
        int lowest;
        int highest;
    };
    // The two-ended set 0x8000000000000001 separates the lowest from the highest square, and
    // 0x5555555555555555 has its top bit at 62, not 63.
    const Case cases[] = {
        {~0ULL, 64, 0, 63},
        {1, 1, 0, 0},
        {1ULL << 63, 1, 63, 63},
        {0x8000000000000001ULL, 2, 0, 63},
        {0x00ff00000000ff00ULL, 16, 8, 55},
        {0x5555555555555555ULL, 32, 0, 62},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countSquares(c.set), c.count) << c.set;
        EXPECT_EQ(lowestSquare(c.set), c.lowest) << c.set;
        EXPECT_EQ(highestSquare(c.set), c.highest) << c.set;
        EXPECT_EQ(hasSeveral(c.set), c.count > 1) << c.set;
        EXPECT_EQ(isSingle(c.set), c.count == 1) << c.set;
        EXPECT_EQ(countSparse(c.set), c.count) << c.set;
    }
    // The empty set is checked apart from the table because it has no lowest or highest square to
    // expect.
    EXPECT_EQ(countSparse(0), 0);
    EXPECT_EQ(countSquares(0), 0);
    EXPECT_FALSE(isSingle(0));
    EXPECT_EQ(typeOf(EMPTY), NO_TYPE);
    // An empty square must report neither colour, so 2 lies outside WHITE and BLACK.
    EXPECT_EQ(colourOf(EMPTY), 2);
}

TEST(AttackTables, EdgeCases) {
    struct Case {
        const char* what;
        Bitboard actual;
        Bitboard expected;
    };
    // The king on a1 reaches b1, a2 and b2, bits 1, 8 and 9, hence 0x302. The Between rows fix its
    // rules: both ends are excluded, and pairs that are unaligned, equal or adjacent give the
    // empty set.
    const Case cases[] = {
        {"king a1", KingStep[at("a1")], 0x302},
        {"knight a1", KnightJump[at("a1")], squares({"c2", "b3"})},
        {"white pawn h7", PawnCapture[WHITE][at("h7")], squares({"g8"})},
        {"white pawn a8", PawnCapture[WHITE][at("a8")], 0},
        {"black pawn a1", PawnCapture[BLACK][at("a1")], 0},
        {"black pawn e5", PawnCapture[BLACK][at("e5")], squares({"d4", "f4"})},
        {"between a1 h8", Between[at("a1")][at("h8")],
         squares({"b2", "c3", "d4", "e5", "f6", "g7"})},
        {"between a1 b3", Between[at("a1")][at("b3")], 0},
        {"between e1 e1", Between[at("e1")][at("e1")], 0},
        {"between e1 e2", Between[at("e1")][at("e2")], 0},
        {"between h1 a1", Between[at("h1")][at("a1")],
         squares({"b1", "c1", "d1", "e1", "f1", "g1"})},
        {"between e8 e5", Between[at("e8")][at("e5")], squares({"e7", "e6"})},
        {"between a4 d1", Between[at("a4")][at("d1")], squares({"b3", "c2"})},
        {"neighbours a", NeighbourFiles[0], 0x202020202020202ULL},
        {"neighbours b", NeighbourFiles[1], 0x505050505050505ULL},
        {"neighbours h", NeighbourFiles[7], 0x4040404040404040ULL},
        {"file c", FileMask[2], 0x404040404040404ULL},
        {"rank 8", RankMask[7], 0xff00000000000000ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Pawns are checked on all 64 squares, the first and last ranks included, where the walk gives an
// empty set once the step leaves the board.
TEST(AttackTables, LeaperTablesMatchOffsets) {
    for (int s = 0; s < 64; s++) {
        EXPECT_EQ(KingStep[s], walk(s, KING_OFFSETS, false, 0)) << s;
        EXPECT_EQ(KnightJump[s], walk(s, KNIGHT_OFFSETS, false, 0)) << s;
        EXPECT_EQ(PawnCapture[WHITE][s], walk(s, {{-1, 1}, {1, 1}}, false, 0)) << s;
        EXPECT_EQ(PawnCapture[BLACK][s], walk(s, {{-1, -1}, {1, -1}}, false, 0)) << s;
    }
}

TEST(AttackTables, MaskSizes) {
    EXPECT_EQ(countSquares(BishopEntry[at("a1")].mask), 6);
    // From a1 a rook has 6 relevant squares on each line, 12 in all; from d4 it has 5 on the file
    // and 5 on the rank, 10 in all. The last square of a ray is left out because a piece there
    // does not change the attack set.
    EXPECT_EQ(countSquares(RookEntry[at("a1")].mask), 12);
    EXPECT_EQ(countSquares(RookEntry[at("d4")].mask), 10);
    EXPECT_EQ(RookEntry[at("a1")].mask,
              squares({"a2", "a3", "a4", "a5", "a6", "a7", "b1", "c1", "d1", "e1", "f1", "g1"}));
}

// Masks are the empty-board rays without the edges that do not hold the square; blocks are
// laid out one after the other and fill the arrays exactly.
TEST(AttackTables, SliderEntriesAndBlocks) {
    struct Kind {
        const SliderEntry* entries;
        const std::vector<Offset>* rays;
        long total;
    };
    for (const Kind& kind :
         {Kind{BishopEntry, &DIAGONALS, 5248}, Kind{RookEntry, &STRAIGHTS, 102400}}) {
        long offset = 0;
        for (int s = 0; s < 64; s++) {
            const SliderEntry& e = kind.entries[s];
            // For a rook on a1 the square's own rank 1 and file A are not treated as edges, so b1
            // to g1 and a2 to a7 stay, while h1 and a8 are removed.
            Bitboard edges = ((RANK_1 | RANK_8) & ~RankMask[rankOf(s)]) |
                             ((FILE_A | FILE_H) & ~FileMask[fileOf(s)]);
            EXPECT_EQ(e.mask, walk(s, *kind.rays, true, 0) & ~edges) << s;
            // The shift keeps as many top bits as the mask has squares: 12 squares give a shift of
            // 52 and an index from 0 to 4095.
            EXPECT_EQ(e.shift, uint64_t(64 - countSquares(e.mask))) << s;
            EXPECT_EQ(e.attacks - kind.entries[0].attacks, offset) << s;
            // A mask of n squares owns 2^n attack sets, so the next square's block must start
            // exactly that far on; the rook block of a1 takes 4096.
            offset += 1L << countSquares(e.mask);
        }
        EXPECT_EQ(offset, kind.total);
    }
    for (int s = 0; s < 64; s++) {
        EXPECT_EQ(BishopEntry[s].magic, BishopMagic[s]);
        EXPECT_EQ(RookEntry[s].magic, RookMagic[s]);
    }
}

// Every subset of every mask (this is where a colliding multiplier shows), then random
// occupancies of the whole board at several densities.
TEST(AttackTables, SliderLookupsEqualWalkedRays) {
    for (int s = 0; s < 64; s++) {
        for (Bitboard mask : {BishopEntry[s].mask, RookEntry[s].mask}) {
            Bitboard subset = 0;
            // A do-while, because the empty subset comes first and is also the value that ends the
            // loop.
            do {
                ASSERT_EQ(bishopAttacks(s, subset), walk(s, DIAGONALS, true, subset)) << s;
                ASSERT_EQ(rookAttacks(s, subset), walk(s, STRAIGHTS, true, subset)) << s;
                // Steps to the next subset of the mask. With mask 101 in binary the values run
                // 000, 001, 100, 101 and back to 000.
                subset = (subset - mask) & mask;
            } while (subset);
        }
    }
    // The fixed seed repeats the same occupancies on each run, so a failure can be reproduced.
    uint64_t state = 0x5eed;
    for (int i = 0; i < 200000; i++) {
        int s = i & 63;
        Bitboard occupancy = nextRandom(state);
        // Each further AND roughly halves the density: about half of the squares, then a quarter,
        // then an eighth. Sparse boards let the long rays through.
        if (i % 3 == 1) occupancy &= nextRandom(state);
        if (i % 3 == 2) occupancy &= nextRandom(state) & nextRandom(state);
        ASSERT_EQ(bishopAttacks(s, occupancy), walk(s, DIAGONALS, true, occupancy)) << s;
        ASSERT_EQ(rookAttacks(s, occupancy), walk(s, STRAIGHTS, true, occupancy)) << s;
        ASSERT_EQ(queenAttacks(s, occupancy),
                  walk(s, DIAGONALS, true, occupancy) | walk(s, STRAIGHTS, true, occupancy));
    }
}

TEST(AttackTables, BetweenAndDistanceOverAllPairs) {
    for (int a = 0; a < 64; a++) {
        for (int b = 0; b < 64; b++) {
            int df = fileOf(b) - fileOf(a), dr = rankOf(b) - rankOf(a);
            int distance = std::max(std::abs(df), std::abs(dr));
            ASSERT_EQ(Distance[a][b], distance) << a << " " << b;
            // Equal squares are excluded explicitly, since zero differences would otherwise count
            // as aligned.
            bool aligned = a != b && (df == 0 || dr == 0 || std::abs(df) == std::abs(dr));
            Bitboard expected = 0;
            if (aligned) {
                int stepF = (df > 0) - (df < 0), stepR = (dr > 0) - (dr < 0);
                // The loop stops before the distance, leaving the end square out. From a4 to d1
                // the steps are +1 file and -1 rank with distance 3, so k = 1 and 2 give b3 and
                // c2.
                for (int k = 1; k < distance; k++)
                    expected |= squareBit(makeSquare(fileOf(a) + k * stepF, rankOf(a) + k * stepR));
            }
            ASSERT_EQ(Between[a][b], expected) << a << " " << b;
        }
    }
}

// The fixture holds no state; the parameter is the FEN of the position under test.
class AttackQueries : public ::testing::TestWithParam<const char*> {};

// The attack set of the piece on the square, from offsets and walked rays only.
Bitboard referenceAttacks(int code, int square, Bitboard occupancy) {
    // Pawns contribute their capture squares, not their pushes. The default branch serves the
    // king, and an empty square's code would also land there, so callers skip empty squares first.
    switch (typeOf(code)) {
        case PAWN:
            return walk(
                square,
                {{-1, colourOf(code) == WHITE ? 1 : -1}, {1, colourOf(code) == WHITE ? 1 : -1}},
                false, 0);
        case KNIGHT:
            return walk(square, KNIGHT_OFFSETS, false, 0);
        case BISHOP:
            return walk(square, DIAGONALS, true, occupancy);
        case ROOK:
            return walk(square, STRAIGHTS, true, occupancy);
        case QUEEN:
            return walk(square, DIAGONALS, true, occupancy) |
                   walk(square, STRAIGHTS, true, occupancy);
        default:
            return walk(square, KING_OFFSETS, false, 0);
    }
}

// On an empty board no blocker cuts a ray, so occupancy 0 gives a piece's full reach. Both colours
// are checked because pawns differ.
TEST(AttackTables, PieceReachIsTheEmptyBoardAttackSet) {
    for (int type = PAWN; type <= KING; type++)
        for (int colour = WHITE; colour <= BLACK; colour++)
            for (int s = 0; s < 64; s++)
                ASSERT_EQ(PieceReach[pieceCode(type, colour)][s],
                          referenceAttacks(pieceCode(type, colour), s, 0))
                    << type << " " << colour << " " << s;
}

TEST_P(AttackQueries, AgreeWithPieceByPieceAttacks) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, GetParam(), 0));
    uint64_t state = 0xabcdef;
    for (int round = 0; round < 8; round++) {
        // Full occupancy first, then occupancies with pieces removed (x-rays).
        Bitboard occupancy = occupied(board);
        // ORing two random words keeps about three quarters of the pieces. The removed ones stay
        // on the board itself and still count as attackers; they only stop blocking, so the query
        // must not mask its result with the occupancy.
        if (round) occupancy &= nextRandom(state) | nextRandom(state);
        for (int target = 0; target < 64; target++) {
            Bitboard expected = 0;
            for (int s = 0; s < 64; s++)
                if (board.squares[s] != EMPTY &&
                    (referenceAttacks(board.squares[s], s, occupancy) & squareBit(target)))
                    expected |= squareBit(s);
            ASSERT_EQ(attackersOf(board, occupancy, target), expected) << target;
            // attackedByOpponent takes no occupancy argument, so its answer is comparable only in
            // round 0, where the real occupancy is used.
            if (round) continue;
            for (int colour = 0; colour < 2; colour++)
                ASSERT_EQ(attackedByOpponent(board, colour, target),
                          (expected & board.colourSets[colour ^ 1]) != 0)
                    << target << " " << colour;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, AttackQueries,
    ::testing::Values("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
                      // only leapers and pawns: the slider lookups are skipped
                      "4k3/8/3n4/8/2P1p3/8/5N2/4K3 w - - 0 1",
                      // queens only as sliders, stacked on lines
                      "3qk3/8/8/3q4/8/3Q4/8/3QK3 b - - 0 1"));

}  // namespace
