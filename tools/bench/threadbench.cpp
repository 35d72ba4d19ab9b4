// SPDX-License-Identifier: GPL-3.0-or-later
// Search speed on 1, 2, 4, 8 and 14 threads: fixed-time searches of middlegame positions,
// repeated in rounds that take the thread counts in turn; the median of the rounds per count.
// Beside nodes per second of the clock, nodes per second of processor time (all threads'),
// which other jobs on a shared machine do not lower: the ratio of the two to one thread
// separates slices lost to them from what the threads cost each other.
// Usage: threadbench [seconds per search [hash MiB [rounds [network]]]]
//        (defaults 3, 64 and 1; without a network, the hand-written evaluation)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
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

constexpr int THREAD_COUNTS[] = {1, 2, 4, 8, 14};
constexpr int COUNTS = int(sizeof THREAD_COUNTS / sizeof THREAD_COUNTS[0]);
constexpr int MAX_ROUNDS = 100;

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

double processorMs() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Nodes per second of the clock and of processor time.
struct Speed {
    double wall;
    double processor;
};

// The positions searched in turn on count threads; zero when the threads cannot be allocated.
Speed measure(int count, double seconds) {
    Thread* threads = createThreads(count);
    if (!threads) return {0, 0};
    uint64_t nodes = 0;
    double start = nowMs(), startProcessor = processorMs();
    for (const char* fen : POSITIONS) nodes += searchFor(threads, fen, seconds * 1000);
    double elapsed = nowMs() - start, used = processorMs() - startProcessor;
    freeThreads(threads);
    return {double(nodes) * 1000 / elapsed, double(nodes) * 1000 / used};
}

double median(double* values, int count) {
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

// The network through the EvalFile option, its lines kept off standard output.
bool loadNetworkFile(const char* path) {
    int saved = silenceOutput();
    handleSetOption((std::string("setoption name EvalFile value ") + path).c_str());
    restoreOutput(saved);
    return networkName != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds;
    uint64_t hash, rounds;
    if (!readPlacedReal("threadbench", argc, argv, 1, {"seconds", 0.001, 3600, 3.0}, seconds) ||
        !readPlacedWhole("threadbench", argc, argv, 2, {"hash", 2, 1 << 20, 64}, hash) ||
        !readPlacedWhole("threadbench", argc, argv, 3, {"rounds", 1, MAX_ROUNDS, 1}, rounds))
        return 2;
    initEngine();
    hash = ttResize(hash);
    const char* network = argc > 4 ? argv[4] : nullptr;
    if (network && !loadNetworkFile(network)) {
        fprintf(stderr, "threadbench: cannot load the network %s\n", network);
        return 1;
    }

    int positions = int(sizeof POSITIONS / sizeof POSITIONS[0]);
    printf("%d positions, %.1f s per search, %llu MiB table, %s%s\n", positions, seconds,
           (unsigned long long)hash, network ? network : "hand-written evaluation", BUILD_SUFFIX);
    static double wall[COUNTS][MAX_ROUNDS], processor[COUNTS][MAX_ROUNDS];
    for (int round = 0; round < int(rounds); round++) {
        for (int c = 0; c < COUNTS; c++) {
            Speed speed = measure(THREAD_COUNTS[c], seconds);
            wall[c][round] = speed.wall;
            processor[c][round] = speed.processor;
            printf("round %d, threads %2d: %10.0f nps, %9.0f per processor second\n", round + 1,
                   THREAD_COUNTS[c], speed.wall, speed.processor);
            fflush(stdout);
        }
    }
    printf(
        "medians of %d: nodes per second and the ratio to 1 thread, nodes per processor\n"
        "second and its share of 1 thread's\n",
        int(rounds));
    double wallBase = median(wall[0], int(rounds));
    double processorBase = median(processor[0], int(rounds));
    for (int c = 0; c < COUNTS; c++) {
        double nps = median(wall[c], int(rounds));
        double perProcessor = median(processor[c], int(rounds));
        if (nps == 0) {
            printf("threads %2d: cannot allocate\n", THREAD_COUNTS[c]);
            continue;
        }
        printf("threads %2d: %10.0f nps  x%5.2f  %9.0f  %5.1f%%\n", THREAD_COUNTS[c], nps,
               nps / wallBase, perProcessor, 100 * perProcessor / processorBase);
    }
    return 0;
}
