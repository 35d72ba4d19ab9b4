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
    // A queen attacked only by the enemy king is still a threatened queen.
    {"queen attacked by the king", "4k3/3Q4/8/8/8/8/8/4K3 b - - 0 1", TERM_THREATS, WHITE,
     S(-50, -7)},
    // Four knights and four rooks weigh 12: only the contested squares b6 and g6 count.
    {"no central space at weight 12", "nr1k2rn/8/8/8/8/8/8/NR1K2RN w - - 0 1", TERM_SPACE, WHITE,
     S(-8, -4)},
    // A fifth knight makes 13: d4, f3, f5, c6 and e6 are held.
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

// Differences of one term between two positions that differ in one feature.
TEST(EvalTerms, DiscoveredQueenPenaltyCountsRooksAndBishopsOnly) {
    const PackedScore byRook =
        breakdownOf("3r2k1/8/8/8/3N4/8/8/3QK3 w - - 0 1").terms[TERM_QUEENS][WHITE];
    const PackedScore byQueen =
        breakdownOf("3q2k1/8/8/8/3N4/8/8/3QK3 w - - 0 1").terms[TERM_QUEENS][WHITE];
    const PackedScore byBishop =
        breakdownOf("7k/b7/8/8/3N4/8/8/6QK w - - 0 1").terms[TERM_QUEENS][WHITE];
    const PackedScore byNothing =
        breakdownOf("7k/8/8/8/3N4/8/8/6QK w - - 0 1").terms[TERM_QUEENS][WHITE];
    EXPECT_EQ(byRook - byQueen, S(-22, -13));
    EXPECT_EQ(byBishop - byNothing, S(-22, -13));
}

}  // namespace
