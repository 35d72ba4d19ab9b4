// Material and piece-square values and the evaluation masks, filled once at start-up.
#include "eval/tables.h"

#include <algorithm>
#include <cstdlib>

#include "board/attacks.h"

const PackedScore PieceValue[6] = {S(82, 144),  S(426, 475),   S(441, 510),
                                   S(627, 803), S(1292, 1623), S(0, 0)};
PackedScore PieceSquareTable[32][64];

Bitboard KingZoneMask[2][64];
Bitboard RanksFrom[8];
Bitboard RanksUpTo[8];
Bitboard ForwardFile[2][64];
Bitboard PassedSpan[2][64];
Bitboard OutpostSquares[2][64];
const Bitboard OutpostRanks[2] = {0x0000FFFFFF000000ULL, 0x000000FFFFFF0000ULL};
Bitboard ConnectedSquares[2][64];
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
        S(-100, -40), S(-25, -35), S(-50, -20), S(-30, -15), S(-30, -15), S(-50, -20), S(-25, -35), S(-100, -40),
        S(-30, -35), S(-45, -20), S(-10, -10), S(0, 0), S(0, 0), S(-10, -10), S(-45, -20), S(-30, -35),
        S(-25, -20), S(-5, -5), S(10, 5), S(15, 15), S(15, 15), S(10, 5), S(-5, -5), S(-25, -20),
        S(-15, -15), S(5, 5), S(15, 15), S(20, 25), S(20, 25), S(15, 15), S(5, 5), S(-15, -15),
        S(-10, -15), S(15, 5), S(25, 20), S(40, 25), S(40, 25), S(25, 20), S(15, 5), S(-10, -15),
        S(-45, -25), S(40, -10), S(50, 10), S(60, 10), S(60, 10), S(50, 10), S(40, -10), S(-45, -25),
        S(-70, -25), S(-40, -10), S(50, -20), S(25, -5), S(25, -5), S(50, -20), S(-40, -10), S(-70, -25),
        S(-167, -5), S(-91, 12), S(-117, 41), S(-38, 17), S(-18, 19), S(-105, 48), S(-119, 24), S(-165, -17),
    },
    {
        // bishop
        S(-30, -20), S(-5, -10), S(-10, -15), S(-15, -5), S(-15, -5), S(-10, -15), S(-5, -10), S(-30, -20),
        S(0, -15), S(15, -10), S(15, -10), S(0, 0), S(0, 0), S(15, -10), S(15, -10), S(0, -15),
        S(0, -10), S(15, -5), S(15, 5), S(10, 10), S(10, 10), S(15, 5), S(15, -5), S(0, -10),
        S(-5, -5), S(10, 0), S(10, 10), S(25, 15), S(25, 15), S(10, 10), S(10, 0), S(-5, -5),
        S(-5, 0), S(5, 5), S(20, 10), S(40, 15), S(40, 15), S(20, 10), S(5, 5), S(-5, 0),
        S(-15, 0), S(35, 0), S(40, 0), S(35, 5), S(35, 5), S(40, 0), S(35, 0), S(-15, 0),
        S(-25, -10), S(15, -5), S(-15, 5), S(-10, -5), S(-10, -5), S(-15, 5), S(15, -5), S(-25, -10),
        S(-30, -15), S(-5, -15), S(-80, -10), S(-35, -10), S(-35, -10), S(-80, -10), S(-5, -15), S(-30, -15),
    },
    {
        // rook
        S(-20, -5), S(-10, 0), S(0, 0), S(15, -5), S(15, -5), S(0, 0), S(-10, 0), S(-20, -5),
        S(-45, -5), S(-20, -5), S(-15, -5), S(-5, -5), S(-5, -5), S(-15, -5), S(-20, -5), S(-45, -5),
        S(-40, -5), S(-20, 0), S(-15, -5), S(-10, -5), S(-10, -5), S(-15, -5), S(-20, 0), S(-40, -5),
        S(-30, 5), S(-20, 5), S(-10, 5), S(0, 0), S(0, 0), S(-10, 5), S(-20, 5), S(-30, 5),
        S(-20, 5), S(-5, 5), S(10, 5), S(20, 0), S(20, 0), S(10, 5), S(-5, 5), S(-20, 5),
        S(0, 5), S(20, 5), S(25, 5), S(30, 0), S(30, 0), S(25, 5), S(20, 5), S(0, 5),
        S(25, 10), S(30, 15), S(45, 15), S(55, 10), S(55, 10), S(45, 15), S(30, 15), S(25, 10),
        S(20, 10), S(20, 10), S(15, 10), S(30, 10), S(30, 10), S(15, 10), S(20, 10), S(20, 10),
    },
    {
        // queen
        S(-20, -35), S(-15, -30), S(-10, -25), S(5, -30), S(5, -30), S(-10, -25), S(-15, -30), S(-20, -35),
        S(-30, -25), S(-5, -25), S(5, -20), S(0, -10), S(0, -10), S(5, -20), S(-5, -25), S(-30, -25),
        S(-10, -15), S(0, -5), S(-5, 10), S(-5, 5), S(-5, 5), S(-5, 10), S(0, -5), S(-10, -15),
        S(-10, -5), S(-10, 15), S(-5, 20), S(-5, 40), S(-5, 40), S(-5, 20), S(-10, 15), S(-10, -5),
        S(-20, 5), S(-20, 25), S(-10, 25), S(-10, 45), S(-10, 45), S(-10, 25), S(-20, 25), S(-20, 5),
        S(-10, 0), S(-10, 10), S(5, 15), S(5, 40), S(5, 40), S(5, 15), S(-10, 10), S(-10, 0),
        S(-25, -10), S(-35, 15), S(0, 25), S(-10, 45), S(-10, 45), S(0, 25), S(-35, 15), S(-25, -10),
        S(-25, -10), S(0, 10), S(15, 15), S(10, 20), S(10, 20), S(15, 15), S(0, 10), S(-25, -10),
    },
    {
        // king
        S(87, -77), S(67, -49), S(4, -7), S(-9, -26), S(-10, -27), S(-8, -1), S(57, -50), S(79, -82),
        S(30, -40), S(20, -20), S(-20, -5), S(-40, 0), S(-40, 0), S(-20, -5), S(20, -20), S(30, -40),
        S(-20, -20), S(-20, 0), S(-30, 10), S(-40, 15), S(-40, 15), S(-30, 10), S(-20, 0), S(-20, -20),
        S(-40, -10), S(-40, 10), S(-50, 20), S(-60, 25), S(-60, 25), S(-50, 20), S(-40, 10), S(-40, -10),
        S(-40, 0), S(-40, 20), S(-50, 25), S(-60, 30), S(-60, 30), S(-50, 25), S(-40, 20), S(-40, 0),
        S(-30, 0), S(-20, 25), S(-30, 30), S(-40, 30), S(-40, 30), S(-30, 30), S(-20, 25), S(-30, 0),
        S(-20, -20), S(-10, 15), S(-20, 20), S(-30, 20), S(-30, 20), S(-20, 20), S(-10, 15), S(-20, -20),
        S(-16, -153), S(49, -94), S(-21, -73), S(-19, -32), S(-51, -55), S(-42, -62), S(53, -93), S(-58, -133),
    },
};
// clang-format on

