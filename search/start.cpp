// SPDX-License-Identifier: GPL-3.0-or-later
// The search entry: prepares the thread records, runs every thread and collects the answer.
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "search/apply.h"
#include "search/internal.h"

std::atomic<int> stopFlag{0};
std::atomic<int> ponderFlag{0};
int moveOverheadSetting = 100;
int syzygyProbeDepthSetting = 0;
bool analysisModeSetting = false;
bool syzygy50MoveRuleSetting = true;
int syzygyProbeLimitSetting = 7;
bool showWdlSetting = false;

namespace {

constexpr int MAX_SEARCH_THREADS = 2048;

// The record of the last search; callers read it through threads[0].timer.
TimeBudget budget;

// A list ends at its first empty slot or after 256 moves.
bool listed(const Move* list, Move m) {
    for (int i = 0; i < 256 && list[i] != NO_MOVE; i++)
        if (list[i] == m) return true;
    return false;
}

}  // namespace

bool rootCandidate(const SearchLimits& l, Move m) {
    return !listed(l.skipMoves, m) && (!l.restrictMoves || listed(l.allowedMoves, m));
}

namespace {

struct RootMoves {
    int legal;
    int candidates;  // the legal moves the search may play
};

RootMoves countRootMoves(const Board& board, const SearchLimits& limits) {
    Board scratch = board;
    Move legal[MAX_MOVES];
    RootMoves root{collectLegalMoves(scratch, legal), 0};
    for (int i = 0; i < root.legal; i++) root.candidates += rootCandidate(limits, legal[i]);
    return root;
}

// Mated or stalemated: the result in an info line, as there is no search to report it.
void reportRootWithoutMoves(const Board& board) {
    const char* wdl = !showWdlSetting ? "" : board.checkers ? " wdl 0 0 1000" : " wdl 0 1000 0";
    printf("info depth 0 score %s%s\n", board.checkers ? "mate 0" : "cp 0", wdl);
    fflush(stdout);
}

// The move the root searches first at depth 1: the answer when the search is stopped
// before it completes an iteration.
Move firstRootMove(Thread& t) {
    ProbeResult hit;
    Move ttMove = ttProbe(t.board.key, 0, hit) ? hit.move : NO_MOVE;
    MoveSelector picker;
    startSelector(picker, t, ttMove, t.killers[0][0], t.killers[0][1], NO_MOVE, 0, PICK_NORMAL,
                  PICK_TABLE_MOVE);
    while (Move m = nextMove(picker, false)) {
        if (!rootCandidate(*t.limits, m) || !tryMove(t, t.board, m)) continue;
        retractMove(t, t.board, m);
        return m;
    }
    return NO_MOVE;
}

// Every ply of the search appends a key to the history: keep room for the deepest line.
// Repetitions look back no further than the last irreversible move, at most 100 plies.
void makeRoomInHistory(Board& b) {
    constexpr int KEEP = 100;
    if (b.historyCount <= KEY_HISTORY_SIZE - STACK_SIZE) return;
    memmove(b.keyHistory, b.keyHistory + b.historyCount - KEEP, sizeof(uint64_t) * KEEP);
    b.historyCount = KEEP;
}

// The line a search with choice noise plays: each line's last value, noise added.
int chosenLine(const Thread& t, const SearchLimits& l) {
    int chosen = 0, bestScore = INT_MIN;
    uint64_t state = l.choiceSeed | 1;
    for (int i = 0; i < l.pvLines; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        int score = t.pvValues[i] + int(state % uint64_t(l.choiceNoise + 1));
        if (t.pvBestMoves[i] != NO_MOVE && score > bestScore) {
            chosen = i;
            bestScore = score;
        }
    }
    return chosen;
}

void* secondaryThread(void* argument) {
    iterativeDeepening(*static_cast<Thread*>(argument));
    return nullptr;
}

}  // namespace

void prepareThread(Thread& t, const Board& board, const SearchLimits& limits) {
    t.limits = &limits;
    t.timer = &budget;
    t.ply = 0;
    t.nodes.store(0, std::memory_order_relaxed);
    t.tbhits.store(0, std::memory_order_relaxed);
    attachBoard(t, board);
    makeRoomInHistory(t.board);
}

void startSearch(Thread* threads, const Board& board, SearchLimits& limits, Move& bestMove,
                 Move& ponderMove) {
    memset(static_cast<void*>(&budget), 0, sizeof budget);
    threads[0].timer = &budget;
    bestMove = ponderMove = NO_MOVE;
    if (settleRootFromTables(board, limits, bestMove)) return;
    RootMoves root = countRootMoves(board, limits);
    if (root.legal == 0) reportRootWithoutMoves(board);
    if (root.candidates == 0 || limits.pvLines <= 0) return;
    if (limits.pvLines > root.candidates) limits.pvLines = root.candidates;

    ttNewSearch();
    budget.stability = 0;
    budget.startMs = limits.startMs;
    allocateTime(budget, limits);

    int count = threads[0].threadCount;
    for (int i = 0; i < count; i++) prepareThread(threads[i], board, limits);

    Move fallback = firstRootMove(threads[0]);

    static ThreadHandle handles[MAX_SEARCH_THREADS];
    static bool started[MAX_SEARCH_THREADS];
    int secondaries = count < MAX_SEARCH_THREADS ? count : MAX_SEARCH_THREADS;
    for (int i = 1; i < secondaries; i++)
        started[i] = startThread(handles[i], secondaryThread, &threads[i]);

    iterativeDeepening(threads[0]);
    stopFlag.store(1, std::memory_order_relaxed);
    for (int i = 1; i < secondaries; i++)
        if (started[i]) joinThread(handles[i]);

    int last = budget.lastDepth;
    bestMove = last > 0 ? budget.bestMoves[last] : NO_MOVE;
    ponderMove = last > 0 ? budget.ponderMoves[last] : NO_MOVE;
    if (last > 0 && limits.choiceNoise > 0) {
        int line = chosenLine(threads[0], limits);
        bestMove = threads[0].pvBestMoves[line];
        ponderMove = threads[0].pvPonderMoves[line];
    }
    if (!bestMove) bestMove = fallback;
}
