// SPDX-License-Identifier: GPL-3.0-or-later
// Material and piece-square values and the evaluation masks, filled once at start-up.
#include "eval/tables.h"

#include <algorithm>
#include <cstdlib>

#include "board/attacks.h"

const PackedScore PieceValue[6] = {S(82, 144),  S(426, 475),   S(441, 510),
                                   S(627, 803), S(1292, 1623), S(0, 0)};
// Material plus square bonus by piece code and square, negative for black, so adding up the
// entries of a board's pieces gives white's balance directly.
PackedScore PieceSquareTable[32][64];

Bitboard KingZoneMask[2][64];
// Number of squares in the matching zone: 9 for a white king on e1, 12 for one on e4.
int32_t KingZoneSize[2][64];
// RanksFrom[r] holds rank index r and above, RanksUpTo[r] holds r and below; both include r
// itself.
Bitboard RanksFrom[8];
Bitboard RanksUpTo[8];
// Includes the square itself, so scorePassedPawns masks it out where only the squares beyond
// matter.
Bitboard ForwardFile[2][64];
// Own and neighbouring files on the ranks strictly ahead. With the other colour's index it gives
// the squares behind, as scorePawn uses it.
Bitboard PassedSpan[2][64];
Bitboard OutpostSquares[2][64];
// Entry 0 covers ranks 4 to 6 and entry 1 ranks 3 to 5, the same band seen from either side.
const Bitboard OutpostRanks[2] = {0x0000FFFFFF000000ULL, 0x000000FFFFFF0000ULL};
// Stays zero on the first and last rank, where no pawn stands.
Bitboard ConnectedSquares[2][64];
// Indexed by king file and by a set of files with bit f for file f. The entry for the empty set is
// never written and stays 0.
int32_t KingFileDistance[8][256];

