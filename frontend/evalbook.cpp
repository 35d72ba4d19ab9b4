// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation run: search every FEN line of a file to a fixed depth and echo it.
#include <cstdio>

#include "frontend/frontend.h"
#include "search/tt.h"

// Searches each valid position of a text file to a fixed depth and prints its line after the
// search, then the total time. The caller must make sure argv[2], the file name, is present;
// depth, threads and hash size may follow it. Positions are kept independent by resetting the
// thread tables and the transposition table after each search.
int runEvalBook(int argc, char** argv) {
    static SearchLimits limits;
    double runStart = nowMs();
    FILE* file = fopen(argv[2], "r");
    if (!file) {
        fprintf(stderr, "Unable to open %s\n", argv[2]);
        return 1;
    }
    int depth = commandLineArgument(argc, argv, 3, 12, 1, MAX_DEPTH);
    int threadCount = commandLineArgument(argc, argv, 4, 1, 1, 2048);
    int hashMb = commandLineArgument(argc, argv, 5, 2, 2, 131072);
    Thread* threads = createThreads(threadCount);
    if (!threads) {
        fprintf(stderr, "Unable to create %d threads\n", threadCount);
        fclose(file);
        return 1;
    }
    limits.maxDepth = depth;
    limits.pvLines = 1;
    limits.fixedDepth = true;
    ttResize(uint64_t(hashMb));
    static Board board;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        limits.startMs = nowMs();
        const char* reason = nullptr;
        // A rejected line is reported and skipped without a search or an echo, and the run goes on
        // with the next one.
        if (!setupFromFen(board, line, 0, &reason)) {
            printf("info string skipping invalid FEN: %s\n", reason ? reason : "invalid position");
            continue;
        }
        Move best, ponder;
        stopFlag.store(0);
        startSearch(threads, board, limits, best, ponder);
        resetThreadTables(threads);
        ttClear();
        // No newline in the format, because fgets keeps the one that ends the line.
        printf("FEN: %s", line);
    }
    fclose(file);
    printf("Time %dms\n", int(nowMs() - runStart));
    freeThreads(threads);
    return 0;
}
