// SPDX-License-Identifier: GPL-3.0-or-later
// Material and piece-square values, whose running sum the board keeps in psqtSum.
#pragma once

#include "board/bitboard.h"
#include "board/score.h"

// By piece type.
extern const PackedScore PieceValue[6];
// By piece code and square: white's material and square bonus, black's negated; zero for
// the other codes.
extern PackedScore PieceSquareTable[32][64];

void initPieceSquareTable();