namespace {

// Square bonuses for white, a1 first, by piece type.
// clang-format off
const PackedScore SquareBonus[6][64] = {
    {
        // pawn
        S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0),
        S(-13, 7), S(-4, 0), S(1, 4), S(6, 1), S(3, 10), S(-9, 4), S(-9, 3), S(-16, 7),
        S(-21, 5), S(-17, 6), S(-1, -6), S(12, -14), S(8, -10), S(-4, -5), S(-15, 7), S(-24, 11),
        S(-14, 16), S(-21, 17), S(9, -10), S(10, -24), S(4, -22), S(4, -10), S(-20, 17), S(-17, 18),
        S(-15, 18), S(-18, 11), S(-16, -8), S(4, -30), S(-2, -24), S(-18, -9), S(-23, 13), S(-17, 21),
        S(-20, 48), S(-9, 44), S(1, 31), S(17, -9), S(36, -6), S(-9, 31), S(-6, 45), S(-23, 49),
        S(-33, -70), S(-66, -9), S(-16, -22), S(65, -23), S(41, -18), S(39, -14), S(-47, 4), S(-62, -51),
        S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0),
    },
    {
        // knight
        S(13, 23), S(19, 8), S(10, 2), S(29, 9), S(29, 9), S(10, 2), S(19, 8), S(13, 23),
        S(29, 8), S(38, 22), S(25, -2), S(29, 8), S(29, 8), S(25, -2), S(38, 22), S(29, 8),
        S(39, 12), S(42, 8), S(25, 15), S(37, 25), S(37, 25), S(25, 15), S(42, 8), S(39, 12),
        S(46, 40), S(32, 41), S(42, 47), S(35, 55), S(35, 55), S(42, 47), S(32, 41), S(46, 40),
        S(47, 50), S(33, 44), S(38, 55), S(37, 68), S(37, 68), S(38, 55), S(33, 44), S(47, 50),
        S(21, 53), S(26, 50), S(40, 63), S(41, 65), S(41, 65), S(40, 63), S(26, 50), S(21, 53),
        S(34, 49), S(33, 42), S(74, 15), S(63, 28), S(63, 28), S(74, 15), S(33, 42), S(34, 49),
        S(-167, -5), S(-91, 12), S(-117, 41), S(-38, 17), S(-18, 19), S(-105, 48), S(-119, 24), S(-165, -17),
    },
    {
        // bishop
        S(24, 1), S(38, 4), S(22, 12), S(42, 8), S(42, 8), S(22, 12), S(38, 4), S(24, 1),
        S(55, -6), S(27, -23), S(41, 1), S(36, 2), S(36, 2), S(41, 1), S(27, -23), S(55, -6),
        S(41, 7), S(53, 2), S(22, -8), S(38, 14), S(38, 14), S(22, -8), S(53, 2), S(41, 7),
        S(38, 8), S(30, 16), S(33, 24), S(35, 30), S(35, 30), S(33, 24), S(30, 16), S(38, 8),
        S(16, 20), S(23, 29), S(25, 30), S(21, 41), S(21, 41), S(25, 30), S(23, 29), S(16, 20),
        S(15, 26), S(10, 38), S(2, 20), S(20, 35), S(20, 35), S(2, 20), S(10, 38), S(15, 26),
        S(2, 30), S(-10, 14), S(28, 29), S(10, 39), S(10, 39), S(28, 29), S(-10, 14), S(2, 30),
        S(-22, 17), S(-44, 45), S(-55, 50), S(-20, 43), S(-20, 43), S(-55, 50), S(-44, 45), S(-22, 17),
    },
    {
        // rook
        S(-10, -21), S(-11, -11), S(-4, -18), S(7, -25), S(7, -25), S(-4, -18), S(-11, -11), S(-10, -21),
        S(-30, 2), S(-9, -17), S(1, -22), S(10, -24), S(10, -24), S(1, -22), S(-9, -17), S(-30, 2),
        S(-26, 3), S(-11, 1), S(-16, 4), S(-5, -6), S(-5, -6), S(-16, 4), S(-11, 1), S(-26, 3),
        S(-21, 20), S(0, 16), S(-4, 27), S(2, 15), S(2, 15), S(-4, 27), S(0, 16), S(-21, 20),
        S(-4, 36), S(14, 36), S(16, 33), S(19, 30), S(19, 30), S(16, 33), S(14, 36), S(-4, 36),
        S(-17, 57), S(0, 50), S(-3, 51), S(17, 39), S(17, 39), S(-3, 51), S(0, 50), S(-17, 57),
        S(-12, 46), S(-14, 46), S(5, 41), S(16, 33), S(16, 33), S(5, 41), S(-14, 46), S(-12, 46),
        S(17, 48), S(17, 50), S(5, 47), S(14, 36), S(14, 36), S(5, 47), S(17, 50), S(17, 48),
    },
    {
        // queen
        S(50, -23), S(22, 13), S(26, -5), S(31, 0), S(31, 0), S(26, -5), S(22, 13), S(50, -23),
        S(35, 9), S(32, 1), S(33, 6), S(34, 21), S(34, 21), S(33, 6), S(32, 1), S(35, 9),
        S(38, 22), S(38, 40), S(20, 58), S(23, 63), S(23, 63), S(20, 58), S(38, 40), S(38, 22),
        S(41, 24), S(18, 81), S(7, 90), S(-2, 125), S(-2, 125), S(7, 90), S(18, 81), S(41, 24),
        S(21, 51), S(4, 98), S(-10, 114), S(-24, 143), S(-24, 143), S(-10, 114), S(4, 98), S(21, 51),
        S(-1, 86), S(-7, 112), S(-14, 112), S(-19, 123), S(-19, 123), S(-14, 112), S(-7, 112), S(-1, 86),
        S(22, 98), S(-10, 136), S(5, 103), S(-13, 110), S(-13, 110), S(5, 103), S(-10, 136), S(22, 98),
        S(58, 52), S(47, 60), S(17, 68), S(-7, 86), S(-7, 86), S(17, 68), S(47, 60), S(58, 52),
    },
    {
        // king
        S(87, -77), S(67, -49), S(4, -7), S(-9, -26), S(-10, -27), S(-8, -1), S(57, -50), S(79, -82),
        S(37, -10), S(-17, -10), S(-69, 2), S(-49, 8), S(-49, 8), S(-69, 2), S(-17, -10), S(37, -10),
        S(20, -10), S(-2, -25), S(-42, 9), S(-30, 15), S(-30, 15), S(-42, 9), S(-2, -25), S(20, -10),
        S(35, 7), S(14, -3), S(-35, 2), S(-76, 6), S(-76, 6), S(-35, 2), S(14, -3), S(35, 7),
        S(103, 38), S(62, -16), S(-1, 20), S(-10, -5), S(-10, -5), S(-1, 20), S(62, -16), S(103, 38),
        S(135, 45), S(124, 46), S(93, 57), S(65, 43), S(65, 43), S(93, 57), S(124, 46), S(135, 45),
        S(78, 30), S(177, 98), S(115, 67), S(38, 32), S(38, 32), S(115, 67), S(177, 98), S(78, 30),
        S(-16, -153), S(49, -94), S(-21, -73), S(-19, -32), S(-51, -55), S(-42, -62), S(53, -93), S(-58, -133),
    },
};
// clang-format on

