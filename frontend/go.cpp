// SPDX-License-Identifier: GPL-3.0-or-later
// The go command: parse the words into SearchLimits, search on the go thread, print the
// best-move line and release commandLock.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

const char* const VALUE_WORDS[GO_VALUE_COUNT] = {"wtime", "btime",    "winc",  "binc", "movestogo",
                                                 "depth", "movetime", "nodes", "mate"};

// Words after which the search ends by itself; a go with none of them (and not pondering)
// searches until stop.
constexpr GoValue LIMIT_WORDS[] = {WTIME, BTIME, DEPTH, MOVETIME, NODES, MATE};

bool limitGiven(const GoWords& words) {
    for (GoValue word : LIMIT_WORDS)
        if (words.given[word]) return true;
    return false;
}

// The index doubles as a GoValue, so VALUE_WORDS must keep the order of that enum: "depth" gives
// 5, which is DEPTH.
int valueWordIndex(const char* word) {
    for (int i = 0; i < GO_VALUE_COUNT; i++) {
        if (strcmp(word, VALUE_WORDS[i]) == 0) return i;
    }
    return -1;
}

// Receives each word that takes no value, keywords included; those that name no legal move are
// dropped. Stopping at 255 leaves the last of the 256 slots zero.
void collectNamedMove(const char* word, const Move* legal, int legalCount, int chess960,
                      GoWords& words) {
    Move move = findMoveByText(legal, legalCount, word, chess960);
    if (move != NO_MOVE && words.moveCount < 255) words.moves[words.moveCount++] = move;
}

// One instance is enough: it is written only under commandLock, which the go thread holds until it
// has finished reading.
GoRequest request;

// Go commands counted as the input reader reads them and as the loop starts them: the n-th
// of either count is the same command. A stop or ponderhit is for every go read before it,
// also one whose search has not begun yet.
std::atomic<int64_t> goCommandsRead{0};
std::atomic<int64_t> goCommandsStarted{0};  // counted once the search is under way
std::atomic<int64_t> stoppedUpTo{0};
std::atomic<int64_t> ponderHitUpTo{0};

void* runGoThread(void* argument) {
    const GoRequest& go = *static_cast<const GoRequest*>(argument);
    double startMs = nowMs();
    // A copy: move generation uses its board as scratch, and print may read the original.
    Board board = *go.board;
    Move legal[MAX_MOVES];
    int legalCount = collectLegalMoves(board, legal);
    GoWords words;
    readGoWords(go.commandText.c_str(), legal, legalCount, board.chess960, words);
    SearchLimits limits;
    fillSearchLimits(words, board.sideToMove, legalCount, go.pvOption, limits);
    limits.startMs = startMs;
    if (limitStrengthSetting) {
        int candidates = limits.restrictMoves ? words.moveCount : legalCount;
        uint64_t seed = board.key ^ uint64_t(startMs * 1000);
        weakenLimits(strengthLevel(eloSetting), candidates, seed, limits);
    }
    Move best = NO_MOVE, ponder = NO_MOVE;
    startSearch(go.threadArray, board, limits, best, ponder);
    // Also a search that has ended by itself (its last depth, a mate, the tables, a single
    // move) keeps its best move until stop or ponderhit; the thread sleeps meanwhile.
    while (searchIsUnbounded()) acquireSemaphore(searchRelease);
    char line[32];
    formatBestMove(best, ponder, board.chess960, line);
    // Before the line goes out: what is read once it is out was sent after the search.
    searchKind.store(SEARCH_NONE);
    fputs(line, stdout);
    fflush(stdout);
    releaseSemaphore(commandLock);
    return nullptr;
}

}  // namespace

