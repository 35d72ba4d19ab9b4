// Self-play training data, and the conversion of its records to text lines.
//
//   datagen [--threads N] [--games N] [--positions N] [--nodes N | --depth N] [--seed N]
//           [--openings FILE] [--chess960] [--random-plies N] [--hash MB] [--syzygy PATH]
//           [--eval NETWORK] --out FILE
//   datagen --text RECORDS [TEXT]
//
// Records are appended to the output file (see tools/lib/records.h for the layout), or whole
// games when its name ends in ".games" (tools/lib/gamefile.h); a stopped run is continued by
// starting it again with another seed. SIGINT or SIGTERM lets the games under way finish,
// then prints the summary. --text writes one line "<FEN>;score=<s>;result=<r>" per record
// of either kind of file to TEXT or standard output.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
#include "tools/lib/gamefile.h"
#include "tools/lib/records.h"
#include "tools/lib/selfplay.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

const char* const USAGE =
    "usage: datagen [--threads N] [--games N] [--positions N] [--nodes N | --depth N]\n"
    "               [--seed N] [--openings FILE] [--chess960] [--random-plies N]\n"
    "               [--hash MB] [--syzygy PATH] [--eval NETWORK] --out FILE\n"
    "       datagen --text RECORDS [TEXT]\n";

int convertToText(int argc, char** argv) {
    std::vector<PositionRecord> records;
    std::string error;
    initEngine();
    if (!readTrainingFile(argv[2], int(std::thread::hardware_concurrency()), records, error)) {
        fprintf(stderr, "datagen: %s\n", error.c_str());
        return 1;
    }
    FILE* out = argc > 3 ? fopen(argv[3], "w") : stdout;
    if (!out) {
        fprintf(stderr, "datagen: cannot write %s\n", argv[3]);
        return 1;
    }
    for (const PositionRecord& r : records) fprintf(out, "%s\n", recordToText(r).c_str());
    return fclose(out) == 0 ? 0 : 1;
}

// Reads the options into the configuration; false on an unknown or incomplete option.
bool parseOptions(int argc, char** argv, DatagenConfig& c, std::string& network) {
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        if (name == "--chess960") {
            c.chess960 = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        const uint64_t number = strtoull(value, nullptr, 10);
        if (name == "--threads")
            c.threads = int(number);
        else if (name == "--games")
            c.games = number;
        else if (name == "--positions")
            c.positions = number;
        else if (name == "--nodes")
            c.nodes = number, c.depth = 0;
        else if (name == "--depth")
            c.depth = int(number), c.nodes = 0;
        else if (name == "--seed")
            c.seed = number;
        else if (name == "--openings")
            c.openingsPath = value;
        else if (name == "--random-plies")
            c.randomPlies = int(number);
        else if (name == "--hash")
            c.hashMegabytes = int(number);
        else if (name == "--syzygy")
            c.syzygyPath = value;
        else if (name == "--out")
            c.outputPath = value;
        else if (name == "--eval")
            network = value;
        else
            return false;
    }
    return !c.outputPath.empty() && c.threads > 0 && (c.nodes > 0 || c.depth > 0);
}

void printSummary(const DatagenSummary& s, int threads) {
    double perSecond = s.seconds > 0 ? double(s.positions) / s.seconds : 0;
    fprintf(stderr,
            "games %llu positions %llu white wins %llu draws %llu black wins %llu "
            "mean game length %.1f plies\n%.1f s, %.0f positions/s, %.0f positions/s per "
            "thread\n",
            (unsigned long long)s.games, (unsigned long long)s.positions,
            (unsigned long long)s.results[0], (unsigned long long)s.results[1],
            (unsigned long long)s.results[2], s.games ? double(s.plies) / double(s.games) : 0.0,
            s.seconds, perSecond, perSecond / threads);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--text") == 0) return convertToText(argc, argv);
    DatagenConfig config;
    std::string network;
    if (!parseOptions(argc, argv, config, network)) {
        fputs(USAGE, stderr);
        return 2;
    }
    initEngine();
    config.stopRequest = &stopRequested;
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
    // The searches print their info lines; nobody reads them here.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    if (!network.empty()) {
        handleSetOption(("setoption name EvalFile value " + network).c_str());
        if (!networkName) {
            fprintf(stderr, "datagen: cannot load the network %s\n", network.c_str());
            return 1;
        }
    }
    DatagenSummary summary;
    std::string error;
    if (!runDatagen(config, summary, error)) {
        fprintf(stderr, "datagen: %s\n", error.c_str());
        return 1;
    }
    printSummary(summary, config.threads);
    return 0;
}
