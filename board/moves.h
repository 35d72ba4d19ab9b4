// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit move word, its text, and the move generators.
#pragma once

#include "board/board.h"

using Move = uint16_t;

constexpr int MAX_MOVES = 256;
constexpr Move NO_MOVE = 0;
constexpr Move NULL_MOVE = 11;

enum MoveKind : int { NORMAL = 0, CASTLE = 1, EN_PASSANT = 2, PROMOTION = 3 };

constexpr Move makeMove(int from, int to, int kind = NORMAL, int promotion = 0) {
    return Move(from | (to << 6) | (kind << 12) | (promotion << 14));
}
constexpr int moveFrom(Move m) { return m & 63; }
constexpr int moveTo(Move m) { return (m >> 6) & 63; }
constexpr int moveKind(Move m) { return (m >> 12) & 3; }
constexpr int movePromotion(Move m) { return m >> 14; }  // 0 knight .. 3 queen
constexpr int promotedType(Move m) { return movePromotion(m) + 1; }

// The square of the pawn taken en passant on the target square.
constexpr int enPassantVictim(int to, int us) { return us == WHITE ? to - 8 : to + 8; }

// Noisy: a capture that is not a castling, an en passant capture or a promotion.
inline bool isNoisy(const Board& b, Move m) {
    return (m & 0x2000) || (b.squares[moveTo(m)] != EMPTY && moveKind(m) != CASTLE);
}

// Castling destinations: towards the g-file (rook to f) when the king stands below the
// rook, else towards the c-file (rook to d), on the king's rank.
constexpr int castleKingDestination(int king, int rook) {
    return (king & 56) + (king < rook ? 6 : 2);
}
constexpr int castleRookDestination(int king, int rook) {
    return (king & 56) + (king < rook ? 5 : 3);
}

// The path of castling with the rook is empty and the squares the king passes are not
// attacked (being in check is not tested here).
bool canCastleWith(const Board& board, int king, int rook);

// Writes the UCI text of the move (at least 6 characters of room).
void moveToText(Move move, char* buffer, int chess960);

// The move of the list whose text equals the given text, or NO_MOVE.
Move findMoveByText(const Move* list, int count, const char* text, int chess960);

// Where the side to move's quiet moves give check: for each piece type the squares from
// which it attacks the opposing king, and the pieces whose leaving a line uncovers a slider's
// attack on it.
struct CheckSquares {
    Bitboard byType[6];
    Bitboard discoverers;
    int king;
};

void findCheckSquares(const Board& board, CheckSquares& checks);
// True when the quiet move (normal or castling) of the side to move gives check.
bool quietMoveChecks(const Board& board, const CheckSquares& checks, Move move);

// Pseudo-legal moves of the side to move; the lists need MAX_MOVES entries.
int collectNoisyMoves(const Board& board, Move* list);
int collectQuietMoves(const Board& board, Move* list);
// Both kinds in one pass, in an order of their own.
int collectAllMoves(const Board& board, Move* list);

// The side to move's pieces that stand alone between their king and an opposing slider.
Bitboard pinnedPieces(const Board& board);
// True when the pseudo-legal move leaves the mover's king unattacked; pinned comes from
// pinnedPieces of the same board. Decided without making the move.
bool isLegalMove(const Board& board, Move move, Bitboard pinned);

// Legal moves, noisy first.
int collectLegalMoves(const Board& board, Move* list);
