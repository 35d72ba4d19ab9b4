// SPDX-License-Identifier: GPL-3.0-or-later
// Applying and reverting moves and the null move, and the pseudo-legality test.
#pragma once

#include "board/attacks.h"
#include "board/moves.h"

struct UndoRecord {
    uint64_t key;
    uint64_t pawnKingKey;
    Bitboard checkers;
    Bitboard castlingRookSet;
    int32_t enPassantSquare;
    int32_t halfMoveClock;
    PackedScore psqtSum;
    int32_t captured;
};

// The pieces a move changed, the moved piece first (the king for castling); square
// NO_SQUARE means none: an added piece has no from-square, a removed one no to-square.
struct DirtyPiece {
    int32_t count;
    int32_t piece[3];
    int32_t from[3];
    int32_t to[3];
};

// Applies the move; when dirty is given, lists the pieces it changed there.
void playMove(Board& board, Move move, UndoRecord& undo, DirtyPiece* dirty = nullptr);
void takeBackMove(Board& board, Move move, const UndoRecord& undo);

// The null move (never made in check): the other side to move, no en passant square.
void playNullMove(Board& board, UndoRecord& undo);
void takeBackNullMove(Board& board, const UndoRecord& undo);

bool isPseudoLegal(const Board& board, Move move);

// The key after a move as if it changed no castling right or en passant file: right for most
// moves, which is all that fetching its table bucket ahead needs.
inline uint64_t likelyKeyAfter(const Board& board, Move move) {
    const int from = moveFrom(move), to = moveTo(move), piece = board.squares[from];
    return board.key ^ SideToMoveKey ^ PieceSquareKey[piece][from] ^ PieceSquareKey[piece][to] ^
           PieceSquareKey[board.squares[to]][to];
}

// After playMove of the move with this record: true when the side that just moved left its
// king attacked. A move made out of check that neither moves the king nor takes en passant
// can only do so by opening the line from the king through the vacated square to an opposing
// slider.
inline bool moverInCheck(const Board& board, Move move, const UndoRecord& undo) {
    const int mover = board.sideToMove ^ 1;
    const int king = kingSquare(board, mover);
    const int kind = moveKind(move);
    if (!undo.checkers && (kind == NORMAL || kind == PROMOTION) && king != moveTo(move)) {
        const Bitboard sliders =
            board.typeSets[BISHOP] | board.typeSets[ROOK] | board.typeSets[QUEEN];
        const Bitboard lines = PieceReach[pieceCode(QUEEN, WHITE)][king];
        const Bitboard vacated = squareBit(moveFrom(move));
        if (!(lines & vacated) || !(lines & sliders & board.colourSets[mover ^ 1])) return false;
        return sliderAttackersThrough(board, mover ^ 1, king, vacated) != 0;
    }
    return attackedByOpponent(board, mover, king);
}
