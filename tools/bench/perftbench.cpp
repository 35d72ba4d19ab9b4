// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf-count speed of the move code: perft of the six published positions, each counted
// several times; the median time of each, its spread and the leaves per second at the median.
// Usage: perftbench [plies [runs]]: with plies > 0 each depth is that much lower (a quick
// look); runs counts of each position (5 by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "board/perft.h"
#include "eval/tables.h"
#include "platform/platform.h"
#include "tools/lib/arguments.h"

namespace {

struct BenchCase {
    const char* name;
    const char* fen;
    int depth;
    uint64_t expected;
};

// Depths chosen for 0.1 to 0.7 billion leaves each.
constexpr BenchCase CASES[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6, 119060324},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5,
     193690690},
    {"endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 7, 178633661},
    {"promotions", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 6,
     706045033},
    {"checks", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5, 89941194},
    {"middlegame", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5,
     164075551},
};

constexpr int MAX_RUNS = 99;

struct Timing {
    double medianMs;
    double leastMs;
    double mostMs;
};

Timing timingOf(double* ms, int runs) {
    std::sort(ms, ms + runs);
    const double median = runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
    return {median, ms[0], ms[runs - 1]};
}

// Counts the case's leaves runs times; false when a count at the full depth is wrong.
bool benchCase(const BenchCase& c, int lower, int runs, uint64_t& leaves, Timing& timing) {
    Board board;
    setupFromFen(board, c.fen, 0);
    const int depth = c.depth - lower;
    double ms[MAX_RUNS];
    bool right = true;
    for (int run = 0; run < runs; run++) {
        const double start = nowMs();
        leaves = countLeafNodes(board, depth);
        ms[run] = nowMs() - start;
        right = right && (lower > 0 || leaves == c.expected);
    }
    timing = timingOf(ms, runs);
    printf("%-10s depth %d: %11llu leaves %7.3f s (%.3f-%.3f) %6.1f Mleaves/s%s\n", c.name, depth,
           (unsigned long long)leaves, timing.medianMs / 1000, timing.leastMs / 1000,
           timing.mostMs / 1000, leaves / (timing.medianMs * 1000), right ? "" : " WRONG");
    fflush(stdout);
    return right;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t lower, runs;
    if (!readPlacedWhole("perftbench", argc, argv, 1, {"plies", 0, 5, 0}, lower) ||
        !readPlacedWhole("perftbench", argc, argv, 2, {"runs", 1, MAX_RUNS, 5}, runs))
        return 2;
    initAttackTables();
    initEvalTables();
    initZobristKeys();
    printf("perftbench%s: median of %d runs (least-most)\n", BUILD_SUFFIX, int(runs));
    uint64_t totalLeaves = 0;
    double totalMs = 0;
    int failures = 0;
    for (const BenchCase& c : CASES) {
        uint64_t leaves;
        Timing timing;
        failures += !benchCase(c, int(lower), int(runs), leaves, timing);
        totalLeaves += leaves;
        totalMs += timing.medianMs;
    }
    printf("total             : %11llu leaves %7.3f s %6.1f Mleaves/s\n",
           (unsigned long long)totalLeaves, totalMs / 1000, totalLeaves / (totalMs * 1000));
    fflush(stdout);
    return failures ? 1 : 0;
}
