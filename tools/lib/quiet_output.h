// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the engine's search lines off standard output while a tool measures searches.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

// Standard output goes to /dev/null until restoreOutput gets the returned descriptor.
inline int silenceOutput() {
    fflush(stdout);
    int saved = dup(fileno(stdout));
    int null = open("/dev/null", O_WRONLY);
    dup2(null, fileno(stdout));
    close(null);
    return saved;
}

inline void restoreOutput(int saved) {
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
}

// One search from cleared tables with its lines kept off standard output; the nodes of all
// threads.
inline uint64_t quietSearch(Thread* threads, const Board& board, SearchLimits& limits) {
    ttClear();
    resetThreadTables(threads);
    stopFlag = 0;
    ponderFlag = 0;
    Move best, ponder;
    int saved = silenceOutput();
    startSearch(threads, board, limits, best, ponder);
    restoreOutput(saved);
    return totalNodes(threads);
}
