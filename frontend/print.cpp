// Developer commands on the front-end board: print, perft and eval.
#include <cstdio>
#include <cstring>

#include "board/perft.h"
#include "eval/evaluate.h"
#include "frontend/frontend.h"

namespace {

constexpr const char* SEPARATOR = "\n     |----|----|----|----|----|----|----|----|";

// The diagram is built first and written at once, so that search output cannot land inside.
struct Text {
    char buffer[2048];
    int length;
    void add(const char* piece) {
        int room = int(sizeof buffer) - length;
        int n = snprintf(buffer + length, size_t(room), "%s", piece);
        length += n < room ? n : room - 1;
    }
};

void addCell(Text& text, int code) {
    if (code == EMPTY) return text.add("|    ");
    char cell[8];
    char letter = "PNBRQK"[typeOf(code)];
    if (colourOf(code) == WHITE)
        snprintf(cell, sizeof cell, "| *%c ", letter);
    else
        snprintf(cell, sizeof cell, "|  %c ", letter - 'A' + 'a');
    text.add(cell);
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
    Text text{};
    char piece[160];
    for (int rank = 7; rank >= 0; rank--) {
        snprintf(piece, sizeof piece, "%s\n   %d ", SEPARATOR, rank + 1);
        text.add(piece);
        for (int file = 0; file < 8; file++)
            addCell(text, frontBoard.squares[makeSquare(file, rank)]);
        text.add("|");
    }
    text.add(SEPARATOR);
    text.add("\n        A    B    C    D    E    F    G    H\n");
    char fen[128];
    writeFen(frontBoard, fen);
    snprintf(piece, sizeof piece, "\n%s\n\n", fen);
    text.add(piece);
    fputs(text.buffer, stdout);
    fflush(stdout);
}

void handlePerft(const char* line) {
    if (!havePosition()) return;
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
    printEvaluation(*evalThread, evalThread->board);
    fflush(stdout);
}
