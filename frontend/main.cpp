// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry: start-up, then the benchmark, the evaluation run or the UCI loop.
#include <cstring>

#include "frontend/frontend.h"

int main(int argc, char** argv) {
    initEngine();
    if (argc >= 2 && strcmp(argv[1], "bench") == 0) return runBench(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "evalbook") == 0) return runEvalBook(argc, argv);
    return runUciLoop();
}
