// SPDX-License-Identifier: GPL-3.0-or-later
// Move text and the pseudo-legal and legal move generators.
#include "board/moves.h"

#include <cstring>

#include "board/attacks.h"
#include "board/makemove.h"

namespace {

// Pawn geometry seen from one side: steps towards the promotion rank.
template <int Us>
struct PawnSteps {
    static constexpr int UP = Us == WHITE ? 8 : -8;
    // The diagonal step by 7 goes towards the a-file for white and the h-file for black.
    static constexpr int STEP7 = Us == WHITE ? 7 : -7;
    static constexpr int STEP9 = Us == WHITE ? 9 : -9;
    // The edge file is masked out before the shift, or pawns would wrap round the board: a white
    // pawn on a2 (8) shifted by 7 would land on h2 (15).
    static constexpr Bitboard STEP7_FROM = Us == WHITE ? NOT_FILE_A : NOT_FILE_H;
    static constexpr Bitboard STEP9_FROM = Us == WHITE ? NOT_FILE_H : NOT_FILE_A;
    static constexpr Bitboard SEVENTH_RANK = Us == WHITE ? RANK_8 >> 8 : RANK_1 << 8;
    // A pawn arriving here by a single push came from its start rank, so this mask finds the pawns
    // that may go on to a double push.
    static constexpr Bitboard THIRD_RANK = Us == WHITE ? RANK_1 << 16 : RANK_8 >> 16;
};

template <int Offset>
constexpr Bitboard shiftBy(Bitboard b) {
    // Shifting by a negative count is undefined, so the sign picks the direction at compile time.
    if constexpr (Offset > 0)
        return b << Offset;
    else
        return b >> -Offset;
}

// One move per target, all from the same square.
inline Move* addTargets(Move* list, int from, Bitboard targets) {
    while (targets) *list++ = makeMove(from, popLowest(targets));
    return list;
}

// Pawn moves given by their targets; each comes from Offset squares back.
template <int Offset>
inline Move* addPawnMoves(Move* list, Bitboard targets) {
    while (targets) {
        int to = popLowest(targets);
        *list++ = makeMove(to - Offset, to);
    }
    return list;
}

template <int Offset>
inline Move* addPromotions(Move* list, Bitboard targets) {
    while (targets) {
        int to = popLowest(targets);
        int from = to - Offset;
        for (int promotion = 3; promotion >= 0; promotion--)
            *list++ = makeMove(from, to, PROMOTION, promotion);
    }
    return list;
}

// Knight, diagonal and straight moves of the side onto the allowed squares, in that order.
inline Move* addPieceMoves(Move* list, const Board& b, int us, Bitboard allowed) {
    // Queens take part in both slider loops. The attack sets may hold squares of own pieces;
    // allowed is what keeps those out, so callers must pass a set without them.
    const Bitboard own = b.colourSets[us], occupancy = occupied(b);
    for (Bitboard knights = own & b.typeSets[KNIGHT]; knights;) {
        int from = popLowest(knights);
        list = addTargets(list, from, allowed & KnightJump[from]);
    }
    for (Bitboard diagonal = own & (b.typeSets[BISHOP] | b.typeSets[QUEEN]); diagonal;) {
        int from = popLowest(diagonal);
        list = addTargets(list, from, allowed & bishopAttacks(from, occupancy));
    }
    for (Bitboard straight = own & (b.typeSets[ROOK] | b.typeSets[QUEEN]); straight;) {
        int from = popLowest(straight);
        list = addTargets(list, from, allowed & rookAttacks(from, occupancy));
    }
    return list;
}

// En passant captures, pawn captures onto the targets, then promotions.
template <int Us>
Move* addPawnNoisy(Move* list, const Board& b, Bitboard targets) {
    using P = PawnSteps<Us>;
    const Bitboard pawns = piecesOf(b, Us, PAWN), them = b.colourSets[Us ^ 1];
    if (b.enPassantSquare >= 0) {
        // The squares an opposing pawn on the en passant square would attack are those our pawns
        // can capture from. The targets are not consulted: in check, isLegalMove decides whether
        // the capture helps.
        for (Bitboard c = pawns & PawnCapture[Us ^ 1][b.enPassantSquare]; c;)
            *list++ = makeMove(popLowest(c), b.enPassantSquare, EN_PASSANT);
    }
    // The back ranks are left to the promotion code below, otherwise a capture there would also be
    // listed as a normal move.
    const Bitboard plain = targets & ~BACK_RANKS;
    list = addPawnMoves<P::STEP7>(list, shiftBy<P::STEP7>(pawns & P::STEP7_FROM) & plain);
    list = addPawnMoves<P::STEP9>(list, shiftBy<P::STEP9>(pawns & P::STEP9_FROM) & plain);
    // Promotions look at the board, not at the targets, so in check some neither take the checker
    // nor block; isLegalMove drops those.
    const Bitboard promoting = pawns & P::SEVENTH_RANK;
    list = addPromotions<P::UP>(list, shiftBy<P::UP>(promoting) & ~occupied(b));
    list = addPromotions<P::STEP7>(list, shiftBy<P::STEP7>(promoting & P::STEP7_FROM) & them);
    return addPromotions<P::STEP9>(list, shiftBy<P::STEP9>(promoting & P::STEP9_FROM) & them);
}

// Single and double pushes onto the allowed squares, promotions excepted.
template <int Us>
Move* addPawnPushes(Move* list, const Board& b, Bitboard allowed) {
    using P = PawnSteps<Us>;
    const Bitboard empty = ~occupied(b);
    // Not yet masked by allowed, because a double push only needs its first square empty: with a
    // check to be blocked on e4, e3 must stay in this set for e2-e4 to be found.
    const Bitboard single = shiftBy<P::UP>(piecesOf(b, Us, PAWN)) & empty & ~BACK_RANKS;
    list = addPawnMoves<P::UP>(list, single & allowed);
    const Bitboard twice = shiftBy<P::UP>(single & P::THIRD_RANK) & empty & allowed;
    return addPawnMoves<2 * P::UP>(list, twice);
}

// The noisy moves, the quiet moves or both: pawns, pieces, king, castling. Out of a single
// check the pieces and pawns only take the checker (noisy) or block (quiet); out of a double
// check only the king moves. Both at once give each piece a single attack lookup.
template <int Us, bool Noisy, bool Quiet>
int generateMoves(const Board& b, Move* list) {
    Move* start = list;
    const int king = kingSquare(b, Us);
    const Bitboard them = b.colourSets[Us ^ 1], empty = ~occupied(b);
    const Bitboard checkers = b.checkers;
    // No single capture or block by another piece answers two checkers.
    if (!hasSeveral(checkers)) {
        Bitboard allowed = 0;
        if constexpr (Noisy) {
            const Bitboard targets = checkers ? checkers : them;
            list = addPawnNoisy<Us>(list, b, targets);
            allowed |= targets;
        }
        if constexpr (Quiet) {
            const Bitboard blocks = checkers ? Between[king][lowestSquare(checkers)] : empty;
            list = addPawnPushes<Us>(list, b, blocks);
            allowed |= blocks;
        }
        list = addPieceMoves(list, b, Us, allowed);
    }
    // A check does not narrow the king's steps, since he may walk away from it. Attacked squares
    // are still included here and isLegalMove removes them.
    const Bitboard kingTargets = (Noisy ? them : 0) | (Quiet ? empty : 0);
    list = addTargets(list, king, kingTargets & KingStep[king]);
    if (Quiet && !checkers) {
        // Castling is stored as the king moving to his own rook's square, which stays unambiguous
        // even when the king already stands on his destination.
        for (Bitboard rooks = b.castlingRookSet & b.colourSets[Us]; rooks;) {
            int rook = popLowest(rooks);
            if (canCastleWith(b, king, rook)) *list++ = makeMove(king, rook, CASTLE);
        }
    }
    return int(list - start);
}

// Turns the side to move into a template argument once, so that the pawn steps and masks are
// constants inside the generator.
template <bool Noisy, bool Quiet>
int generateFor(const Board& b, Move* list) {
    return b.sideToMove == WHITE ? generateMoves<WHITE, Noisy, Quiet>(b, list)
                                 : generateMoves<BLACK, Noisy, Quiet>(b, list);
}

}  // namespace

