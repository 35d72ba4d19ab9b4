// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry: start-up, then the benchmark, the evaluation run, the usage text or the UCI
// loop.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

const char USAGE[] =
    "Usage: tarvolin                                     the UCI engine on standard input\n"
    "       tarvolin bench [depth [threads [hashMB]]]    search 50 built-in positions\n"
    "                                                    (defaults 13 1 16)\n"
    "       tarvolin evalbook FILE [depth [threads [hashMB]]]\n"
    "                                                    search each FEN line of FILE\n"
    "                                                    (defaults 12 1 2)\n"
    "       tarvolin --help                              this text\n";

}  // namespace

// Only the first argument picks the mode. Usage errors return 2, distinct from the 1 that
// runUciLoop returns when its reader cannot start.
int main(int argc, char** argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    const bool bench = argc >= 2 && strcmp(argv[1], "bench") == 0;
    // Needs the FILE too: a bare "evalbook" leaves this false and so reaches the error branch
    // below.
    const bool evalBook = argc >= 3 && strcmp(argv[1], "evalbook") == 0;
    if (argc >= 2 && !bench && !evalBook) {
        if (strcmp(argv[1], "evalbook") == 0)
            fprintf(stderr, "tarvolin: evalbook needs a FILE (see tarvolin --help)\n");
        else
            fprintf(stderr, "tarvolin: unknown argument \"%s\" (see tarvolin --help)\n", argv[1]);
        return 2;
    }
    // Comes after the argument checks, so help and errors load no network, and before every mode,
    // since it creates threadArray and sets up frontBoard.
    initEngine();
    // Passes argv whole, so depth is argv[2]; runBenchCommand builds the same layout.
    if (bench) return runBench(argc, argv);
    if (evalBook) return runEvalBook(argc, argv);
    return runUciLoop();
}
