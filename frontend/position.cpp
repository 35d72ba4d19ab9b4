// SPDX-License-Identifier: GPL-3.0-or-later
// The position command: set the front-end board from startpos or a FEN, then play moves.
#include <cstdio>
#include <cstring>

#include "board/makemove.h"
#include "frontend/frontend.h"

namespace {

constexpr int HISTORY_TRIM_ABOVE = 300;
constexpr int HISTORY_KEEP = 200;

// The text after a keyword and its separating character ("" when the line ends there).
const char* textAfter(const char* keyword, size_t length) {
    const char* text = keyword + length;
    return *text ? text + 1 : text;
}

void reportIgnored(const FenIgnored& ignored) {
    const bool castling = ignored.castling[0], enPassant = ignored.enPassant[0];
    if (!castling && !enPassant) return;
    printf("info string FEN read without%s%s%s%s%s\n", castling ? " castling " : "",
           ignored.castling, castling && enPassant ? " and" : "", enPassant ? " en passant " : "",
           ignored.enPassant);
    fflush(stdout);
}

// Sets the front-end board from startpos or a FEN. A rejected FEN leaves the engine
// without a position; a command with neither keeps the current one.
void setBoard(const char* line) {
    const char* fen = strstr(line, "fen");
    const char* text = fen ? textAfter(fen, 3) : strstr(line, "startpos") ? START_FEN : nullptr;
    if (!text) return;
    const char* reason = nullptr;
    FenIgnored ignored;
    positionIsSet = setupFromFen(frontBoard, text, chess960Setting, &reason, &ignored);
    if (positionIsSet) return reportIgnored(ignored);
    printf("info string FEN rejected: %s\n", reason ? reason : "invalid position");
    fflush(stdout);
}

// Plays the legal move whose text equals the token; other tokens change nothing.
void playToken(const char* token) {
    Move legal[MAX_MOVES];
    int count = collectLegalMoves(frontBoard, legal);
    Move move = findMoveByText(legal, count, token, frontBoard.chess960);
    if (move == NO_MOVE) return;
    UndoRecord undo;
    playMove(frontBoard, move, undo);
}

// Repetitions reach back only to the last capture or pawn move, and never beyond the
// fifty-move horizon, so an old tail of the key history can go.
void trimKeyHistory(Board& board) {
    if (board.halfMoveClock == 0) board.historyCount = 0;
    if (board.historyCount <= HISTORY_TRIM_ABOVE) return;
    memmove(board.keyHistory, board.keyHistory + board.historyCount - HISTORY_KEEP,
            HISTORY_KEEP * sizeof board.keyHistory[0]);
    board.historyCount = HISTORY_KEEP;
}

void playMoveList(const char* text) {
    while (*text == ' ') text++;
    while (*text) {
        if (strnlen(text, 4) < 4) return;
        char token[6] = {text[0], text[1], text[2], text[3], 0, 0};
        text += 4;
        if (*text && *text != ' ') token[4] = *text++;
        playToken(token);
        trimKeyHistory(frontBoard);
        while (*text == ' ') text++;
    }
}

}  // namespace

void handlePosition(const char* line) {
    setBoard(line);
    if (!positionIsSet) return;
    const char* moves = strstr(line, "moves");
    if (moves) playMoveList(textAfter(moves, 5));
}
