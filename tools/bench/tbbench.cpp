// SPDX-License-Identifier: GPL-3.0-or-later
// Tablebase speed: WDL probes and DTZ root rankings per second over the known-answer
// positions of a tablebase folder, and fixed-depth searches of 5- to 7-piece endgames with
// and without the tables (in analysis mode, so that every root is searched).
// Usage: tbbench [folder [depth]]   (defaults ../shared/syzygy and 16)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/attacks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "frontend/frontend.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tablebase.h"
#include "tools/lib/arguments.h"
#include "tools/lib/quiet_output.h"

namespace {

const char* const ENDGAMES[] = {
    "8/8/8/3k4/8/2R5/1P3r2/3K4 w - - 0 1",    // KRPvKR
    "8/2k5/8/1R6/8/4K3/2r3P1/8 b - - 0 1",    // KRPvKR
    "8/8/1k6/8/8/1K2N3/8/3n2N1 w - - 0 1",    // KNNvKN
    "6k1/5p2/8/8/8/8/5PK1/3R2r1 w - - 0 1",   // KRPvKRP
    "8/8/2k5/3p4/3P4/2K1B3/8/6n1 w - - 0 1",  // KBPvKNP
    "8/8/4k3/8/1p2P3/1K6/3R4/6r1 w - - 0 1",  // KRPvKRP
    "8/5pk1/8/4P3/5PK1/8/r7/4R3 w - - 0 1",   // KRPPvKRP
    "8/1p6/2k5/8/2PK4/1P6/8/5B1n w - - 0 1",  // KBPPvKNP
};

bool hasCapture(Board& board) {
    Move moves[MAX_MOVES];
    int n = collectLegalMoves(board, moves);
    for (int i = 0; i < n; i++)
        if (board.squares[moveTo(moves[i])] != EMPTY || moveKind(moves[i]) == EN_PASSANT)
            return true;
    return false;
}

// The positions of the folder's vectors.txt; quiet gets those without a capture, whose
// WDL probe is one table lookup.
std::vector<ProbePosition> readPositions(const char* folder, std::vector<ProbePosition>& quiet) {
    std::vector<ProbePosition> positions;
    char path[4096];
    snprintf(path, sizeof path, "%s/vectors.txt", folder);
    FILE* file = fopen(path, "r");
    if (!file) return positions;
    char line[512];
    Board board;
    while (fgets(line, sizeof line, file)) {
        if (char* end = strchr(line, ';')) *end = '\0';
        if (!setupFromFen(board, line, 0)) continue;
        positions.push_back(probePositionOf(board));
        if (!hasCapture(board)) quiet.push_back(positions.back());
    }
    fclose(file);
    return positions;
}

// Processor time of this thread in milliseconds: the figures stay comparable on a busy
// machine.
double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Calls per second of processor time of the probe over all positions, repeated for about
// a second.
template <typename Probe>
double probesPerSecond(const std::vector<ProbePosition>& positions, Probe probe) {
    for (const ProbePosition& p : positions) probe(p);  // maps every table first
    uint64_t calls = 0;
    double start = cpuMs(), elapsed;
    do {
        for (const ProbePosition& p : positions) probe(p);
        calls += positions.size();
        elapsed = cpuMs() - start;
    } while (elapsed < 1000);
    return double(calls) * 1000.0 / elapsed;
}

// Nodes and processor milliseconds of fixed-depth searches of the endgames.
void searchEndgames(Thread* threads, int depth, uint64_t& nodes, double& ms) {
    static SearchLimits limits;
    nodes = 0;
    ms = 0;
    for (const char* fen : ENDGAMES) {
        static Board board;
        setupFromFen(board, fen, 0);
        limits = {};
        limits.startMs = nowMs();
        double start = cpuMs();
        limits.fixedDepth = true;
        limits.maxDepth = depth;
        limits.pvLines = 1;
        nodes += quietSearch(threads, board, limits);
        ms += cpuMs() - start;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : "../shared/syzygy";
    uint64_t depthValue;
    if (!readPlacedWhole("tbbench", argc, argv, 2, {"depth", 1, 100, 16}, depthValue)) return 2;
    const int depth = int(depthValue);
    initEngine();
    Thread* threads = threadArray;

    uint64_t plainNodes, tableNodes;
    double plainMs, tableMs;
    searchEndgames(threads, depth, plainNodes, plainMs);

    int saved = silenceOutput();
    setTablebasePath(folder);
    restoreOutput(saved);
    std::vector<ProbePosition> quiet;
    std::vector<ProbePosition> positions = readPositions(folder, quiet);
    if (!tablebaseLargest || positions.empty()) {
        fprintf(stderr, "No tables or no vectors.txt in %s\n", folder);
        return 1;
    }
    int status;
    auto wdlProbe = [&](const ProbePosition& p) { probeWdl(p, status); };
    double wdl = probesPerSecond(positions, wdlProbe), lookup = probesPerSecond(quiet, wdlProbe);
    uint32_t results[256];
    double root =
        probesPerSecond(positions, [&](const ProbePosition& p) { probeRootTables(p, results); });
    analysisModeSetting = true;  // roots of covered material are searched too, not answered
    searchEndgames(threads, depth, tableNodes, tableMs);

    printf("%zu positions of %s%s (rates per second of processor time)\n", positions.size(), folder,
           BUILD_SUFFIX);
    printf("WDL probes:          %10.0f per second (%.3f us each)\n", wdl, 1e6 / wdl);
    printf("  without captures:  %10.0f per second (%.3f us each, %zu positions)\n", lookup,
           1e6 / lookup, quiet.size());
    printf("DTZ root rankings:   %10.0f per second\n", root);
    printf("endgames, depth %d:\n", depth);
    printf("  without tables:    %10llu nodes %8.0f nps\n", (unsigned long long)plainNodes,
           double(plainNodes) * 1000.0 / plainMs);
    printf("  with tables:       %10llu nodes %8.0f nps\n", (unsigned long long)tableNodes,
           double(tableNodes) * 1000.0 / tableMs);
    return 0;
}
