// SPDX-License-Identifier: GPL-3.0-or-later
// Applying and reverting moves, the null move, and the pseudo-legality test.
#pragma once

#include "board/attacks.h"
#include "board/moves.h"

struct Thread;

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

void playMove(Board& board, Move move, UndoRecord& undo);
void takeBackMove(Board& board, Move move, const UndoRecord& undo);

// The search's apply (real or null move): 0 and nothing changed when the move leaves the
// mover's king attacked, else 1 with thread.ply advanced.
int tryMove(Thread& thread, Board& board, Move move);
void retractMove(Thread& thread, Board& board, Move move);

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
