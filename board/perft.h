// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal move tree.
#pragma once

#include "board/board.h"

// Each level of the recursion takes a frame with a move list (under a kilobyte): this
// many stay far inside the smallest thread stack, and no deeper count could ever finish.
constexpr int MAX_PERFT_DEPTH = 128;

// Depth at least 1 and at most MAX_PERFT_DEPTH; the board is restored on return.
uint64_t countLeafNodes(Board& board, int depth);
