// SPDX-License-Identifier: GPL-3.0-or-later
// The search's apply and revert: moves on a thread's board with the per-ply records and the
// accumulator stack kept in step.
#pragma once

#include "search/thread.h"

// Applies the move or the null move at thread.ply, recording it in moveAtPly and pieceAtPly
// and pushing an accumulator entry: 0 and nothing changed when the move leaves the mover's
// king attacked, else 1 with thread.ply advanced.
int tryMove(Thread& thread, Board& board, Move move);
// The inverse of a successful tryMove.
void retractMove(Thread& thread, Board& board, Move move);
