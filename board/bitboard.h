// SPDX-License-Identifier: GPL-3.0-or-later
// Squares, colours, piece codes and bit operations on 64-bit square sets.
#pragma once

#include <cstdint>

#if defined(TARVOLIN_PEXT)
#include <immintrin.h>
#endif

using Bitboard = uint64_t;

// xorshift64*: the pseudo-random sequence of the hash keys, the tests and the tools.
inline uint64_t nextRandom(uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1dULL;
}

enum Colour : int { WHITE = 0, BLACK = 1 };

enum PieceType : int {
    PAWN = 0,
    KNIGHT = 1,
    BISHOP = 2,
    ROOK = 3,
    QUEEN = 4,
    KING = 5,
    NO_TYPE = 6
};

// Piece code = type * 4 + colour; 26 marks an empty square.
constexpr int EMPTY = 26;
constexpr int NO_SQUARE = 64;

constexpr int pieceCode(int type, int colour) { return type * 4 + colour; }
constexpr int typeOf(int code) { return code >> 2; }
constexpr int colourOf(int code) { return code & 3; }
constexpr int fileOf(int square) { return square & 7; }
constexpr int rankOf(int square) { return square >> 3; }
constexpr int makeSquare(int file, int rank) { return rank * 8 + file; }

constexpr Bitboard FILE_A = 0x101010101010101ULL;
constexpr Bitboard FILE_H = FILE_A << 7;
constexpr Bitboard RANK_1 = 0xffULL;
constexpr Bitboard RANK_8 = RANK_1 << 56;
constexpr Bitboard BACK_RANKS = 0xff000000000000ffULL;
constexpr Bitboard INNER_RANKS = 0xffffffffffff00ULL;
constexpr Bitboard NOT_FILE_A = 0xfefefefefefefefeULL;
constexpr Bitboard NOT_FILE_H = 0x7f7f7f7f7f7f7f7fULL;
constexpr Bitboard NOT_CORNERS = 0x7effffffffffff7eULL;
constexpr Bitboard LIGHT_SQUARES = 0x55AA55AA55AA55AAULL;
constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ULL;

constexpr Bitboard squareBit(int square) { return 1ULL << square; }

inline int lowestSquare(Bitboard b) { return __builtin_ctzll(b); }
inline int highestSquare(Bitboard b) { return 63 ^ __builtin_clzll(b); }

inline int popLowest(Bitboard& b) {
    int square = lowestSquare(b);
    b &= b - 1;
    return square;
}

inline bool hasSeveral(Bitboard b) { return (b & (b - 1)) != 0; }
inline bool isSingle(Bitboard b) { return b && !hasSeveral(b); }

inline int countSquares(Bitboard b) {
#if defined(TARVOLIN_POPCNT)
    return __builtin_popcountll(b);
#else
    b = b - ((b >> 1) & 0x5555555555555555ULL);
    b = (b & 0x3333333333333333ULL) + ((b >> 2) & 0x3333333333333333ULL);
    b = (b + (b >> 4)) & 0xf0f0f0f0f0f0f0fULL;
    return int((b * 0x101010101010101ULL) >> 56);
#endif
}

// The count of a set that is mostly empty: the plain build skips its software count for an
// empty set.
inline int countSparse(Bitboard b) {
#if defined(TARVOLIN_POPCNT)
    return __builtin_popcountll(b);
#else
    return b ? countSquares(b) : 0;
#endif
}

// Shifts one rank towards the colour's promotion rank.
inline Bitboard pushForward(Bitboard b, int colour) { return colour == WHITE ? b << 8 : b >> 8; }

// Text appended to the engine name in the identification line.
#if defined(TARVOLIN_PEXT)
constexpr const char* BUILD_SUFFIX = " (PEXT)";
#elif defined(TARVOLIN_POPCNT)
constexpr const char* BUILD_SUFFIX = " (POPCNT)";
#else
constexpr const char* BUILD_SUFFIX = "";
#endif