bool canCastleWith(const Board& board, int king, int rook) {
    const int kingTo = castleKingDestination(king, rook);
    const int rookTo = castleRookDestination(king, rook);
    // Between leaves out both end squares, hence the destinations are added by hand. With king e1
    // and rook a1, the squares b1, c1 and d1 must be empty but only d1 is tested for attack; c1 is
    // left to isLegalMove.
    const Bitboard kingPath = Between[king][kingTo];
    const Bitboard path = squareBit(rookTo) | Between[rook][rookTo] | kingPath | squareBit(kingTo);
    // In Chess960 the king or the castling rook may stand on the other's path, so neither counts
    // as an obstacle.
    if (path & occupied(board) & ~(squareBit(king) | squareBit(rook))) return false;
    for (Bitboard passed = kingPath; passed;)
        if (attackedByOpponent(board, board.sideToMove, popLowest(passed))) return false;
    return true;
}

void moveToText(Move move, char* buffer, int chess960) {
    const int from = moveFrom(move);
    int to = moveTo(move);
    // The move word holds the rook's square: king e1 with rook h1 is written e1g1, or e1h1 when
    // chess960 is set.
    if (moveKind(move) == CASTLE && !chess960) to = castleKingDestination(from, to);
    buffer[0] = char('a' + fileOf(from));
    buffer[1] = char('1' + rankOf(from));
    buffer[2] = char('a' + fileOf(to));
    buffer[3] = char('1' + rankOf(to));
    int length = 4;
    if (moveKind(move) == PROMOTION) buffer[length++] = "nbrq"[movePromotion(move)];
    buffer[length] = '\0';
}

