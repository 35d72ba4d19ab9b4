// SPDX-License-Identifier: GPL-3.0-or-later
// Mobility, outposts and the piece-specific terms of knights, bishops, rooks and queens.
#include "board/attacks.h"
#include "eval/tables.h"
#include "eval/terms.h"

namespace {

// The four mobility tables have an entry for each possible count of reachable squares, from 0 up
// to 8, 13, 14 and 27.
const PackedScore KnightMobility[9] = {S(-104, -139), S(-45, -114), S(-22, -37), S(-8, 3), S(6, 15),
                                       S(11, 34),     S(19, 38),    S(30, 37),   S(43, 17)};

const PackedScore BishopMobility[14] = {
    S(-99, -186), S(-46, -124), S(-16, -54), S(-4, -14), S(6, 1),   S(14, 20), S(17, 35),
    S(19, 39),    S(19, 49),    S(27, 48),   S(26, 48),  S(52, 32), S(55, 47), S(83, 2)};

const PackedScore RookMobility[15] = {S(-127, -148), S(-56, -127), S(-25, -85), S(-12, -28),
                                      S(-10, 2),     S(-12, 27),   S(-11, 42),  S(-4, 46),
                                      S(4, 52),      S(9, 55),     S(11, 64),   S(19, 68),
                                      S(19, 73),     S(37, 60),    S(97, 15)};

const PackedScore QueenMobility[28] = {
    S(-111, -273), S(-253, -401), S(-127, -228), S(-46, -236), S(-20, -173), S(-9, -86),
    S(-1, -35),    S(2, -1),      S(8, 8),       S(10, 31),    S(15, 37),    S(17, 55),
    S(20, 46),     S(23, 57),     S(22, 58),     S(21, 64),    S(24, 62),    S(16, 65),
    S(13, 63),     S(18, 48),     S(25, 30),     S(38, 8),     S(34, -12),   S(28, -29),
    S(10, -44),    S(7, -79),     S(-42, -30),   S(-23, -50)};

// [on file a or h][defended by an own pawn]
const PackedScore KnightOutpost[2][2] = {{S(12, -32), S(40, 0)}, {S(7, -24), S(21, -3)}};
const PackedScore BishopOutpost[2][2] = {{S(16, -16), S(50, -3)}, {S(9, -9), S(-4, -4)}};

// By the distance to the nearer king, from 4 to 7.
const PackedScore KnightKingDistance[4] = {S(-9, -6), S(-12, -20), S(-27, -20), S(-47, -19)};

constexpr PackedScore KNIGHT_BEHIND_PAWN = S(3, 28);
constexpr PackedScore BISHOP_PAIR = S(22, 88);
constexpr PackedScore BISHOP_RAMMED_PAWN = S(-8, -17);
constexpr PackedScore BISHOP_BEHIND_PAWN = S(4, 24);
constexpr PackedScore BISHOP_LONG_DIAGONAL = S(26, 20);
constexpr PackedScore ROOK_SEMI_OPEN_FILE = S(10, 9);
constexpr PackedScore ROOK_OPEN_FILE = S(34, 8);
constexpr PackedScore ROOK_ON_SEVENTH = S(-1, 42);
constexpr PackedScore QUEEN_DISCOVERY = S(-22, -13);

// Both long diagonals without d4, e4, d5 and e5, which make up CENTRE.
constexpr Bitboard LONG_DIAGONALS = 0x8142240000244281ULL;
constexpr Bitboard CENTRE = 0x1818000000ULL;

// King-area attack weight by piece type.
const PackedScore KingAttackWeight[5] = {0, S(48, 41), S(24, 35), S(36, 8), S(30, 6)};

// Records the attacks of one piece and returns its mobility score.
PackedScore recordAttacks(EvalScratch& scratch, int us, int type, Bitboard att,
                          const PackedScore* mobility) {
    const int them = us ^ 1;
    // The double map must be extended first: it takes squares already in attackMap, and after the
    // next line that would be all of this piece's attacks.
    scratch.doubleAttackMap[us] |= scratch.attackMap[us] & att;
    scratch.attackMap[us] |= att;
    scratch.attackMapByType[us][type] |= att;

    // The king counters are indexed by the side under attack. Squares in that side's
    // pawnDoubleAttackMap do not count as hits, so a piece reaching only those is not an attacker.
    Bitboard kingHits = att & scratch.kingZones[them] & ~scratch.pawnDoubleAttackMap[them];
    if (kingHits) {
        scratch.kingZoneAttackers[them] += 1;
        scratch.kingZoneHits[them] += countSquares(kingHits);
        // The table ends at the queen, so type must not be KING.
        scratch.kingZoneWeight[them] += KingAttackWeight[type];
    }
    // Only squares in the mobility zone count here, though the maps above took all of them.
    return mobility[countSquares(att & scratch.mobilityZones[us])];
}

// Scores a piece on its outpost ranks if no enemy pawn stands ahead on a neighbouring file, from
// where it could advance to attack. For a white piece on d5 a black pawn on c7 spoils the outpost,
// one on c5 does not.
PackedScore outpost(const EvalScratch& scratch, const Board& board, int us, int s,
                    const PackedScore (&table)[2][2]) {
    if (!(OutpostRanks[us] & squareBit(s))) return 0;
    if (piecesOf(board, us ^ 1, PAWN) & OutpostSquares[us][s]) return 0;
    bool edge = fileOf(s) == 0 || fileOf(s) == 7;
    bool defended = (scratch.pawnAttackMap[us] & squareBit(s)) != 0;
    return table[edge][defended];
}

// True if a pawn of either colour stands directly in front of the square, seen from us.
bool behindPawn(const Board& board, int us, int s) {
    return (board.typeSets[PAWN] & pushForward(squareBit(s), us)) != 0;
}

}  // namespace

