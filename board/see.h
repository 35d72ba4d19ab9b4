// SPDX-License-Identifier: GPL-3.0-or-later
// Static exchange evaluation on the destination square of a move.
#pragma once

#include "board/moves.h"

extern const int32_t ExchangeValue[8];

// 1 when the exchange started by the pseudo-legal move gains at least the threshold.
int exchangeAtLeast(const Board& board, Move move, int threshold);
