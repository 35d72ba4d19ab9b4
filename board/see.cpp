// SPDX-License-Identifier: GPL-3.0-or-later
// Static exchange evaluation: does the exchange on a move's destination reach a threshold?
#include "board/see.h"

#include "board/attacks.h"

// Indexed by piece type. The king's zero means that a king making the first capture has nothing
// deducted for its own loss.
const int32_t ExchangeValue[8] = {100, 450, 450, 675, 1300, 0, 0, 0};

namespace {

// Value of the first piece taken and the type that stands on the square afterwards.
struct Opening {
    int gain;
    int victim;
};

Opening openExchange(const Board& board, Move move) {
    const int kind = moveKind(move);
    const int moverType = typeOf(board.squares[moveFrom(move)]);
    // The destination of a castling holds the mover's own rook, which must not count as a gain.
    if (kind == CASTLE) return {0, moverType};
    if (kind == EN_PASSANT) return {ExchangeValue[PAWN], moverType};
    const int gain = ExchangeValue[typeOf(board.squares[moveTo(move)])];
    // The pawn is exchanged for the new piece: promoting to a queen on an empty square gains 1300
    // - 100 = 1200, and the queen is then what can be lost.
    if (kind == PROMOTION)
        return {gain + ExchangeValue[promotedType(move)] - ExchangeValue[PAWN], promotedType(move)};
    return {gain, moverType};
}

// The cheapest type among the attackers.
int cheapestType(const Board& board, Bitboard attackers) {
    // Needs at least one attacker: the king is returned untested once no other type matches.
    int type = PAWN;
    while (type < KING && !(attackers & board.typeSets[type])) type++;
    return type;
}

}  // namespace

int exchangeAtLeast(const Board& board, Move move, int threshold) {
    const int from = moveFrom(move), to = moveTo(move);
    const Opening opening = openExchange(board, move);
    int balance = opening.gain - threshold;
    // Short even if nothing is taken back.
    if (balance < 0) return 0;
    balance -= ExchangeValue[opening.victim];
    // Reached even if the moved piece is lost for nothing, so no attackers need computing.
    if (balance >= 0) return 1;

    Bitboard occupancy = (occupied(board) ^ squareBit(from)) | squareBit(to);
    if (moveKind(move) == EN_PASSANT) occupancy &= ~squareBit(to);
    Bitboard attackers = attackersOf(board, occupancy, to) & occupancy;
    const Bitboard diagonal = board.typeSets[BISHOP] | board.typeSets[QUEEN];
    const Bitboard straight = board.typeSets[ROOK] | board.typeSets[QUEEN];
    int colour = board.sideToMove ^ 1;
    while (true) {
        const Bitboard mine = attackers & board.colourSets[colour];
        if (!mine) break;
        const int type = cheapestType(board, mine);
        if (type == KING) {
            occupancy ^= mine & board.typeSets[KING];
            attackers &= occupancy;
            // The king cannot take while the other side still attacks the square.
            if (!(attackers & board.colourSets[colour ^ 1])) colour ^= 1;
            break;
        }
        occupancy ^= squareBit(lowestSquare(mine & board.typeSets[type]));
        // A capturer leaving its square can uncover a slider behind it on the same line. A knight
        // never stands on such a line.
        if (type == PAWN || type == BISHOP || type == QUEEN)
            attackers |= diagonal & bishopAttacks(to, occupancy);
        if (type == ROOK || type == QUEEN) attackers |= straight & rookAttacks(to, occupancy);
        // The slider sets still contain pieces already used up; this removes them.
        attackers &= occupancy;
        colour ^= 1;
        // The balance is turned to the other side's view, the -1 making a tie count for the first
        // mover. Knight takes pawn at threshold 0 leaves 100 - 450 = -350; a pawn retaking gives
        // 350 - 1 - 100 = 249, which settles it.
        balance = -balance - 1 - ExchangeValue[type];
        if (balance >= 0) break;
    }
    // The loop ends with colour as the side that has run out of useful captures, so the move
    // succeeds when that is the opponent.
    return board.sideToMove != colour;
}