void readGoWords(const char* text, const Move* legal, int legalCount, int chess960,
                 GoWords& words) {
    memset(&words, 0, sizeof words);
    std::string copy = text;
    char* save = nullptr;
    strtok_r(copy.data(), " ", &save);  // the command word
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
    if (!words.ponder && !limitGiven(words)) words.isInfinite = true;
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
    limits.maxNodes = uint64_t(std::max(words.values[NODES], 0));
    limits.mateMoves = std::max(words.values[MATE], 0);
    limits.isInfinite = words.isInfinite;
    // A list that names no legal move restricts nothing.
    limits.restrictMoves = words.restrictMoves && words.moveCount > 0;
    limits.fixedTime = limits.moveTimeMs != 0;
    limits.fixedDepth = limits.maxDepth != 0;
    // A node or mate limit alone ends the search; with a clock the clock is managed as well.
    const bool limitAlone =
        (limits.maxNodes || limits.mateMoves) && !words.given[white ? WTIME : BTIME];
    limits.managedTime =
        !limits.maxDepth && !limits.isInfinite && limits.moveTimeMs == 0 && !limitAlone;
    memcpy(limits.allowedMoves, words.moves, sizeof(Move) * size_t(words.moveCount));
    int candidates = limits.restrictMoves ? words.moveCount : legalCount;
    limits.pvLines = std::min(pvOption, candidates);
}

void formatBestMove(Move best, Move ponder, int chess960, char* buffer) {
    // "0000" is the UCI null move, sent when there is no move to play.
    char bestText[8] = "0000", ponderText[8];
    if (best != NO_MOVE) moveToText(best, bestText, chess960);
    int length = sprintf(buffer, "bestmove %s ", bestText);
    if (ponder != NO_MOVE) {
        moveToText(ponder, ponderText, chess960);
        length += sprintf(buffer + length, "ponder %s", ponderText);
    }
    sprintf(buffer + length, "\n");
}

// A ponder search counts only while ponderFlag is set, so ponderhit bounds it without touching
// searchKind.
bool searchIsUnbounded() {
    int kind = searchKind.load();
    return kind == SEARCH_INFINITE || (kind == SEARCH_PONDER && ponderFlag.load() != 0);
}

void stopSearch() {
    stopFlag.store(1);
    ponderFlag.store(0);
    int infinite = SEARCH_INFINITE;
    // Only an infinite search changes kind; SEARCH_NONE must survive when the go thread has
    // already finished. The release comes last because the woken thread checks this state again.
    searchKind.compare_exchange_strong(infinite, SEARCH_BOUNDED);
    releaseSemaphore(searchRelease);
}

namespace {

// Leaves stopFlag alone, so the search continues under its own limits.
void ponderHit() {
    ponderFlag.store(0);
    releaseSemaphore(searchRelease);
}

}  // namespace

bool isGoPerft(const char* line) {
    return strncmp(line, "go perft", 8) == 0 && (line[8] == ' ' || line[8] == '\0');
}

bool isGoSearch(const char* line) {
    return strncmp(line, "go", 2) == 0 && (line[2] == ' ' || line[2] == '\0') && !isGoPerft(line);
}

void countGoRead() { goCommandsRead.fetch_add(1); }

void stopSearchesRead() {
    stoppedUpTo.store(goCommandsRead.load());
    stopSearch();
}

void ponderHitSearchesRead() {
    ponderHitUpTo.store(goCommandsRead.load());
    ponderHit();
}

bool searchDue() {
    // The count first: a go counts as started only once searchKind says its search runs.
    bool waiting = goCommandsStarted.load() < goCommandsRead.load();
    return waiting || searchKind.load() != SEARCH_NONE;
}

void startGo(const char* line) {
    const int64_t sequence = goCommandsStarted.load() + 1;
    if (!havePosition()) {
        char answer[32];
        formatBestMove(NO_MOVE, NO_MOVE, 0, answer);
        goCommandsStarted.store(sequence);
        fputs(answer, stdout);
        fflush(stdout);
        releaseSemaphore(commandLock);
        return;
    }
    request.pvOption = multiPvSetting;
    request.commandText = line;
    request.board = &frontBoard;
    request.threadArray = threadArray;
    GoWords words;
    readGoWords(line, nullptr, 0, 0, words);
    // Set before the thread starts; then a stop or ponderhit read since this go was read
    // (the reader may have acted on it before the flags were set) is applied again.
    while (tryAcquireSemaphore(searchRelease)) {
    }
    stopFlag.store(0);
    ponderFlag.store(words.ponder);
    searchKind.store(words.isInfinite ? SEARCH_INFINITE
                     : words.ponder   ? SEARCH_PONDER
                                      : SEARCH_BOUNDED);
    goCommandsStarted.store(sequence);
    if (sequence <= ponderHitUpTo.load()) ponderHit();
    if (sequence <= stoppedUpTo.load()) stopSearch();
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
