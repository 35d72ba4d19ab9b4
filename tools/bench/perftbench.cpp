// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf-count speed of the move code: perft of two positions with make/unmake at every leaf.
// Usage: perftbench [plies]: with plies > 0 each depth is that much lower (a quick look).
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

constexpr BenchCase CASES[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6, 119060324},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5,
     193690690},
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t lower;
    if (!readPlacedWhole("perftbench", argc, argv, 1, {"plies", 0, 5, 0}, lower)) return 2;
    initAttackTables();
    initEvalTables();
    initZobristKeys();
    printf("perftbench%s\n", BUILD_SUFFIX);
    uint64_t totalLeaves = 0;
    double totalMs = 0;
    int failures = 0;
    for (const BenchCase& c : CASES) {
        Board board;
        setupFromFen(board, c.fen, 0);
        const int depth = c.depth - int(lower);
        const double start = nowMs();
        const uint64_t leaves = countLeafNodes(board, depth);
        const double ms = nowMs() - start;
        const bool right = lower > 0 || leaves == c.expected;
        failures += !right;
        printf("%-9s depth %d: %11llu leaves %7.3f s %6.1f Mleaves/s%s\n", c.name, depth,
               (unsigned long long)leaves, ms / 1000, leaves / (ms * 1000), right ? "" : " WRONG");
        totalLeaves += leaves;
        totalMs += ms;
    }
    printf("total            : %11llu leaves %7.3f s %6.1f Mleaves/s\n",
           (unsigned long long)totalLeaves, totalMs / 1000, totalLeaves / (totalMs * 1000));
    fflush(stdout);
    return failures ? 1 : 0;
}
