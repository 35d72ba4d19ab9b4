// SPDX-License-Identifier: GPL-3.0-or-later
// The masks of the hand-written evaluation.
#pragma once

#include "board/bitboard.h"
#include "board/psqt.h"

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

// Fills the tables above and the piece-square table; needs the attack tables.
void initEvalTables();
