// SPDX-License-Identifier: GPL-3.0-or-later
// Search speed on 1, 2, 4 and 8 threads: fixed-time searches of middlegame positions.
// Usage: threadbench [seconds per search [hash MiB]]   (defaults 3 and 64)
#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tools/lib/arguments.h"
#include "tools/lib/quiet_output.h"

namespace {

const char* const POSITIONS[] = {
    "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14",
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    "r2qr1k1/pb1nbppp/1pn1p3/2ppP3/3P4/2PB1NN1/PP3PPP/R1BQR1K1 w - - 4 12",
    "2rqr1k1/1p3p1p/p2p2p1/P1nPb3/2B1P3/5P2/1PQ2NPP/R1R4K w - - 3 25",
};

uint64_t searchFor(Thread* threads, const char* fen, double milliseconds) {
    Board board;
    setupFromFen(board, fen, 0);
    SearchLimits limits{};
    limits.startMs = nowMs();
    limits.fixedTime = true;
    limits.moveTimeMs = milliseconds;
    limits.pvLines = 1;
    return quietSearch(threads, board, limits);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds;
    uint64_t hash;
    if (!readPlacedReal("threadbench", argc, argv, 1, {"seconds", 0.001, 3600, 3.0}, seconds) ||
        !readPlacedWhole("threadbench", argc, argv, 2, {"hash", 2, 1 << 20, 64}, hash))
        return 2;
    initAttackTables();
    initEvalTables();
    initLmrTable();
    initZobristKeys();
    hash = ttResize(hash);
    initTextNetworks();

    int positions = int(sizeof POSITIONS / sizeof POSITIONS[0]);
    printf("%d positions, %.1f s per search, %llu MiB table%s\n", positions, seconds,
           (unsigned long long)hash, BUILD_SUFFIX);
    double baseline = 0;
    for (int count : {1, 2, 4, 8}) {
        Thread* threads = createThreads(count);
        if (!threads) {
            printf("threads %d: cannot allocate\n", count);
            continue;
        }
        uint64_t nodes = 0;
        double start = nowMs();
        for (const char* fen : POSITIONS) nodes += searchFor(threads, fen, seconds * 1000);
        double elapsed = nowMs() - start;
        double nps = double(nodes) * 1000 / elapsed;
        if (count == 1) baseline = nps;
        printf("threads %d: %12llu nodes %8.0f ms %10.0f nps  x%.2f\n", count,
               (unsigned long long)nodes, elapsed, nps, baseline > 0 ? nps / baseline : 0.0);
        fflush(stdout);
        freeThreads(threads);
    }
    return 0;
}