// Compares generated text instead of parsing the input, so malformed text simply matches nothing.
// The chess960 flag must agree with the notation of the text, or castling moves are not found.
Move findMoveByText(const Move* list, int count, const char* text, int chess960) {
    for (int i = 0; i < count; i++) {
        char own[8];
        moveToText(list[i], own, chess960);
        if (strcmp(own, text) == 0) return list[i];
    }
    return NO_MOVE;
}

void findCheckSquares(const Board& board, CheckSquares& checks) {
    const int us = board.sideToMove, king = kingSquare(board, us ^ 1);
    const Bitboard occupancy = occupied(board), own = board.colourSets[us];
    const Bitboard* types = board.typeSets;
    const Bitboard diagonal = bishopAttacks(king, occupancy);
    const Bitboard straight = rookAttacks(king, occupancy);
    checks.king = king;
    // Attacks are read backwards from the opposing king: a piece attacks him from the squares it
    // would attack if it stood on his. Pawns are not symmetrical, so his colour is used for them.
    checks.byType[PAWN] = PawnCapture[us ^ 1][king];
    checks.byType[KNIGHT] = KnightJump[king];
    checks.byType[BISHOP] = diagonal;
    checks.byType[ROOK] = straight;
    checks.byType[QUEEN] = diagonal | straight;
    checks.byType[KING] = 0;
    checks.discoverers = 0;
    Bitboard snipers = own & (((types[BISHOP] | types[QUEEN]) & bishopAttacks(king, 0)) |
                              ((types[ROOK] | types[QUEEN]) & rookAttacks(king, 0)));
    for (; snipers; snipers &= snipers - 1) {
        Bitboard line = Between[king][lowestSquare(snipers)] & occupancy;
        // True for exactly one blocker on the line. An opposing blocker is masked out, as our
        // quiet move cannot shift it.
        if (line && !(line & (line - 1))) checks.discoverers |= line & own;
    }
}

bool quietMoveChecks(const Board& board, const CheckSquares& checks, Move move) {
    const int from = moveFrom(move), to = moveTo(move), king = checks.king;
    if (moveKind(move) == CASTLE) {
        const Bitboard rookTo = squareBit(castleRookDestination(from, to));
        // Both pieces are lifted before either is set down, because in Chess960 a destination may
        // be the other's old square.
        const Bitboard occupancy = (occupied(board) & ~squareBit(from) & ~squareBit(to)) |
                                   squareBit(castleKingDestination(from, to)) | rookTo;
        const Bitboard own = board.colourSets[board.sideToMove], *types = board.typeSets;
        // The piece sets still have the rook on its old square, so that square is taken out and
        // the new one added.
        const Bitboard straight = (own & (types[ROOK] | types[QUEEN]) & ~squareBit(to)) | rookTo;
        return (rookAttacks(king, occupancy) & straight) ||
               (bishopAttacks(king, occupancy) & own & (types[BISHOP] | types[QUEEN]));
    }
    // Direct checks come first. For a discoverer, the first Between test below covers moving away
    // from the king along the line, the second moving closer.
    if (checks.byType[typeOf(board.squares[from])] & squareBit(to)) return true;
    // Moving along the line between the king and the uncovered slider keeps it shut.
    return (checks.discoverers & squareBit(from)) && !(Between[king][to] & squareBit(from)) &&
           !(Between[king][from] & squareBit(to));
}