// The squares of the ranks strictly ahead of the rank, seen from the colour.
Bitboard ranksAhead(int colour, int rank) {
    // The tests keep the index within 0 to 7; from the last rank there is nothing ahead.
    if (colour == WHITE) return rank < 7 ? RanksFrom[rank + 1] : 0;
    return rank > 0 ? RanksUpTo[rank - 1] : 0;
}

// Packed scores can be added and negated as plain integers, so both halves are handled at once.
void fillPieceSquareTable() {
    for (int type = PAWN; type <= KING; type++) {
        for (int s = 0; s < 64; s++) {
            PieceSquareTable[pieceCode(type, WHITE)][s] = PieceValue[type] + SquareBonus[type][s];
            // The xor with 56 flips the rank and keeps the file, so black reads the white table
            // mirrored. A pawn on e7, square 52, uses square 12, e2, and gets the negative of
            // S(82, 144) + S(3, 10), which is S(-85, -154).
            PieceSquareTable[pieceCode(type, BLACK)][s] =
                -(PieceValue[type] + SquareBonus[type][s ^ 56]);
        }
    }
}

// Joins the king's square, the squares around it and those same squares moved one rank forward,
// which gives three files by up to four ranks.
Bitboard kingZone(int colour, int king) {
    Bitboard zone = squareBit(king) | KingStep[king] | pushForward(KingStep[king], colour);
    // On an edge file the zone is only two files wide, and the shift adds the third. Both files
    // lie next to that edge and the shift goes away from it, so nothing wraps round the board.
    if (fileOf(king) == 0) zone |= zone << 1;
    if (fileOf(king) == 7) zone |= zone >> 1;
    return zone;
}

void fillSquareMasks(int colour, int s) {
    int file = fileOf(s), rank = rankOf(s);
    KingZoneMask[colour][s] = kingZone(colour, s);
    KingZoneSize[colour][s] = countSquares(KingZoneMask[colour][s]);
    Bitboard fromHere = colour == WHITE ? RanksFrom[rank] : RanksUpTo[rank];
    ForwardFile[colour][s] = FileMask[file] & fromHere;
    PassedSpan[colour][s] = (FileMask[file] | NeighbourFiles[file]) & ranksAhead(colour, rank);
    OutpostSquares[colour][s] = PassedSpan[colour][s] & ~FileMask[file];
    // The other colour's captures from s are the squares from which an own pawn defends s. For
    // white on e4 the set is d4, f4, d3 and f3.
    if (rank >= 1 && rank <= 6)
        ConnectedSquares[colour][s] =
            (NeighbourFiles[file] & RankMask[rank]) | PawnCapture[colour ^ 1][s];
}

void fillKingFileDistance() {
    for (int kingFile = 0; kingFile < 8; kingFile++) {
        for (int files = 1; files < 256; files++) {
            // No gap between two files exceeds 7, so any file in the set replaces or equals this
            // start. A king on file 6 with pawns on files 0 and 2 has gaps 6 and 4, so 4 is
            // stored.
            int best = 7;
            for (int f = 0; f < 8; f++)
                if (files & (1 << f)) best = std::min(best, std::abs(f - kingFile));
            KingFileDistance[kingFile][files] = best;
        }
    }
}

}  // namespace

// The rank masks must be filled before fillSquareMasks, which builds the forward and passed masks
// from them.
void initEvalTables() {
    fillPieceSquareTable();
    for (int r = 0; r < 8; r++) {
        // The shifts stay at 56 or less, since shifting by 64 is undefined. For r = 2 this drops
        // ranks 1 and 2, and the next line drops 40 bits, ranks 4 to 8.
        RanksFrom[r] = ~0ULL << (8 * r);
        RanksUpTo[r] = ~0ULL >> (8 * (7 - r));
    }
    for (int colour = 0; colour < 2; colour++)
        for (int s = 0; s < 64; s++) fillSquareMasks(colour, s);
    fillKingFileDistance();
}
