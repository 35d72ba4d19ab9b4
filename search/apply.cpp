// SPDX-License-Identifier: GPL-3.0-or-later
// The search's apply and revert.
#include "search/apply.h"

int tryMove(Thread& thread, Board& board, Move move) {
    const int ply = thread.ply;
    UndoRecord& undo = thread.undoAtPly[ply];
    Accumulator* const entry = thread.accumulator + 1;
    thread.moveAtPly[ply] = move;
    if (move == NULL_MOVE) {
        // The pieces stay: so do the sums, when they are computed.
        if (entry[-1].computed) {
            entry[0] = entry[-1];
        } else {
            entry->computed = 0;
            entry->dirty.count = 0;
        }
        playNullMove(board, undo);
    } else {
        thread.pieceAtPly[ply] = typeOf(board.squares[moveFrom(move)]);
        // The sums of the new entry are derived from its dirty list, so they are not copied.
        entry->computed = 0;
        playMove(board, move, undo, &entry->dirty);
        if (moverInCheck(board, move, undo)) {
            takeBackMove(board, move, undo);
            return 0;
        }
    }
    thread.accumulator = entry;
    thread.ply = ply + 1;
    return 1;
}

void retractMove(Thread& thread, Board& board, Move move) {
    const UndoRecord& undo = thread.undoAtPly[--thread.ply];
    thread.accumulator--;
    if (move == NULL_MOVE)
        takeBackNullMove(board, undo);
    else
        takeBackMove(board, move, undo);
}
