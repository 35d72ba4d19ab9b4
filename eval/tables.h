// SPDX-License-Identifier: GPL-3.0-or-later
// Material, piece-square values and the masks of the hand-written evaluation.
#pragma once

#include "board/bitboard.h"
#include "eval/score.h"

extern const PackedScore PieceValue[6];
extern PackedScore PieceSquareTable[32][64];

extern Bitboard KingZoneMask[2][64];
extern int32_t KingZoneSize[2][64];
extern Bitboard RanksFrom[8];
extern Bitboard RanksUpTo[8];
extern Bitboard ForwardFile[2][64];
extern Bitboard PassedSpan[2][64];
extern Bitboard OutpostSquares[2][64];
extern const Bitboard OutpostRanks[2];
extern Bitboard ConnectedSquares[2][64];
extern int32_t KingFileDistance[8][256];

// Fills the tables above; needs the attack tables.
void initEvalTables();
