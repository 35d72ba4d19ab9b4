// Developer commands on the front-end board: print, perft and eval.
#include <cstdio>
#include <cstring>

#include "board/perft.h"
#include "eval/evaluate.h"
#include "frontend/frontend.h"

namespace {

constexpr const char* SEPARATOR = "\n     |----|----|----|----|----|----|----|----|";

void printCell(int code) {
    if (code == EMPTY) {
        printf("|    ");
        return;
    }
    char letter = "PNBRQK"[typeOf(code)];
    if (colourOf(code) == WHITE) {
        printf("| *%c ", letter);
    } else {
        printf("|  %c ", letter - 'A' + 'a');
    }
}

}  // namespace

void handlePrint() {
    for (int rank = 7; rank >= 0; rank--) {
        printf("%s\n   %d ", SEPARATOR, rank + 1);
        for (int file = 0; file < 8; file++) printCell(frontBoard.squares[makeSquare(file, rank)]);
        printf("|");
    }
    printf("%s", SEPARATOR);
    printf("\n        A    B    C    D    E    F    G    H\n");
    char fen[128];
    writeFen(frontBoard, fen);
    printf("\n%s\n\n", fen);
    fflush(stdout);
}

void handlePerft(const char* line) {
    int depth = strlen(line) >= 6 ? readNumber(line + 6) : 0;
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
    static Thread* evalThread = nullptr;
    if (!evalThread) evalThread = createThreads(1);
    if (!evalThread) {
        printf("info string Unable to create a thread for the evaluation\n");
        fflush(stdout);
        return;
    }
    Thread& thread = *evalThread;
    thread.board = frontBoard;
    thread.board.accumulator = thread.accumulatorRoot;
    for (int i = 0; i < STACK_SIZE; i++) thread.accumulatorStack[i].computed = 0;
    printEvaluation(thread, thread.board);
    fflush(stdout);
}
