// SPDX-License-Identifier: GPL-3.0-or-later
// King danger, threats against a colour's pieces, and space.
#include <algorithm>

#include "board/attacks.h"
#include "eval/tables.h"
#include "eval/terms.h"

namespace {

// By the number of own pawns, knights and bishops inside the king area.
const PackedScore KingGuard[12] = {S(-37, -3), S(-17, 2), S(0, 6),  S(11, 8), S(21, 8), S(32, 0),
                                   S(38, -14), S(10, -5), S(12, 6), S(12, 6), S(12, 6), S(12, 6)};

// Danger units, not score: positive raises the danger, and dangerPenalty turns the sum into a
// penalty.
constexpr PackedScore DANGER_WEAK_SQUARE = S(42, 41);
constexpr PackedScore DANGER_ATTACK_UNIT = S(45, 34);
constexpr PackedScore DANGER_NO_QUEEN = S(-237, -259);
constexpr PackedScore DANGER_QUEEN_CHECK = S(93, 83);
constexpr PackedScore DANGER_ROOK_CHECK = S(90, 98);
constexpr PackedScore DANGER_BISHOP_CHECK = S(59, 59);
constexpr PackedScore DANGER_KNIGHT_CHECK = S(112, 117);
constexpr PackedScore DANGER_CONSTANT = S(74, 26);

// Seen from the side whose pieces are attacked, so these are negative; only the pawn push, an own
// threat, is a gain.
constexpr PackedScore THREAT_WEAK_PAWN = S(-11, -38);
constexpr PackedScore THREAT_MINOR_BY_PAWN = S(-55, -83);
constexpr PackedScore THREAT_MINOR_BY_MINOR = S(-25, -45);
constexpr PackedScore THREAT_MINOR_BY_MAJOR = S(-30, -55);
constexpr PackedScore THREAT_ROOK_BY_LESSER = S(-48, -28);
constexpr PackedScore THREAT_MINOR_BY_KING = S(-43, -21);
constexpr PackedScore THREAT_ROOK_BY_KING = S(-33, -18);
constexpr PackedScore THREAT_QUEEN = S(-50, -7);
constexpr PackedScore THREAT_OVERLOADED = S(-7, -16);
constexpr PackedScore THREAT_PAWN_PUSH = S(15, 32);

constexpr PackedScore SPACE_CONTESTED_OCCUPIED = S(-4, -1);
constexpr PackedScore SPACE_CONTESTED_EMPTY = S(-4, -2);
constexpr PackedScore SPACE_CENTRE = S(3, 0);
// Files c to f on ranks 3 to 6, the same block for both colours.
constexpr Bitboard CENTRE_BLOCK = 0x3C3C3C3C0000ULL;

// The middlegame half is capped so that it fits its 16 bits; no real position comes near.
PackedScore dangerPenalty(PackedScore danger) {
    constexpr int MG_PENALTY_CAP = 30000;
    // A negative danger counts as zero; squared, it would turn into a penalty.
    int m = mgOf(danger) > 0 ? mgOf(danger) : 0;
    int e = egOf(danger) > 0 ? egOf(danger) : 0;
    // The middlegame grows with the square and the endgame linearly: danger (600, 400) costs 500
    // and 20.
    return S(-std::min(m * m / 720, MG_PENALTY_CAP), -e / 20);
}

}  // namespace

// The danger to the king of us. The piece terms of both colours must run first, as the attack maps
// and zone tallies read here start out empty or with king steps only.
PackedScore scoreKingDanger(const EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const Bitboard ours = board.colourSets[us];
    const Bitboard zone = scratch.kingZones[us];
    const Bitboard* byThem = scratch.attackMapByType[them];
    // Counted up to two: the tests below tell no more apart.
    const Bitboard queens = piecesOf(board, them, QUEEN);
    const int theirQueens = (queens != 0) + hasSeveral(queens);

    Bitboard guards =
        ours & (board.typeSets[PAWN] | board.typeSets[KNIGHT] | board.typeSets[BISHOP]);
    PackedScore result = KingGuard[countSquares(guards & zone)];
    // Without an enemy queen two attackers are needed, with one queen a single attacker is enough,
    // and with two the danger is always computed.
    if (scratch.kingZoneAttackers[us] <= 1 - theirQueens) return result;

    // Attacked by them, not covered twice by us, and covered at most by our queen or king.
    Bitboard weak = scratch.attackMap[them] & ~scratch.doubleAttackMap[us] &
                    (~scratch.attackMap[us] | scratch.attackMapByType[us][QUEEN] |
                     scratch.attackMapByType[us][KING]);
    // Squares a checking piece can use: we do not cover them, or they are weak and a second enemy
    // attack backs the piece up.
    Bitboard safe =
        ~board.colourSets[them] & (~scratch.attackMap[us] | (weak & scratch.doubleAttackMap[them]));
    const int k = scratch.kingSquares[us];
    const Bitboard occ = occupied(board);
    // Lines seen from the king: a slider landing on one of these squares gives check.
    const Bitboard kr = rookAttacks(k, occ);
    const Bitboard kb = bishopAttacks(k, occ);

    PackedScore danger = DANGER_WEAK_SQUARE * countSquares(zone & weak);
    const int hits = scratch.kingZoneHits[us] + countSquares(scratch.pawnAttackMap[them] & zone);
    // Scaled to a zone of nine squares: 4 hits on a zone of 6 give 36 / 6 = 6 units. Multiplying
    // first keeps the fraction.
    danger += DANGER_ATTACK_UNIT * (hits * 9 / KingZoneSize[us][k]);
    if (!theirQueens) danger += DANGER_NO_QUEEN;
    // The checks count squares, not pieces: two queens reaching the same square count once.
    danger += DANGER_QUEEN_CHECK * countSparse(safe & byThem[QUEEN] & (kr | kb));
    danger += DANGER_ROOK_CHECK * countSparse(safe & byThem[ROOK] & kr);
    danger += DANGER_BISHOP_CHECK * countSparse(safe & byThem[BISHOP] & kb);
    danger += DANGER_KNIGHT_CHECK * countSparse(safe & byThem[KNIGHT] & KnightJump[k]);
    danger += scratch.pawnKingDanger[us] - DANGER_CONSTANT + scratch.kingZoneWeight[us];
    return result + dangerPenalty(danger);
}

