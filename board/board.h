// SPDX-License-Identifier: GPL-3.0-or-later
// The position record, its Zobrist keys and FEN text in and out.
#pragma once

#include "board/bitboard.h"
#include "board/score.h"

constexpr int KEY_HISTORY_SIZE = 512;

struct Board {
    uint8_t squares[64];
    Bitboard typeSets[8];
    Bitboard colourSets[3];
    uint64_t key;
    uint64_t pawnKingKey;
    Bitboard checkers;
    Bitboard castlingRookSet;
    Bitboard castlingKeepMasks[64];
    int32_t sideToMove;
    int32_t enPassantSquare;
    int32_t halfMoveClock;
    int32_t fullMoveNumber;
    PackedScore psqtSum;
    int32_t historyCount;
    int32_t chess960;
    uint64_t keyHistory[KEY_HISTORY_SIZE];
};

extern uint64_t PieceSquareKey[32][64];
extern uint64_t EnPassantFileKey[8];
extern uint64_t CastleRookKey[64];
extern uint64_t SideToMoveKey;

constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

void initZobristKeys();

// What the FEN reader dropped from a position it accepted: castling characters that name
// no castling rook (or one named before) and an en passant field that names no square
// behind a pawn that has just moved two squares;
// unprintable characters appear as '?', and each list is cut at its size. Empty: nothing.
struct FenIgnored {
    char castling[17];
    char enPassant[9];
};

// Sets the board from FEN text (further text after the FEN, from the word "moves" on, is
// ignored). A text that does not describe a playable position leaves the board unchanged,
// returns false and points *reason at a short explanation. Castling rights and en passant
// squares that cannot be used are dropped and listed in *ignored.
bool setupFromFen(Board& board, const char* text, int chess960, const char** reason = nullptr,
                  FenIgnored* ignored = nullptr);

// The piece placement field of FEN for these square codes; returns the end of the text.
char* writePlacement(const uint8_t (&squares)[64], char* out);
// Writes the FEN of the board; the buffer needs at least 128 characters.
void writeFen(const Board& board, char* buffer);

// Keys recomputed from the pieces and state (the board keeps them incrementally).
uint64_t computeKey(const Board& board);
uint64_t computePawnKingKey(const Board& board);
PackedScore computePsqtSum(const Board& board);

inline Bitboard occupied(const Board& b) { return b.colourSets[WHITE] | b.colourSets[BLACK]; }
inline Bitboard piecesOf(const Board& b, int colour, int type) {
    return b.colourSets[colour] & b.typeSets[type];
}
inline int kingSquare(const Board& b, int colour) {
    return lowestSquare(piecesOf(b, colour, KING));
}
