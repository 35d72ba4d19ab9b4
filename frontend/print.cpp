// SPDX-License-Identifier: GPL-3.0-or-later
// Developer commands on the front-end board: print, perft and eval.
#include <cstdio>

#include "board/perft.h"
#include "eval/evaluate.h"
#include "frontend/frontend.h"

namespace {

constexpr const char* SEPARATOR = "\n     |----|----|----|----|----|----|----|----|";

void addCell(TextBlock& text, int code) {
    if (code == EMPTY) return addText(text, "|    ");
    char letter = "PNBRQK"[typeOf(code)];
    if (colourOf(code) == WHITE)
        addText(text, "| *%c ", letter);
    else
        addText(text, "|  %c ", letter - 'A' + 'a');
}

}  // namespace

bool havePosition() {
    if (positionIsSet) return true;
    printf("info string No position: the last position command was rejected\n");
    fflush(stdout);
    return false;
}

void handlePrint() {
    if (!havePosition()) return;
    // Built first and written at once, so that search output cannot land inside.
    TextBlock text{};
    for (int rank = 7; rank >= 0; rank--) {
        addText(text, "%s\n   %d ", SEPARATOR, rank + 1);
        for (int file = 0; file < 8; file++)
            addCell(text, frontBoard.squares[makeSquare(file, rank)]);
        addText(text, "|");
    }
    addText(text, "%s\n        A    B    C    D    E    F    G    H\n", SEPARATOR);
    char fen[128];
    writeFen(frontBoard, fen);
    addText(text, "\n%s\n\n", fen);
    writeText(text);
}

void handlePerft(const char* depthText) {
    if (!havePosition()) return;
    int depth = readNumber(depthText);
    if (depth > MAX_PERFT_DEPTH) {
        printf("info string perft depth %d refused: at most %d\n", depth, MAX_PERFT_DEPTH);
        fflush(stdout);
        return;
    }
    unsigned long long count = 1;
    if (depth > 0) {
        // A copy: a running go thread may be reading the front-end board.
        Board board = frontBoard;
        count = countLeafNodes(board, depth);
    }
    printf("%llu\n", count);
    fflush(stdout);
}

void handleEval() {
    if (!havePosition()) return;
    static Thread* evalThread = nullptr;
    if (!evalThread) evalThread = createThreads(1);
    if (!evalThread) {
        printf("info string Unable to create a thread for the evaluation\n");
        fflush(stdout);
        return;
    }
    // Cached values may come from an earlier network or from none.
    resetThreadTables(evalThread);
    attachBoard(*evalThread, frontBoard);
    printEvaluation(evalThread->evalCaches, evalThread->board, evalThread->accumulator);
}
