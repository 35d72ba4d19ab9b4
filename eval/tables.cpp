// Material and piece-square values and the evaluation masks, filled once at start-up.
#include "eval/tables.h"

#include <algorithm>
#include <cstdlib>

#include "board/attacks.h"

const PackedScore PieceValue[6] = {S(82, 144),  S(426, 475),   S(441, 510),
                                   S(627, 803), S(1292, 1623), S(0, 0)};
PackedScore PieceSquareTable[32][64];

Bitboard KingZoneMask[2][64];
int32_t KingZoneSize[2][64];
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
        S(-93, -26), S(-16, -17), S(-63, -8), S(-25, -15), S(-25, -15), S(-63, -8), S(-16, -17), S(-93, -26),
        S(-35, -15), S(-18, -14), S(-1, -23), S(-1, -14), S(-1, -14), S(-1, -23), S(-18, -14), S(-35, -15),
        S(-5, -19), S(7, -8), S(1, -2), S(15, -1), S(15, -1), S(1, -2), S(7, -8), S(-5, -19),
        S(10, 7), S(18, 2), S(15, 7), S(7, 30), S(7, 30), S(15, 7), S(18, 2), S(10, 7),
        S(13, 19), S(12, 22), S(30, 23), S(23, 28), S(23, 28), S(30, 23), S(12, 22), S(13, 19),
        S(-21, -2), S(32, -1), S(49, 25), S(51, 27), S(51, 27), S(49, 25), S(32, -1), S(-21, -2),
        S(-48, -27), S(-18, 23), S(73, -21), S(38, 3), S(38, 3), S(73, -21), S(-18, 23), S(-48, -27),
        S(-167, -5), S(-91, 12), S(-117, 41), S(-38, 17), S(-18, 19), S(-105, 48), S(-119, 24), S(-165, -17),
    },
    {
        // bishop
        S(-31, -10), S(-5, -9), S(-10, -5), S(0, -3), S(0, -3), S(-10, -5), S(-5, -9), S(-31, -10),
        S(22, -27), S(8, -33), S(17, -20), S(4, -13), S(4, -13), S(17, -20), S(8, -33), S(22, -27),
        S(1, 1), S(26, -23), S(6, -22), S(11, 5), S(11, 5), S(6, -22), S(26, -23), S(1, 1),
        S(1, -7), S(17, 0), S(2, 8), S(13, 14), S(13, 14), S(2, 8), S(17, 0), S(1, -7),
        S(-12, -7), S(-5, 4), S(8, 4), S(22, 18), S(22, 18), S(8, 4), S(-5, 4), S(-12, -7),
        S(-9, 8), S(20, 5), S(14, -17), S(11, -5), S(11, -5), S(14, -17), S(20, 5), S(-9, 8),
        S(-34, 3), S(-5, -6), S(-7, 7), S(-12, -2), S(-12, -2), S(-7, 7), S(-5, -6), S(-34, 3),
        S(-21, -21), S(-9, 5), S(-67, 12), S(-35, 1), S(-35, 1), S(-67, 12), S(-9, 5), S(-21, -21),
    },
    {
        // rook
        S(-17, -26), S(-17, -17), S(-3, -23), S(9, -34), S(9, -34), S(-3, -23), S(-17, -17), S(-17, -26),
        S(-46, -20), S(-29, -16), S(-20, -16), S(-8, -19), S(-8, -19), S(-20, -16), S(-29, -16), S(-46, -20),
        S(-34, -11), S(-36, -4), S(-19, -5), S(-3, -19), S(-3, -19), S(-19, -5), S(-36, -4), S(-34, -11),
        S(-41, 6), S(-18, 11), S(-7, 14), S(-2, -8), S(-2, -8), S(-7, 14), S(-18, 11), S(-41, 6),
        S(-6, 11), S(6, 9), S(20, 3), S(27, -2), S(27, -2), S(20, 3), S(6, 9), S(-6, 11),
        S(-12, 14), S(21, 17), S(14, 8), S(34, 2), S(34, 2), S(14, 8), S(21, 17), S(-12, 14),
        S(15, 8), S(12, 11), S(32, -1), S(43, -4), S(43, -4), S(32, -1), S(12, 11), S(15, 8),
        S(10, 29), S(31, 18), S(10, 18), S(8, 4), S(8, 4), S(10, 18), S(31, 18), S(10, 29),
    },
    {
        // queen
        S(-6, -22), S(0, -29), S(-11, -41), S(11, -41), S(11, -41), S(-11, -41), S(0, -29), S(-6, -22),
        S(-14, -11), S(-17, -27), S(10, -50), S(4, -22), S(4, -22), S(10, -50), S(-17, -27), S(-14, -11),
        S(-19, -16), S(8, -4), S(-11, 18), S(-6, 8), S(-6, 8), S(-11, 18), S(8, -4), S(-19, -16),
        S(-5, 8), S(-6, 29), S(-13, 41), S(-23, 51), S(-23, 51), S(-13, 41), S(-6, 29), S(-5, 8),
        S(-24, -1), S(-14, 29), S(-17, 31), S(-35, 46), S(-35, 46), S(-17, 31), S(-14, 29), S(-24, -1),
        S(-13, -1), S(6, 35), S(11, 23), S(-7, 49), S(-7, 49), S(11, 23), S(6, 35), S(-13, -1),
        S(-4, 15), S(-32, 29), S(-6, 33), S(-24, 33), S(-24, 33), S(-6, 33), S(-32, 29), S(-4, 15),
        S(-13, 5), S(4, 17), S(12, 7), S(-6, 5), S(-6, 5), S(12, 7), S(4, 17), S(-13, 5),
    },
    {
        // king
        S(87, -77), S(67, -49), S(4, -7), S(-9, -26), S(-10, -27), S(-8, -1), S(57, -50), S(79, -82),
        S(16, -26), S(5, -22), S(-23, -9), S(-48, 9), S(-48, 9), S(-23, -9), S(5, -22), S(16, -26),
        S(-26, -17), S(-20, -9), S(-17, 0), S(-28, 12), S(-28, 12), S(-17, 0), S(-20, -9), S(-26, -17),
        S(-31, -10), S(-19, -1), S(-47, 15), S(-42, 20), S(-42, 20), S(-47, 15), S(-19, -1), S(-31, -10),
        S(-27, 14), S(-20, 7), S(-45, 25), S(-52, 32), S(-52, 32), S(-45, 25), S(-20, 7), S(-27, 14),
        S(-9, 15), S(1, 13), S(-20, 52), S(-37, 35), S(-37, 35), S(-20, 52), S(1, 13), S(-9, 15),
        S(-7, -15), S(4, 29), S(11, 50), S(-38, 31), S(-38, 31), S(11, 50), S(4, 29), S(-7, -15),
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
    KingZoneSize[colour][s] = countSquares(KingZoneMask[colour][s]);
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
