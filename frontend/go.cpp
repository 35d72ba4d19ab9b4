// SPDX-License-Identifier: GPL-3.0-or-later
// The go command: parse the words into SearchLimits, search on the go thread, print the
// best-move line and release commandLock.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

const char* const VALUE_WORDS[GO_VALUE_COUNT] = {"wtime",     "btime", "winc",    "binc",
                                                 "movestogo", "depth", "movetime"};

int valueWordIndex(const char* word) {
    for (int i = 0; i < GO_VALUE_COUNT; i++) {
        if (strcmp(word, VALUE_WORDS[i]) == 0) return i;
    }
    return -1;
}

void collectNamedMove(const char* word, const Move* legal, int legalCount, int chess960,
                      GoWords& words) {
    Move move = findMoveByText(legal, legalCount, word, chess960);
    if (move != NO_MOVE && words.moveCount < 255) words.moves[words.moveCount++] = move;
}

GoRequest request;

void* runGoThread(void* argument) {
    const GoRequest& go = *static_cast<const GoRequest*>(argument);
    double startMs = nowMs();
    // A copy: move generation uses its board as scratch, and print may read the original.
    Board board = *go.board;
    Move legal[MAX_MOVES];
    int legalCount = collectLegalMoves(board, legal);
    GoWords words;
    readGoWords(go.commandText, legal, legalCount, board.chess960, words);
    SearchLimits limits;
    fillSearchLimits(words, board.sideToMove, legalCount, go.pvOption, limits);
    limits.startMs = startMs;
    Move best = NO_MOVE, ponder = NO_MOVE;
    startSearch(go.threadArray, board, limits, best, ponder);
    // Also a search that has ended by itself (its last depth, a mate, the tables, a single
    // move) keeps its best move until stop or ponderhit; the thread sleeps meanwhile.
    while (searchIsUnbounded()) acquireSemaphore(searchRelease);
    char line[32];
    formatBestMove(best, ponder, board.chess960, line);
    fputs(line, stdout);
    fflush(stdout);
    searchKind.store(SEARCH_NONE);
    releaseSemaphore(commandLock);
    return nullptr;
}

}  // namespace

void readGoWords(const char* text, const Move* legal, int legalCount, int chess960,
                 GoWords& words) {
    memset(&words, 0, sizeof words);
    char copy[GO_TEXT_SIZE];
    snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    strtok_r(copy, " ", &save);  // the command word
    for (char* word = strtok_r(nullptr, " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
        int index = valueWordIndex(word);
        if (index >= 0) {
            char* value = strtok_r(nullptr, " ", &save);
            if (!value) break;
            words.values[index] = readNumber(value);
            words.given[index] = true;
            continue;
        }
        if (strcmp(word, "infinite") == 0) words.isInfinite = true;
        if (strcmp(word, "searchmoves") == 0) words.restrictMoves = true;
        if (strcmp(word, "ponder") == 0) words.ponder = true;
        collectNamedMove(word, legal, legalCount, chess960, words);
    }
}

void fillSearchLimits(const GoWords& words, int sideToMove, int legalCount, int pvOption,
                      SearchLimits& limits) {
    memset(&limits, 0, sizeof limits);
    bool white = sideToMove == WHITE;
    limits.clockMs = words.values[white ? WTIME : BTIME];
    limits.incrementMs = words.values[white ? WINC : BINC];
    limits.movesToGo = words.given[MOVESTOGO] ? words.values[MOVESTOGO] : -1;
    limits.moveTimeMs = words.values[MOVETIME];
    limits.maxDepth = words.values[DEPTH];
    limits.isInfinite = words.isInfinite;
    limits.restrictMoves = words.restrictMoves;
    limits.fixedTime = limits.moveTimeMs != 0;
    limits.fixedDepth = limits.maxDepth != 0;
    limits.managedTime = !limits.maxDepth && !limits.isInfinite && limits.moveTimeMs == 0;
    memcpy(limits.allowedMoves, words.moves, sizeof(Move) * size_t(words.moveCount));
    int candidates = words.restrictMoves ? words.moveCount : legalCount;
    limits.pvLines = std::min(pvOption, candidates);
}

void formatBestMove(Move best, Move ponder, int chess960, char* buffer) {
    char bestText[8] = "0000", ponderText[8];
    if (best != NO_MOVE) moveToText(best, bestText, chess960);
    int length = sprintf(buffer, "bestmove %s ", bestText);
    if (ponder != NO_MOVE) {
        moveToText(ponder, ponderText, chess960);
        length += sprintf(buffer + length, "ponder %s", ponderText);
    }
    sprintf(buffer + length, "\n");
}

bool searchIsUnbounded() {
    int kind = searchKind.load();
    return kind == SEARCH_INFINITE || (kind == SEARCH_PONDER && ponderFlag.load() != 0);
}

void stopSearch() {
    stopFlag.store(1);
    ponderFlag.store(0);
    int infinite = SEARCH_INFINITE;
    searchKind.compare_exchange_strong(infinite, SEARCH_BOUNDED);
    releaseSemaphore(searchRelease);
}

void ponderHit() {
    ponderFlag.store(0);
    releaseSemaphore(searchRelease);
}

void startGo(const char* line) {
    if (!havePosition()) {
        char answer[32];
        formatBestMove(NO_MOVE, NO_MOVE, 0, answer);
        fputs(answer, stdout);
        fflush(stdout);
        releaseSemaphore(commandLock);
        return;
    }
    request.pvOption = multiPvSetting;
    snprintf(request.commandText, sizeof request.commandText, "%s", line);
    request.board = &frontBoard;
    request.threadArray = threadArray;
    GoWords words;
    readGoWords(request.commandText, nullptr, 0, 0, words);
    // Set before the thread starts, so that a "stop" or "ponderhit" right after go counts;
    // those sent while no search ran are forgotten.
    while (tryAcquireSemaphore(searchRelease)) {
    }
    stopFlag.store(0);
    ponderFlag.store(words.ponder);
    searchKind.store(words.isInfinite ? SEARCH_INFINITE
                     : words.ponder   ? SEARCH_PONDER
                                      : SEARCH_BOUNDED);
    ThreadHandle handle;
    if (startThread(handle, runGoThread, &request)) {
        detachThread(handle);
        return;
    }
    printf("info string Unable to start the search\n");
    fflush(stdout);
    searchKind.store(SEARCH_NONE);
    ponderFlag.store(0);
    releaseSemaphore(commandLock);
}
