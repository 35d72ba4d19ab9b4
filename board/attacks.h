// SPDX-License-Identifier: GPL-3.0-or-later
// Attack and geometry tables, slider lookups and attack queries on a board.
#pragma once

#include "board/board.h"

struct SliderEntry {
    uint64_t magic;
    Bitboard mask;
    uint64_t shift;
    const Bitboard* attacks;
};

extern Bitboard KingStep[64];
extern Bitboard KnightJump[64];
extern Bitboard PawnCapture[2][64];
extern SliderEntry BishopEntry[64];
extern SliderEntry RookEntry[64];
extern Bitboard Between[64][64];
// The squares a piece of the code attacks from the square on an empty board.
extern Bitboard PieceReach[32][64];
extern int32_t Distance[64][64];
extern Bitboard FileMask[8];
extern Bitboard RankMask[8];
extern Bitboard NeighbourFiles[8];

// The multipliers of the magic index, one per square (tested for collision-freedom).
extern const uint64_t RookMagic[64];
extern const uint64_t BishopMagic[64];

void initAttackTables();

inline int sliderIndex(const SliderEntry& e, Bitboard occupancy) {
#if defined(TARVOLIN_PEXT)
    return int(_pext_u64(occupancy, e.mask));
#else
    return int(((occupancy & e.mask) * e.magic) >> e.shift);
#endif
}

inline Bitboard bishopAttacks(int square, Bitboard occupancy) {
    const SliderEntry& e = BishopEntry[square];
    return e.attacks[sliderIndex(e, occupancy)];
}

inline Bitboard rookAttacks(int square, Bitboard occupancy) {
    const SliderEntry& e = RookEntry[square];
    return e.attacks[sliderIndex(e, occupancy)];
}

inline Bitboard queenAttacks(int square, Bitboard occupancy) {
    return bishopAttacks(square, occupancy) | rookAttacks(square, occupancy);
}

// True when a piece of the opponent of the colour attacks the square.
bool attackedByOpponent(const Board& board, int colour, int square);

// The knights, bishops, rooks and queens of both colours attacking the square, sliders seen
// through the occupancy.
inline Bitboard pieceAttackersOf(const Board& board, Bitboard occupancy, int square) {
    const Bitboard* types = board.typeSets;
    return (types[KNIGHT] & KnightJump[square]) |
           ((types[BISHOP] | types[QUEEN]) & bishopAttacks(square, occupancy)) |
           ((types[ROOK] | types[QUEEN]) & rookAttacks(square, occupancy));
}

// The sliders of the colour attacking the square on the line from it through the vacated
// square (none when the two are not aligned), seen through the board's occupancy.
inline Bitboard sliderAttackersThrough(const Board& board, int colour, int square,
                                       Bitboard vacated) {
    const Bitboard* types = board.typeSets;
    const Bitboard own = board.colourSets[colour], occupancy = occupied(board);
    if (PieceReach[pieceCode(BISHOP, WHITE)][square] & vacated)
        return bishopAttacks(square, occupancy) & (types[BISHOP] | types[QUEEN]) & own;
    if (PieceReach[pieceCode(ROOK, WHITE)][square] & vacated)
        return rookAttacks(square, occupancy) & (types[ROOK] | types[QUEEN]) & own;
    return 0;
}

// All pieces of both colours attacking the square, sliders seen through the occupancy.
inline Bitboard attackersOf(const Board& board, Bitboard occupancy, int square) {
    const Bitboard* types = board.typeSets;
    Bitboard pawns = ((board.colourSets[WHITE] & PawnCapture[BLACK][square]) |
                      (board.colourSets[BLACK] & PawnCapture[WHITE][square])) &
                     types[PAWN];
    return pawns | (types[KING] & KingStep[square]) | pieceAttackersOf(board, occupancy, square);
}
