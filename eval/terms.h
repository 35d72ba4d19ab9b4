// SPDX-License-Identifier: GPL-3.0-or-later
// The scratch record of one hand-written evaluation and the term functions that fill it.
#pragma once

#include "board/board.h"
#include "eval/evaluate.h"

struct EvalScratch {
    Bitboard pawnAttackMap[2];
    Bitboard pawnDoubleAttackMap[2];
    Bitboard obstructedPawns[2];
    Bitboard kingZones[2];
    Bitboard mobilityZones[2];
    Bitboard attackMap[2];
    Bitboard doubleAttackMap[2];
    Bitboard attackMapByType[2][6];
    Bitboard diagonalSeeThrough[2];
    Bitboard straightSeeThrough[2];
    Bitboard passers;
    // Knights and bishops, rooks, and queens of both colours.
    int32_t minorCount;
    int32_t rookCount;
    int32_t queenCount;
    int32_t kingSquares[2];
    // King-zone squares hit by the opponent's pieces; its pawns' hits are counted where read.
    int32_t kingZoneHits[2];
    int32_t kingZoneAttackers[2];
    PackedScore kingZoneWeight[2];
    PackedScore pawnKingScore[2];
    PackedScore pawnKingDanger[2];
    PawnFigures pawnFigures;
    const PawnKingEntry* pawnKingHit;
};

// Rank counted from the colour's own side (0 = its first rank).
inline int relativeRank(int square, int colour) {
    return colour == WHITE ? rankOf(square) : 7 - rankOf(square);
}

// Captures of a colour's pawns towards file a and towards file h, without wrapping.
inline Bitboard pawnCapturesWest(Bitboard pawns, int colour) {
    return (colour == WHITE ? pawns << 7 : pawns >> 9) & NOT_FILE_H;
}
inline Bitboard pawnCapturesEast(Bitboard pawns, int colour) {
    return (colour == WHITE ? pawns << 9 : pawns >> 7) & NOT_FILE_A;
}

// The files holding a pawn of the set, as an 8-bit set (bit f for file f).
inline int pawnFileSet(Bitboard pawns) {
    pawns |= pawns >> 32;
    pawns |= pawns >> 16;
    pawns |= pawns >> 8;
    return int(pawns & 0xff);
}

// Rows of the term table; per-colour rows hold each colour's own score, the others only
// the white-relative value in the white slot.
enum EvalTerm : int {
    TERM_MATERIAL,
    TERM_PAWNS,
    TERM_KNIGHTS,
    TERM_BISHOPS,
    TERM_ROOKS,
    TERM_QUEENS,
    TERM_KING_SAFETY,
    TERM_PASSED,
    TERM_THREATS,
    TERM_SPACE,
    TERM_PAWN_KING_NETWORK,
    TERM_ROOK_NETWORK,
    TERM_CLOSEDNESS,
    TERM_COMPLEXITY,
    TERM_COUNT
};

struct EvalBreakdown {
    PackedScore terms[TERM_COUNT][2];
    int phase;
    int scale;
};

// The hand-written evaluation from white's view, without tempo. A pawn-king cache miss is
// forced when usePawnKingCache is false; a miss stores a fresh entry. The breakdown, when
// given, receives every term.
int evaluateHandWritten(EvalCaches& caches, const Board& board, bool usePawnKingCache,
                        EvalBreakdown* breakdown);

// The rook network's gate: rooks, and no queen, bishop or knight.
bool hasRookNetworkMaterial(const Board& board);
// Steps of the final assembly: the complexity change of the endgame half of the total,
// the game phase (0 to 256 without promoted pieces) and the endgame scale in 128ths for
// the side ahead in the endgame.
PackedScore complexityAdjustment(const Board& board, int eg);
int gamePhase(const EvalScratch& scratch);
int scaleFactor(const Board& board, int strong);

// Pawn-king cache.
const PawnKingEntry* probePawnKingCache(const EvalCaches& caches, uint64_t key);
void storePawnKingEntry(EvalCaches& caches, uint64_t key, const EvalScratch& scratch,
                        PackedScore eval);

// Pawn structure and shelter: both add into the scratch record.
void scorePawns(EvalScratch& scratch, const Board& board, int us);
void scoreShelter(EvalScratch& scratch, const Board& board, int us);

// Piece terms; each extends the attack maps and king-attack counters.
PackedScore scoreKnights(EvalScratch& scratch, const Board& board, int us);
PackedScore scoreBishops(EvalScratch& scratch, const Board& board, int us);
PackedScore scoreRooks(EvalScratch& scratch, const Board& board, int us);
PackedScore scoreQueens(EvalScratch& scratch, const Board& board, int us);

// Terms that read the complete attack maps.
PackedScore scoreKingDanger(const EvalScratch& scratch, const Board& board, int us);
PackedScore scoreThreats(const EvalScratch& scratch, const Board& board, int us);
PackedScore scoreSpace(const EvalScratch& scratch, const Board& board, int us);
PackedScore scorePassedPawns(const EvalScratch& scratch, const Board& board, int us);