int collectNoisyMoves(const Board& board, Move* list) {
    return generateFor<true, false>(board, list);
}

int collectQuietMoves(const Board& board, Move* list) {
    return generateFor<false, true>(board, list);
}

int collectAllMoves(const Board& board, Move* list) { return generateFor<true, true>(board, list); }

Bitboard pinnedPieces(const Board& board) {
    const int us = board.sideToMove, king = kingSquare(board, us);
    const Bitboard occupancy = occupied(board), *types = board.typeSets;
    Bitboard snipers = board.colourSets[us ^ 1] &
                       (((types[BISHOP] | types[QUEEN]) & PieceReach[pieceCode(BISHOP, us)][king]) |
                        ((types[ROOK] | types[QUEEN]) & PieceReach[pieceCode(ROOK, us)][king]));
    Bitboard pinned = 0;
    while (snipers) {
        const Bitboard line = Between[king][popLowest(snipers)] & occupancy;
        // With two pieces on the line neither is pinned; a lone opposing piece is masked out.
        if (isSingle(line)) pinned |= line & board.colourSets[us];
    }
    return pinned;
}

bool isLegalMove(const Board& board, Move move, Bitboard pinned) {
    const int us = board.sideToMove, king = kingSquare(board, us);
    const int from = moveFrom(move), to = moveTo(move), kind = moveKind(move);
    const Bitboard them = board.colourSets[us ^ 1], occupancy = occupied(board);
    if (kind == EN_PASSANT) {
        // Two pawns leave the king's lines at once; the taken pawn no longer attacks.
        const Bitboard victim = squareBit(enPassantVictim(to, us));
        // The pin test would miss this: with king a5, own pawn e5, taken pawn d5 and an opposing
        // rook h5, two pieces stand between, so neither is pinned, yet the capture opens the rank.
        // The piece sets still list the taken pawn, hence it is masked from the attackers.
        const Bitboard after = (occupancy ^ squareBit(from) ^ victim) | squareBit(to);
        return !(attackersOf(board, after, king) & them & ~victim);
    }
    if (kind == CASTLE) {
        // The passed squares are tested by the generator; the destination on the new board.
        const int kingTo = castleKingDestination(from, to);
        // The rook's departure can expose the king: with king c1, rook b1 and an opposing rook a1,
        // the king stays, the rook goes to d1 and c1 is attacked along the rank.
        const Bitboard after = (occupancy ^ squareBit(from) ^ squareBit(to)) | squareBit(kingTo) |
                               squareBit(castleRookDestination(from, to));
        return !(attackersOf(board, after, kingTo) & them);
    }
    // The king is lifted from the occupancy, or he would hide the square behind him: stepping from
    // e2 to e1 does not escape a rook on e8.
    if (from == king) return !(attackersOf(board, occupancy ^ squareBit(from), to) & them);
    if (board.checkers) {
        // En passant had to be settled earlier: its target is not the square of the pawn it takes,
        // so this test would refuse the capture of a checking pawn.
        const Bitboard evasions = board.checkers | Between[king][lowestSquare(board.checkers)];
        if (hasSeveral(board.checkers) || !(evasions & squareBit(to))) return false;
    }
    // A pinned piece stays on the line through its king.
    return !(pinned & squareBit(from)) || (Between[king][to] & squareBit(from)) ||
           (Between[king][from] & squareBit(to));
}

int collectLegalMoves(const Board& board, Move* list) {
    Move candidates[MAX_MOVES];
    int count = collectNoisyMoves(board, candidates);
    count += collectQuietMoves(board, candidates + count);
    // One computation serves the whole list, as isLegalMove leaves the board unchanged.
    const Bitboard pinned = pinnedPieces(board);
    int legal = 0;
    for (int i = 0; i < count; i++)
        if (isLegalMove(board, candidates[i], pinned)) list[legal++] = candidates[i];
    return legal;
}
