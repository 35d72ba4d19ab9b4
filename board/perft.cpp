// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal move tree, legality decided by applying each move.
#include "board/perft.h"

#include "board/attacks.h"
#include "board/makemove.h"

uint64_t countLeafNodes(Board& board, int depth) {
    if (depth < 1) return 1;  // the empty sequence; also keeps a bad depth from recursing
    Move list[MAX_MOVES];
    const int count = collectAllMoves(board, list);
    uint64_t leaves = 0;
    for (int i = 0; i < count; i++) {
        UndoRecord undo;
        playMove(board, list[i], undo);
        if (!moverInCheck(board, list[i], undo))
            leaves += depth == 1 ? 1 : countLeafNodes(board, depth - 1);
        takeBackMove(board, list[i], undo);
    }
    return leaves;
}