// The squares of the ranks strictly ahead of the rank, seen from the colour.
Bitboard ranksAhead(int colour, int rank) {
    if (colour == WHITE) return rank < 7 ? RanksFrom[rank + 1] : 0;
    return rank > 0 ? RanksUpTo[rank - 1] : 0;
}

void fillPieceSquareTable() {
    for (int type = PAWN; type <= KING; type++) {
        for (int s = 0; s < 64; s++) {
            PieceSquareTable[pieceCode(type, WHITE)][s] = PieceValue[type] + SquareBonus[type][s];
            PieceSquareTable[pieceCode(type, BLACK)][s] =
                -(PieceValue[type] + SquareBonus[type][s ^ 56]);
        }
    }
}

Bitboard kingZone(int colour, int king) {
    Bitboard zone = squareBit(king) | KingStep[king] | pushForward(KingStep[king], colour);
    if (fileOf(king) == 0) zone |= zone << 1;
    if (fileOf(king) == 7) zone |= zone >> 1;
    return zone;
}

void fillSquareMasks(int colour, int s) {
    int file = fileOf(s), rank = rankOf(s);
    KingZoneMask[colour][s] = kingZone(colour, s);
    Bitboard fromHere = colour == WHITE ? RanksFrom[rank] : RanksUpTo[rank];
    ForwardFile[colour][s] = FileMask[file] & fromHere;
    PassedSpan[colour][s] = (FileMask[file] | NeighbourFiles[file]) & ranksAhead(colour, rank);
    OutpostSquares[colour][s] = PassedSpan[colour][s] & ~FileMask[file];
    if (rank >= 1 && rank <= 6)
        ConnectedSquares[colour][s] =
            (NeighbourFiles[file] & RankMask[rank]) | PawnCapture[colour ^ 1][s];
}

void fillKingFileDistance() {
    for (int kingFile = 0; kingFile < 8; kingFile++) {
        for (int files = 1; files < 256; files++) {
            int best = 7;
            for (int f = 0; f < 8; f++)
                if (files & (1 << f)) best = std::min(best, std::abs(f - kingFile));
            KingFileDistance[kingFile][files] = best;
        }
    }
}

}  // namespace

void initEvalTables() {
    fillPieceSquareTable();
    for (int r = 0; r < 8; r++) {
        RanksFrom[r] = ~0ULL << (8 * r);
        RanksUpTo[r] = ~0ULL >> (8 * (7 - r));
    }
    for (int colour = 0; colour < 2; colour++)
        for (int s = 0; s < 64; s++) fillSquareMasks(colour, s);
    fillKingFileDistance();
}
