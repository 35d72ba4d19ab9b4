// SPDX-License-Identifier: GPL-3.0-or-later
// Packed scores and the values of single evaluation terms on small positions.
#include <gtest/gtest.h>

#include "support/eval_setup.h"

using testsupport::breakdownOf;

namespace {

TEST(PackedScore, PacksAndUnpacksBothHalves) {
    struct Case {
        int mg, eg;
        int32_t packed;
    };
    const Case cases[] = {
        {-1, 1, 65535}, {5, -3, -196603}, {0, 0, 0}, {-32768, 0, -32768}, {32767, -1, -32769}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S(" << c.mg << ", " << c.eg << ")");
        EXPECT_EQ(S(c.mg, c.eg), c.packed);
        EXPECT_EQ(mgOf(c.packed), c.mg);
        EXPECT_EQ(egOf(c.packed), c.eg);
    }
    EXPECT_EQ(S(-10, 20) + S(-10, 20), S(-20, 40));
    EXPECT_EQ(S(3, -7) * 5, S(15, -35));
    EXPECT_EQ(S(4, 9) - S(6, 2), S(-2, 7));
}

struct TermCase {
    const char* name;
    const char* fen;
    EvalTerm term;
    int colour;
    PackedScore expected;
};

// Each value worked out by hand from the weights.
const TermCase TERM_CASES[] = {
    // Mobility 8 plus the inner outpost defended by e4.
    {"knight outpost f5", "4k3/8/8/5N2/4P3/8/8/4K3 w - - 0 1", TERM_KNIGHTS, WHITE, S(83, 17)},
    // Mobility 4 plus the edge outpost defended by g4.
    {"knight outpost h5", "4k3/8/8/7N/6P1/8/8/4K3 w - - 0 1", TERM_KNIGHTS, WHITE, S(27, 12)},
    // The g7 pawn can chase the knight away and takes h6 from its mobility.
    {"no outpost with a pawn on g7", "4k3/6p1/8/5N2/4P3/8/8/4K3 w - - 0 1", TERM_KNIGHTS, WHITE,
     S(30, 37)},
    {"bishop pair", "4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", TERM_BISHOPS, WHITE, S(60, 166)},
    {"two light bishops are no pair", "4k3/8/8/8/8/8/8/1B2KB2 w - - 0 1", TERM_BISHOPS, WHITE,
     S(38, 78)},
    // The rook sees through its queen: 13 squares of mobility and the open file.
    {"rook behind its queen", "7k/8/8/8/8/8/Q7/R6K w - - 0 1", TERM_ROOKS, WHITE, S(71, 68)},
    // A lone knight attacker without an enemy queen leaves only the defenders term.
    {"one knight, no queen", "6k1/8/8/8/8/4n3/5PPP/6K1 w - - 0 1", TERM_KING_SAFETY, WHITE,
     S(11, 8)},
    // With a queen: 2 weak squares, 2 hits, a safe queen check on a1, shelter and storm.
    {"one knight and a queen", "6k1/q7/8/8/8/4n3/5PPP/6K1 w - - 0 1", TERM_KING_SAFETY, WHITE,
     S(-71, -4)},
    // The knight reaches only g3, defended by two pawns: no attacker, defenders term only.
    {"attack on a pawn-protected square", "6k1/8/8/q6n/8/8/5P1P/6K1 w - - 0 1", TERM_KING_SAFETY,
     WHITE, S(0, 6)},
    // Seventh rank, free path, own king 6 and enemy king 7 squares away.
    {"passed pawn on the seventh", "8/P7/8/8/8/8/8/K6k w - - 0 1", TERM_PASSED, WHITE, S(133, 567)},
    // The enemy king attacks the pawn's own square: no free-path bonus.
    {"passed pawn attacked on its square", "8/8/8/8/P7/1k6/8/K7 w - - 0 1", TERM_PASSED, WHITE,
     S(-31, 32)},
    // The rear pawn of a doubled pair gets its rank value only.
    {"doubled passed pawns", "8/8/8/P7/P7/8/8/K6k w - - 0 1", TERM_PASSED, WHITE, S(-73, 289)},
    {"candidate is not passed", "7k/8/8/4p3/3P4/8/8/K7 w - - 0 1", TERM_PASSED, WHITE, 0},
    // d4 is a candidate with more levers than supporters; the rest is shelter.
    {"candidate with more levers", "7k/8/8/4p3/3P4/8/8/K7 w - - 0 1", TERM_PAWNS, WHITE,
     S(-148, 33)},
    // c3 supports d4: supported candidate and connected; c3 itself is passed.
    {"supported candidate", "7k/8/8/4p3/3P4/2P5/8/K7 w - - 0 1", TERM_PAWNS, WHITE, S(-93, 104)},
    // No pawns: file proximity index 0 and empty shelter files d, e, f.
    {"kings only", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", TERM_PAWNS, WHITE, S(-41, 65)},
    // A king on the a-file shelters with files a and b only.
    {"a-file king shelter", "7k/8/8/8/8/8/PP6/K7 w - - 0 1", TERM_PAWNS, WHITE, S(-9, -17)},
    {"h-file king shelter", "7k/6pp/8/8/8/8/8/K7 w - - 0 1", TERM_PAWNS, BLACK, S(21, -44)},
    // A shelter pawn on the king's rank has distance 0.
    {"shelter pawn level with the king", "7k/8/8/8/8/8/PK6/8 w - - 0 1", TERM_PAWNS, WHITE,
     S(-81, 38)},
    // The safe push e5 attacks the rook on d6; with d6 already attacked by c5 it does not.
    {"pawn push threat", "4k3/8/3r4/8/4P3/8/8/4K3 w - - 0 1", TERM_THREATS, WHITE, S(15, 32)},
    {"push threat on a square already attacked", "4k3/8/3r4/2P5/4P3/8/8/4K3 w - - 0 1",
     TERM_THREATS, WHITE, 0},
    // Mobility 7 and one rammed pawn on the bishop's dark squares.
    {"bishop with a rammed pawn", "4k3/8/8/3p4/3P4/8/8/2B1K3 w - - 0 1", TERM_BISHOPS, WHITE,
     S(11, 22)},
    // Closedness 16 (index 5) for two knights and two rooks; 40 clamps to index 8.
    {"closedness of the start", START_FEN, TERM_CLOSEDNESS, WHITE, S(-8, 118)},
    {"closedness of a locked chain", "4k3/8/8/pppppppp/PPPPPPPP/8/8/RN2K3 w - - 0 1",
     TERM_CLOSEDNESS, WHITE, S(-41, 18)},
    // A queen attacked only by the enemy king is still a threatened queen.
    {"queen attacked by the king", "4k3/3Q4/8/8/8/8/8/4K3 b - - 0 1", TERM_THREATS, WHITE,
     S(-50, -7)},
    // Four knights and four rooks weigh 12: d4, f3, f5, c6 and e6 are held but not counted,
    // only the contested squares b6 and g6 are.
    {"no central space at weight 12", "nr1k2rn/8/8/8/3N4/8/8/1R1K2RN w - - 0 1", TERM_SPACE, WHITE,
     S(-8, -4)},
    // A fifth knight makes 13 and the five central squares count.
    {"central space at weight 13", "nr1k2rn/8/8/8/3N4/8/8/NR1K2RN w - - 0 1", TERM_SPACE, WHITE,
     S(7, -4)},
};

TEST(EvalTerms, ValuesOnSmallPositions) {
    for (const TermCase& c : TERM_CASES) {
        SCOPED_TRACE(c.name);
        EvalBreakdown b = breakdownOf(c.fen);
        PackedScore got = b.terms[c.term][c.colour];
        EXPECT_EQ(mgOf(got), mgOf(c.expected));
        EXPECT_EQ(egOf(got), egOf(c.expected));
    }
}

struct DifferenceCase {
    const char* name;
    const char* fen;
    const char* baseline;
    EvalTerm term;
    PackedScore difference;
};

// Pairs of positions that differ in one feature of a white piece's term.
const DifferenceCase DIFFERENCE_CASES[] = {
    {"discovered attack by a rook", "3r2k1/8/8/8/3N4/8/8/3QK3 w - - 0 1",
     "3q2k1/8/8/8/3N4/8/8/3QK3 w - - 0 1", TERM_QUEENS, S(-22, -13)},
    {"discovered attack by a bishop", "7k/b7/8/8/3N4/8/8/6QK w - - 0 1",
     "7k/8/8/8/3N4/8/8/6QK w - - 0 1", TERM_QUEENS, S(-22, -13)},
    {"rook on the seventh", "4k3/R7/8/8/8/8/8/7K w - - 0 1", "8/R7/4k3/8/8/8/8/7K w - - 0 1",
     TERM_ROOKS, S(-1, 42)},
};

TEST(EvalTerms, DifferencesOfOneFeature) {
    for (const DifferenceCase& c : DIFFERENCE_CASES) {
        SCOPED_TRACE(c.name);
        PackedScore with = breakdownOf(c.fen).terms[c.term][WHITE];
        PackedScore without = breakdownOf(c.baseline).terms[c.term][WHITE];
        EXPECT_EQ(with - without, c.difference);
    }
}

}  // namespace
