// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal move tree; the last ply counts the legal moves without making them.
#include "board/perft.h"

#include "board/makemove.h"

uint64_t countLeafNodes(Board& board, int depth) {
    if (depth < 1) return 1;  // the empty sequence; also keeps a bad depth from recursing
    Move list[MAX_MOVES];
    const int count = collectAllMoves(board, list);
    const Bitboard pinned = pinnedPieces(board);
    uint64_t leaves = 0;
    for (int i = 0; i < count; i++) {
        if (!isLegalMove(board, list[i], pinned)) continue;
        if (depth == 1) {
            leaves++;
            continue;
        }
        UndoRecord undo;
        playMove(board, list[i], undo);
        leaves += countLeafNodes(board, depth - 1);
        takeBackMove(board, list[i], undo);
    }
    return leaves;
}
