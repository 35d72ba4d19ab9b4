// SPDX-License-Identifier: GPL-3.0-or-later
// Material and piece-square values and the evaluation masks.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/random_play.h"
#include "support/start_tables.h"

namespace {

// Turns a square name into its index: "e2" gives 4 + 8 * 1 = 12. The name is not checked.
int at(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

Bitboard squares(const std::vector<const char*>& names) {
    Bitboard set = 0;
    for (const char* name : names) set |= squareBit(at(name));
    return set;
}

// All squares of the rectangle between two corners.
Bitboard box(const char* from, const char* to) {
    // The first corner must be the lower left one. Both corners are included, so f1 to h3 gives
    // nine squares, and corners in the wrong order give an empty set.
    Bitboard set = 0;
    for (int f = fileOf(at(from)); f <= fileOf(at(to)); f++)
        for (int r = rankOf(at(from)); r <= rankOf(at(to)); r++) set |= squareBit(makeSquare(f, r));
    return set;
}

// Each rank fills one byte of the bitboard, so swapping the bytes exchanges rank 1 with rank 8 and
// leaves the files alone.
Bitboard flipRanks(Bitboard b) { return __builtin_bswap64(b); }

// Table entries already contain the material value. Taking it away leaves the positional part, and
// the packed subtraction handles both halves at once.
PackedScore bonus(int type, int square) {
    return PieceSquareTable[pieceCode(type, WHITE)][square] - PieceValue[type];
}

TEST(PackedScores, PackingAndUnpacking) {
    struct Case {
        PackedScore packed;
        int integer;
        int mg;
        int eg;
    };
    // A packed score equals eg * 65536 + mg, so a negative mg borrows from the upper half: S(-1,
    // 1) is 65536 - 1 = 65535. mgOf must restore the sign of the low half, and egOf must undo the
    // borrow to return 1 and not 0. The extreme rows check this at both ends of the 16-bit range,
    // and the sum and the negation show that plain integer arithmetic works on both halves.
    const Case cases[] = {
        {S(-1, 1), 65535, -1, 1},
        {S(5, -3), -196603, 5, -3},
        {S(-10, 20) + S(-10, 20), S(-20, 40), -20, 40},
        {S(-32768, 32767), int(0x7ffe8000), -32768, 32767},
        {S(0, -32768), int(0x80000000), 0, -32768},
        {-S(85, 154), -(154 * 65536 + 85), -85, -154},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.packed, c.integer);
        EXPECT_EQ(mgOf(c.packed), c.mg) << c.integer;
        EXPECT_EQ(egOf(c.packed), c.eg) << c.integer;
    }
}

TEST(PieceSquareTable, GivenValues) {
    struct Case {
        const char* what;
        PackedScore actual;
        PackedScore expected;
    };
    // White entries are positive and Black entries negative. The king has no material value, so
    // its entry is the bare bonus. A white pawn on e2 has 82 + 3 and 144 + 10, and the black pawn
    // on e7 is the negative of the same score.
    const Case cases[] = {
        {"black pawn e7", PieceSquareTable[pieceCode(PAWN, BLACK)][at("e7")], -S(85, 154)},
        {"white pawn e2", PieceSquareTable[pieceCode(PAWN, WHITE)][at("e2")], S(85, 154)},
        {"white pawn a7", PieceSquareTable[pieceCode(PAWN, WHITE)][at("a7")], S(82 - 33, 144 - 70)},
        {"white pawn h6", bonus(PAWN, at("h6")), S(-23, 49)},
        {"white king a1", PieceSquareTable[pieceCode(KING, WHITE)][at("a1")], S(87, -77)},
        {"white king h1", bonus(KING, at("h1")), S(79, -82)},
        {"white king e8", bonus(KING, at("e8")), S(-51, -55)},
        {"black king e8", PieceSquareTable[pieceCode(KING, BLACK)][at("e8")], -S(-10, -27)},
        {"white knight a8", bonus(KNIGHT, at("a8")), S(-167, -5)},
        {"white knight h8", bonus(KNIGHT, at("h8")), S(-165, -17)},
        {"black queen d8", PieceSquareTable[pieceCode(QUEEN, BLACK)][at("d8")],
         -(S(1292, 1623) + bonus(QUEEN, at("d1")))},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
    const PackedScore values[6] = {S(82, 144),  S(426, 475),   S(441, 510),
                                   S(627, 803), S(1292, 1623), S(0, 0)};
    for (int type = PAWN; type <= KING; type++) EXPECT_EQ(PieceValue[type], values[type]);
    // Pawns never stand on the first or last rank, and the entries there hold the plain material
    // value.
    for (int s = 0; s < 8; s++) {
        EXPECT_EQ(bonus(PAWN, s), 0);
        EXPECT_EQ(bonus(PAWN, 56 + s), 0);
    }
}

TEST(PieceSquareTable, BlackMirrorsWhiteAndOtherCodesAreZero) {
    for (int code = 0; code < 32; code++) {
        // Codes from 24 up, and lower ones whose colour is neither White nor Black, belong to no
        // piece and must have rows of zeros.
        bool piece = code < 24 && colourOf(code) <= BLACK;
        if (piece && colourOf(code) == WHITE) continue;
        for (int s = 0; s < 64; s++) {
            // The white piece of the same type has the code one lower, and s ^ 56 flips the rank:
            // e7 is 52, and 52 ^ 56 = 12 is e2.
            PackedScore expected = piece ? -PieceSquareTable[code - 1][s ^ 56] : 0;
            EXPECT_EQ(PieceSquareTable[code][s], expected) << code << " " << s;
        }
    }
}

// The bonuses not fixed by hand are the same on mirrored files and stay on the given scale.
TEST(PieceSquareTable, OwnBonusesAreLeftRightSymmetric) {
    for (int type = KNIGHT; type <= KING; type++) {
        for (int s = 0; s < 64; s++) {
            // These ranks differ between the left and right side, for example S(87, -77) for a
            // king on a1 against S(79, -82) on h1, so they are left out of the mirror check. The
            // limit of 200 below still applies to them.
            bool given = (type == KNIGHT && rankOf(s) == 7) ||
                         (type == KING && (rankOf(s) == 0 || rankOf(s) == 7));
            if (!given) {
                // s ^ 7 flips the file, so a1 is compared with h1.
                EXPECT_EQ(bonus(type, s), bonus(type, s ^ 7)) << type << " " << s;
            }
            EXPECT_LE(std::abs(mgOf(bonus(type, s))), 200);
            EXPECT_LE(std::abs(egOf(bonus(type, s))), 200);
        }
    }
}

TEST(PieceSquareTable, StartPositionSumsToZero) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    EXPECT_EQ(board.psqtSum, 0);
    ASSERT_TRUE(setupFromFen(board, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0));
    // The kings on e1 and e8 cancel out, and just the pawn's score remains. Writing out both king
    // terms shows where the total comes from.
    EXPECT_EQ(board.psqtSum, S(85, 154) + S(-10, -27) - S(-10, -27));
}

// The same position with the colours exchanged: ranks mirrored, cases and side swapped.
std::string flipFen(const std::string& fen) {
    std::string fields[6];
    size_t count = 0, start = 0;
    // Splits at the spaces. The last field has no space behind it and ends with the string, after
    // which start lies past the end and stops the loop.
    while (count < 6 && start <= fen.size()) {
        size_t end = fen.find(' ', start);
        if (end == std::string::npos) end = fen.size();
        fields[count++] = fen.substr(start, end - start);
        start = end + 1;
    }
    // Digits and dashes have no case and pass through unchanged, so the function works for the
    // placement and for castling rights, including "-".
    auto swapCase = [](std::string text) {
        for (char& c : text) c = char(isupper(c) ? tolower(c) : toupper(c));
        return text;
    };
    std::string placement;
    // Copies the ranks from last to first and keeps the order of files within each rank. The rank
    // without a slash before it is the final one and ends the loop.
    for (size_t end = fields[0].size(); end != std::string::npos;) {
        size_t slash = fields[0].rfind('/', end - 1);
        size_t from = slash == std::string::npos ? 0 : slash + 1;
        placement += swapCase(fields[0].substr(from, end - from));
        if (slash == std::string::npos) break;
        placement += '/';
        end = slash;
    }
    std::string enPassant = fields[3];
    // An en passant square lies on rank 3 or 6, so mirroring swaps these digits and keeps the file
    // letter.
    if (enPassant != "-") enPassant[1] = enPassant[1] == '3' ? '6' : '3';
    // Swapping the case turns "KQkq" into "kqKQ", so the FEN reader has to accept the rights in
    // that order. The two move counters are copied as they are.
    return placement + (fields[1] == "w" ? " b " : " w ") + swapCase(fields[2]) + " " + enPassant +
           " " + fields[4] + " " + fields[5];
}

TEST(PieceSquareTable, ColourFlippedTwinHasNegatedSum) {
    int visited = 0;
    testsupport::randomPlay(24, 120, 0xbeef, [&](const Board& played, Move) {
        char fen[128];
        writeFen(played, fen);
        Board twin;
        std::string flipped = flipFen(fen);
        // Passes on the game's own Chess960 flag, so the twin is set up under the same castling
        // convention.
        ASSERT_TRUE(setupFromFen(twin, flipped.c_str(), played.chess960)) << flipped;
        ASSERT_EQ(twin.psqtSum, -played.psqtSum) << fen;
        // Pieces and side to move change together, so the side to move faces as many checkers as
        // before.
        ASSERT_EQ(countSquares(twin.checkers), countSquares(played.checkers)) << fen;
        visited++;
    });
    // Makes sure the random games really delivered positions to the callback.
    EXPECT_GT(visited, 1000);
}

TEST(EvaluationMasks, Cases) {
    struct Case {
        const char* what;
        Bitboard actual;
        Bitboard expected;
    };
    // A king zone reaches one rank behind the king and two ahead, cut off at the board's edge, and
    // is always three files wide: on h1 it shifts inward to f1-h3. The forward file includes the
    // square itself, while the passed span begins one rank ahead and covers the neighbouring files
    // too. The outpost squares are that span without the middle file. Connected squares lie beside
    // the square and diagonally behind it, and are empty on the colour's own first rank.
    const Case cases[] = {
        {"king zone white h1", KingZoneMask[WHITE][at("h1")], box("f1", "h3")},
        {"king zone white e1", KingZoneMask[WHITE][at("e1")], box("d1", "f3")},
        {"king zone white e4", KingZoneMask[WHITE][at("e4")], box("d3", "f6")},
        {"king zone white a1", KingZoneMask[WHITE][at("a1")], box("a1", "c3")},
        {"king zone white a8", KingZoneMask[WHITE][at("a8")], box("a7", "c8")},
        {"king zone black e8", KingZoneMask[BLACK][at("e8")], box("d6", "f8")},
        {"king zone black g1", KingZoneMask[BLACK][at("g1")], box("f1", "h2")},
        {"ranks from 0", RanksFrom[0], ~0ULL},
        {"ranks from 6", RanksFrom[6], 0xffff000000000000ULL},
        {"ranks up to 1", RanksUpTo[1], 0xffffULL},
        {"ranks up to 7", RanksUpTo[7], ~0ULL},
        {"forward file white e2", ForwardFile[WHITE][at("e2")], box("e2", "e8")},
        {"forward file black e2", ForwardFile[BLACK][at("e2")], box("e1", "e2")},
        {"passed span white e4", PassedSpan[WHITE][at("e4")], box("d5", "f8")},
        {"passed span white a2", PassedSpan[WHITE][at("a2")], box("a3", "b8")},
        {"passed span black h7", PassedSpan[BLACK][at("h7")], box("g1", "h6")},
        {"passed span white e8", PassedSpan[WHITE][at("e8")], 0},
        {"passed span black e1", PassedSpan[BLACK][at("e1")], 0},
        {"outpost squares white e4", OutpostSquares[WHITE][at("e4")],
         box("d5", "d8") | box("f5", "f8")},
        {"outpost squares black a5", OutpostSquares[BLACK][at("a5")], box("b1", "b4")},
        {"outpost ranks white", OutpostRanks[WHITE], box("a4", "h6")},
        {"outpost ranks black", OutpostRanks[BLACK], box("a3", "h5")},
        {"connected white e4", ConnectedSquares[WHITE][at("e4")],
         squares({"d4", "f4", "d3", "f3"})},
        {"connected black e4", ConnectedSquares[BLACK][at("e4")],
         squares({"d4", "f4", "d5", "f5"})},
        {"connected white a2", ConnectedSquares[WHITE][at("a2")], squares({"b2", "b1"})},
        {"connected white h7", ConnectedSquares[WHITE][at("h7")], squares({"g7", "g6"})},
        {"connected white e1", ConnectedSquares[WHITE][at("e1")], 0},
        {"connected black e8", ConnectedSquares[BLACK][at("e8")], 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
    // Fixed counts that do not depend on box: 3 files by 3 ranks at the edge, 3 by 4 on e4.
    EXPECT_EQ(countSquares(KingZoneMask[WHITE][at("h1")]), 9);
    EXPECT_EQ(countSquares(KingZoneMask[WHITE][at("e1")]), 9);
    EXPECT_EQ(countSquares(KingZoneMask[WHITE][at("e4")]), 12);
    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int s = 0; s < 64; s++)
            EXPECT_EQ(KingZoneSize[colour][s], countSquares(KingZoneMask[colour][s])) << s;
}

// Black's masks are White's seen in the mirror.
TEST(EvaluationMasks, BlackMirrorsWhite) {
    // Each entry points to rows of 64 squares, so table[colour][square] works the same for all the
    // tables and one loop covers them.
    const Bitboard(*tables[])[64] = {KingZoneMask, ForwardFile, PassedSpan, OutpostSquares,
                                     ConnectedSquares};
    for (const auto* table : tables)
        for (int s = 0; s < 64; s++)
            EXPECT_EQ(table[BLACK][s], flipRanks(table[WHITE][s ^ 56])) << s;
    EXPECT_EQ(OutpostRanks[BLACK], flipRanks(OutpostRanks[WHITE]));
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(RanksUpTo[r], flipRanks(RanksFrom[7 - r]));
        if (r) {
            // An XOR of all ones means that the two sets share no square and leave none out. Rank
            // 0 is skipped because r - 1 would index before the array.
            EXPECT_EQ(RanksFrom[r] ^ RanksUpTo[r - 1], ~0ULL);
        }
    }
}

TEST(EvaluationMasks, KingFileDistance) {
    struct Case {
        int kingFile;
        int files;
        int distance;
    };
    // Bit 0 of the file set is the a-file. The result is the distance to the nearest file in the
    // set: from file 4 with 0x81, files 0 and 7 are 4 and 3 away, which gives 3. An empty set
    // gives 0, the same as a set that contains the king's own file.
    const Case cases[] = {
        {0, 0x80, 7}, {0, 0, 0},    {7, 0, 0},    {3, 0x08, 0}, {4, 0x81, 3},
        {4, 0x01, 4}, {1, 0xf0, 3}, {6, 0x03, 5}, {5, 0xff, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KingFileDistance[c.kingFile][c.files], c.distance)
            << c.kingFile << " " << c.files;
}

}  // namespace