PackedScore scoreKnights(EvalScratch& scratch, const Board& board, int us) {
    PackedScore score = 0;
    for (Bitboard knights = piecesOf(board, us, KNIGHT); knights;) {
        int s = popLowest(knights);
        score += recordAttacks(scratch, us, KNIGHT, KnightJump[s], KnightMobility);
        score += outpost(scratch, board, us, s, KnightOutpost);
        if (behindPawn(board, us, s)) score += KNIGHT_BEHIND_PAWN;
        int d = Distance[s][scratch.kingSquares[WHITE]];
        if (Distance[s][scratch.kingSquares[BLACK]] < d)
            d = Distance[s][scratch.kingSquares[BLACK]];
        // The nearer king is four to seven steps away here, which maps to entries 0 to 3.
        if (d > 3) score += KnightKingDistance[d - 4];
    }
    return score;
}

PackedScore scoreBishops(EvalScratch& scratch, const Board& board, int us) {
    const Bitboard bishops = piecesOf(board, us, BISHOP);
    PackedScore score = 0;
    if ((bishops & LIGHT_SQUARES) && (bishops & DARK_SQUARES)) score += BISHOP_PAIR;

    for (Bitboard rest = bishops; rest;) {
        int s = popLowest(rest);
        // The rays stop only at pieces in this set, so pieces left out of it are looked through.
        Bitboard att = bishopAttacks(s, scratch.diagonalSeeThrough[us]);
        score += recordAttacks(scratch, us, BISHOP, att, BishopMobility);

        const int light = (squareBit(s) & LIGHT_SQUARES) != 0;
        // The xor swaps the two counts between the sides: a light-squared bishop reads entry 1 for
        // side 0 and entry 0 for side 1.
        score += BISHOP_RAMMED_PAWN * scratch.pawnFigures.lockedOn[light ^ us];
        score += outpost(scratch, board, us, s, BishopOutpost);
        if (behindPawn(board, us, s)) score += BISHOP_BEHIND_PAWN;
        // Only pawns block this ray, and two centre squares must be reached. From g2 a pawn on e4
        // leaves just e4 and loses the bonus, while one on d5 still leaves both.
        if ((squareBit(s) & LONG_DIAGONALS) &&
            hasSeveral(bishopAttacks(s, board.typeSets[PAWN]) & CENTRE))
            score += BISHOP_LONG_DIAGONAL;
    }
    return score;
}

PackedScore scoreRooks(EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const int theirKingRank = relativeRank(scratch.kingSquares[them], us);
    PackedScore score = 0;
    for (Bitboard rooks = piecesOf(board, us, ROOK); rooks;) {
        int s = popLowest(rooks);
        Bitboard att = rookAttacks(s, scratch.straightSeeThrough[us]);
        score += recordAttacks(scratch, us, ROOK, att, RookMobility);

        Bitboard file = FileMask[fileOf(s)];
        if (!(piecesOf(board, us, PAWN) & file))
            score += (piecesOf(board, them, PAWN) & file) ? ROOK_SEMI_OPEN_FILE : ROOK_OPEN_FILE;
        // The seventh rank counts only while the enemy king is on the seventh or eighth, seen from
        // the rook's side.
        if (theirKingRank >= 6 && relativeRank(s, us) == 6) score += ROOK_ON_SEVENTH;
    }
    return score;
}

PackedScore scoreQueens(EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const Bitboard occ = occupied(board);
    PackedScore score = 0;
    for (Bitboard queens = piecesOf(board, us, QUEEN); queens;) {
        int s = popLowest(queens);
        Bitboard bAtt = bishopAttacks(s, occ);
        Bitboard rAtt = rookAttacks(s, occ);
        score += recordAttacks(scratch, us, QUEEN, bAtt | rAtt, QueenMobility);

        // Taking away the first blockers and casting again reaches the pieces behind them. With
        // the queen on d1 and a piece on d3, an enemy rook on d8 shows up if nothing else stands
        // between. Pieces the queen already attacks directly are masked out.
        Bitboard xb = bishopAttacks(s, occ & ~bAtt) & piecesOf(board, them, BISHOP) & ~bAtt;
        Bitboard xr = rookAttacks(s, occ & ~rAtt) & piecesOf(board, them, ROOK) & ~rAtt;
        // Charged once per queen, however many such pieces are found.
        if (xb | xr) score += QUEEN_DISCOVERY;
    }
    return score;
}
