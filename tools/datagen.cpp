// SPDX-License-Identifier: GPL-3.0-or-later
// Self-play training data, and the conversion of its records to text lines.
//
//   datagen [--threads N] [--games N] [--positions N] [--nodes N | --depth N] [--seed N]
//           [--openings FILE] [--chess960] [--chess960-percent N] [--random-plies N]
//           [--hash MB] [--syzygy PATH] [--eval NETWORK] --out FILE
//   datagen --text RECORDS [TEXT]
//
// Records are appended to the output file (see tools/lib/records.h for the layout), or whole
// games when its name ends in ".games" (tools/lib/gamefile.h), whole games only; a stopped run
// is continued by starting it again with another seed. --chess960 reads the openings file's
// lines as Chess960 positions, or without a file starts every game from a random Chess960
// start position; --chess960-percent N starts that share of the games from one instead of
// their opening. Each thread has a table of --hash MB, cleared for every game, so that with a
// fixed seed a game is the same on any number of threads. SIGINT or SIGTERM ends the run within
// a moment: the games under way are dropped, the summary printed. --text checks every record
// of either kind of file, then writes one line "<FEN>;score=<s>;result=<r>" per record to TEXT
// or standard output.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
#include "search/search.h"
#include "tools/lib/arguments.h"
#include "tools/lib/gamefile.h"
#include "tools/lib/records.h"
#include "tools/lib/selfplay.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

const char* const USAGE =
    "usage: datagen [--threads N] [--games N] [--positions N] [--nodes N | --depth N]\n"
    "               [--seed N] [--openings FILE] [--chess960] [--chess960-percent N]\n"
    "               [--random-plies N] [--hash MB] [--syzygy PATH] [--eval NETWORK]\n"
    "               --out FILE\n"
    "       datagen --text RECORDS [TEXT]\n";

const char* const MISSING_OUT = "--out FILE is required";

int fail(const std::string& message) {
    fprintf(stderr, "datagen: %s\n", message.c_str());
    return 1;
}

int convertToText(int argc, char** argv) {
    if (argc < 3 || argc > 4) return fail("--text takes a RECORDS file and at most one TEXT file");
    initEngine();
    std::vector<PositionRecord> records;
    std::string error;
    if (!readTrainingFile(argv[2], int(std::thread::hardware_concurrency()), records, error))
        return fail(error);
    const char* name = argc > 3 ? argv[3] : "standard output";
    errno = 0;
    FILE* out = argc > 3 ? fopen(name, "w") : stdout;
    if (!out) return fail(std::string("cannot write ") + name + ": " + strerror(errno));
    bool written = true;
    for (size_t i = 0; i < records.size() && written; i++)
        written = fprintf(out, "%s\n", recordToText(records[i]).c_str()) > 0;
    written = written && fflush(out) == 0;
    const int writeError = errno;
    const bool closed = fclose(out) == 0;
    if (!written || !closed)
        return fail(std::string("cannot write ") + name + ": " +
                    strerror(written ? errno : writeError));
    return 0;
}

// A counting option: its configuration field and the values it takes.
struct CountOption {
    const char* name;
    uint64_t least;
    uint64_t most;
};

constexpr CountOption COUNT_OPTIONS[] = {
    {"--threads", 1, 1024},     {"--games", 1, UINT64_MAX}, {"--positions", 1, UINT64_MAX},
    {"--nodes", 1, UINT64_MAX}, {"--depth", 1, 100},        {"--seed", 0, UINT64_MAX},
    {"--random-plies", 0, 100}, {"--hash", 1, 1 << 20},     {"--chess960-percent", 0, 100},
};

void setCount(DatagenConfig& c, const std::string& name, uint64_t number) {
    if (name == "--threads") c.threads = int(number);
    if (name == "--games") c.games = number;
    if (name == "--positions") c.positions = number;
    if (name == "--nodes") c.nodes = number, c.depth = 0;
    if (name == "--depth") c.depth = int(number), c.nodes = 0;
    if (name == "--seed") c.seed = number;
    if (name == "--random-plies") c.randomPlies = int(number);
    if (name == "--hash") c.hashMegabytes = int(number);
    if (name == "--chess960-percent") c.chess960Percent = int(number);
}

// Reads the options into the configuration; false with a message on an unknown option, a
// missing or refused value, or no --out.
bool parseOptions(int argc, char** argv, DatagenConfig& c, std::string& network,
                  std::string& error) {
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        if (name == "--chess960") {
            c.chess960 = true;
            continue;
        }
        const CountOption* count = nullptr;
        for (const CountOption& o : COUNT_OPTIONS)
            if (name == o.name) count = &o;
        const bool known = count || name == "--openings" || name == "--syzygy" || name == "--out" ||
                           name == "--eval";
        if (!known) {
            error = "unknown option " + name;
            return false;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        uint64_t number;
        if (count && !parseWholeNumber(value, count->least, count->most, number)) {
            error = wholeNumberError(name, value, count->least, count->most);
            return false;
        }
        if (count) setCount(c, name, number);
        if (name == "--openings") c.openingsPath = value;
        if (name == "--syzygy") c.syzygyPath = value;
        if (name == "--out") c.outputPath = value;
        if (name == "--eval") network = value;
    }
    if (c.outputPath.empty()) error = MISSING_OUT;
    return !c.outputPath.empty();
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
    if (s.dropped)
        fprintf(stderr, "stopped: %llu games under way dropped\n", (unsigned long long)s.dropped);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--text") == 0) return convertToText(argc, argv);
    DatagenConfig config;
    std::string network, error;
    if (!parseOptions(argc, argv, config, network, error)) {
        // Without the one option every run needs, the whole usage too.
        fprintf(stderr, "datagen: %s\n%s", error.c_str(), error == MISSING_OUT ? USAGE : "");
        return 2;
    }
    initEngine();
    config.stopRequest = &stopRequested;
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
    // The searches print their info lines; nobody reads them here.
    if (!freopen("/dev/null", "w", stdout)) return fail("cannot open /dev/null");
    if (!network.empty()) {
        handleSetOption(("setoption name EvalFile value " + network).c_str());
        if (!networkName) {
            fprintf(stderr, "datagen: cannot load the network %s\n", network.c_str());
            return 1;
        }
    }
    DatagenSummary summary;
    if (!runDatagen(config, summary, error)) return fail(error);
    printSummary(summary, config.threads);
    return 0;
}