// Penalties add up: a minor attacked by both a pawn and a knight takes S(-80, -128).
PackedScore scoreThreats(const EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const Bitboard* byUs = scratch.attackMapByType[us];
    const Bitboard* byThem = scratch.attackMapByType[them];
    const Bitboard ours = board.colourSets[us];
    const Bitboard pawns = ours & board.typeSets[PAWN];
    const Bitboard minors = ours & (board.typeSets[KNIGHT] | board.typeSets[BISHOP]);
    const Bitboard rooks = ours & board.typeSets[ROOK];
    const Bitboard queens = ours & board.typeSets[QUEEN];
    const Bitboard occ = occupied(board);

    // Undefended, or attacked twice with at most one defender that is not a pawn.
    const Bitboard weak =
        (scratch.attackMap[them] & ~scratch.attackMap[us]) |
        (scratch.doubleAttackMap[them] & ~scratch.doubleAttackMap[us] & ~byUs[PAWN]);

    PackedScore score = THREAT_WEAK_PAWN * countSparse(pawns & weak & ~byThem[PAWN]);
    score += THREAT_MINOR_BY_PAWN * countSparse(minors & byThem[PAWN]);
    score += THREAT_MINOR_BY_MINOR * countSparse(minors & (byThem[KNIGHT] | byThem[BISHOP]));
    // Unlike attacks by pawns and minors, those by rooks, queens and the king count only on weak
    // pieces.
    score += THREAT_MINOR_BY_MAJOR * countSparse(minors & weak & (byThem[ROOK] | byThem[QUEEN]));
    score += THREAT_ROOK_BY_LESSER *
             countSparse(rooks & (byThem[PAWN] | byThem[KNIGHT] | byThem[BISHOP]));
    score += THREAT_MINOR_BY_KING * countSparse(minors & weak & byThem[KING]);
    score += THREAT_ROOK_BY_KING * countSparse(rooks & weak & byThem[KING]);
    score += THREAT_QUEEN * countSparse(queens & scratch.attackMap[them]);

    // Exactly one attacker and exactly one defender.
    Bitboard overloaded = (minors | rooks | queens) & scratch.attackMap[them] &
                          ~scratch.doubleAttackMap[them] & scratch.attackMap[us] &
                          ~scratch.doubleAttackMap[us];
    score += THREAT_OVERLOADED * countSparse(overloaded);

    Bitboard safe = ~occ & ~byThem[PAWN] & (~scratch.attackMap[them] | scratch.attackMap[us]);
    Bitboard thirdRank = us == WHITE ? RankMask[2] : RankMask[5];
    Bitboard single = pushForward(pawns, us);
    // The square passed over must be empty and out of reach of enemy pawns; the rank mask keeps
    // only pawns that started on their second rank.
    Bitboard twice = pushForward(single & ~(occ | byThem[PAWN]) & thirdRank, us);
    Bitboard pushes = (single | twice) & safe;
    Bitboard targets = pawnCapturesWest(pushes, us) | pawnCapturesEast(pushes, us);
    // Pieces our pawns already attack are left out, since a push adds no new threat there.
    score += THREAT_PAWN_PUSH * countSparse(board.colourSets[them] & targets & ~byUs[PAWN]);
    return score;
}

PackedScore scoreSpace(const EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const Bitboard occ = occupied(board);
    // Squares we cover once, without a pawn, and they cover at least twice.
    Bitboard contested = scratch.attackMap[us] & ~scratch.doubleAttackMap[us] &
                         scratch.doubleAttackMap[them] & ~scratch.attackMapByType[us][PAWN];
    PackedScore score = SPACE_CONTESTED_OCCUPIED * countSquares(contested & occ) +
                        SPACE_CONTESTED_EMPTY * countSquares(contested & ~occ);

    // Counts both sides: a full set gives 8 + 2 * 6 = 20. With four minors, four rooks and no
    // queens it is 12, and the centre no longer counts.
    if (scratch.minorCount + 2 * (scratch.rookCount + scratch.queenCount) > 12) {
        Bitboard held = (scratch.attackMap[us] | board.colourSets[us]) & ~scratch.attackMap[them];
        score += SPACE_CENTRE * countSquares(held & CENTRE_BLOCK);
    }
    return score;
}
