// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a network file of random weights from a seed and prints how its scores spread over
// positions from seeded random play. Usage: makenet FILE [seed]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/attacks.h"
#include "eval/tables.h"
#include "search/thread.h"
#include "tests/support/random_play.h"
#include "tools/lib/arguments.h"
#include "tools/lib/random_network.h"

// Builds the network image in memory and saves it, then loads that same image, not the file, and
// scores the played positions on one thread. Bad arguments exit with 2, a failed write or thread
// creation with 1; in the latter case the file is already written.
int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: makenet FILE [seed]\n", stderr);
        return 2;
    }
    uint64_t seed;
    if (!readPlacedWhole("makenet", argc, argv, 2, {"seed", 0, UINT64_MAX, 1}, seed)) return 2;
    const std::vector<unsigned char> image = randomnet::randomNetwork(seed);
    if (!randomnet::writeNetworkFile(argv[1], image)) {
        fprintf(stderr, "makenet: cannot write %s\n", argv[1]);
        return 1;
    }
    initAttackTables();
    initEvalTables();
    initZobristKeys();
    loadNetwork(image.data(), image.size());
    Thread* thread = createThreads(1);
    if (!thread) {
        fputs("Out of memory.\n", stderr);
        return 1;
    }
    std::vector<int> scores;
    testsupport::randomPlay(60, 80, seed, [&](const Board& board, Move) {
        // The evaluation reads the thread's own board and accumulator, so each position is
        // attached before it is scored.
        attachBoard(*thread, board);
        scores.push_back(nnueEvaluate(thread->board, thread->accumulator));
    });
    std::sort(scores.begin(), scores.end());
    // Relies on the ascending sort and rounds the index down: of 1000 scores, at(0.1) takes index
    // 99 (from 99.9) and at(1) index 999.
    auto at = [&](double share) { return scores[size_t(share * double(scores.size() - 1))]; };
    printf(
        "wrote %s (seed %llu): scores over %zu positions: min %d, 10%% %d, median %d, 90%% %d, "
        "max %d\n",
        argv[1], static_cast<unsigned long long>(seed), scores.size(), at(0), at(0.1), at(0.5),
        at(0.9), at(1));
    return 0;
}
