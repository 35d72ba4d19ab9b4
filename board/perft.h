// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal move tree.
#pragma once

#include "board/board.h"

// Depth at least 1; the board is restored on return.
uint64_t countLeafNodes(Board& board, int depth);
