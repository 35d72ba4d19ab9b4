// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what the trainer needs to keep only positions that the network evaluates: the
// material gate, then for each record piece (pieceType * 2 + colour) the endgame halves of
// its piece-square values on the 64 squares, White's view. Usage: gatetable > FILE
#include <cstdio>

#include "eval/evaluate.h"
#include "board/score.h"
#include "eval/tables.h"

int main() {
    initEvalTables();
    printf("gate %d\n", NNUE_GATE);
    for (int type = PAWN; type <= KING; type++) {
        for (int colour = WHITE; colour <= BLACK; colour++) {
            for (int s = 0; s < 64; s++)
                printf("%d%c", egOf(PieceSquareTable[pieceCode(type, colour)][s]),
                       s < 63 ? ' ' : '\n');
        }
    }
    return 0;
}
