// SPDX-License-Identifier: GPL-3.0-or-later
// Passed pawns, scored with the pieces and kings around them.
#include "board/attacks.h"
#include "eval/tables.h"
#include "eval/terms.h"

namespace {

// [square in front is empty][square in front is not attacked][relative rank]
const PackedScore PassedValue[2][2][8] = {
    {
        {S(0, 0), S(-39, -4), S(-43, 25), S(-62, 28), S(8, 19), S(97, -4), S(162, 46), S(0, 0)},
        {S(0, 0), S(-28, 13), S(-40, 42), S(-56, 44), S(-2, 56), S(114, 54), S(193, 94), S(0, 0)},
    },
    {
        {S(0, 0), S(-28, 29), S(-47, 36), S(-60, 54), S(8, 65), S(106, 76), S(258, 124), S(0, 0)},
        {S(0, 0), S(-28, 23), S(-40, 35), S(-55, 60), S(8, 89), S(95, 166), S(124, 293), S(0, 0)},
    },
};

// The entry for the pawn's relative rank is multiplied by the own king's distance: at rank index 5
// each step costs 19 endgame points, so four steps cost 76.
const PackedScore OwnKingDistance[8] = {S(0, 0),   S(-3, 1),   S(0, -4),  S(5, -13),
                                        S(6, -19), S(-9, -19), S(-9, -7), S(0, 0)};
const PackedScore EnemyKingDistance[8] = {S(0, 0),  S(5, -1), S(7, 0),   S(9, 11),
                                          S(0, 25), S(1, 37), S(16, 37), S(0, 0)};

constexpr PackedScore PASSED_FREE_PATH = S(-49, 57);

}  // namespace

PackedScore scorePassedPawns(const EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const Bitboard passed = scratch.passers & piecesOf(board, us, PAWN);
    // The opponent's attack map must be complete by now, so that side's pawns and pieces have to
    // be scored first.
    const Bitboard theirAttacks = scratch.attackMap[them];
    const Bitboard theirPieces = board.colourSets[them];
    PackedScore score = 0;
    for (Bitboard rest = passed; rest;) {
        int s = popLowest(rest);
        int rank = relativeRank(s, us);
        int front = us == WHITE ? s + 8 : s - 8;
        bool canAdvance = board.squares[front] == EMPTY;
        bool safe = !(theirAttacks & squareBit(front));
        score += PassedValue[canAdvance][safe][rank];

        const Bitboard path = ForwardFile[us][s];
        // ForwardFile includes the pawn's own square, which is masked out here. A passer with
        // another own passer ahead on its file keeps only its PassedValue, so king distances and
        // the free path count for the front one alone.
        if (passed & path & ~squareBit(s)) continue;
        score += OwnKingDistance[rank] * Distance[s][scratch.kingSquares[us]];
        score += EnemyKingDistance[rank] * Distance[s][scratch.kingSquares[them]];
        // The path starts at the pawn's own square, so an attack on the pawn itself also denies
        // the bonus. Own pieces on the path do not.
        if (!(path & (theirPieces | theirAttacks))) score += PASSED_FREE_PATH;
    }
    return score;
}
