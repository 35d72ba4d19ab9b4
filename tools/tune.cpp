// SPDX-License-Identifier: GPL-3.0-or-later
// Fits the open evaluation weights to self-play records and writes them in the engine's
// source forms.
//
//   tune --data FILE [--data FILE ...] [--max-positions N] [--holdout N] [--epochs N]
//        [--batch N] [--lr X] [--network-lr X] [--lambda X] [--decay X] [--init-scale X]
//        [--threads N] [--seed N]
//        [--networks DIR] [--tables FILE]
//
// Every record of every file is checked before training. The last --holdout positions
// (default 5% of them, at most half) are held out for the loss before and after. Written,
// each through a temporary file renamed into place: DIR/pawn_king.txt and DIR/rook_pawn.txt,
// and the square-bonus block of FILE (board/psqt.cpp), replaced between its clang-format
// markers.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "tools/lib/arguments.h"
#include "tools/lib/files.h"
#include "tools/lib/gamefile.h"
#include "tools/lib/tuner.h"

namespace {

struct Options {
    std::vector<std::string> data;
    size_t maxPositions = 0;
    size_t holdout = 0;
    std::string networks;
    std::string tables;
    float initScale = 0.05f;
    TrainConfig train;
};

const char* const USAGE =
    "usage: tune --data FILE [--data FILE ...] [--max-positions N] [--holdout N]\n"
    "            [--epochs N] [--batch N] [--lr X] [--network-lr X] [--lambda X]\n"
    "            [--decay X] [--init-scale X] [--threads N] [--seed N] [--networks DIR]\n"
    "            [--tables FILE]\n";

struct WholeOption {
    const char* name;
    uint64_t least;
    uint64_t most;
};

struct RealOption {
    const char* name;
    double least;
    double most;
};

constexpr WholeOption WHOLE_OPTIONS[] = {
    {"--max-positions", 1, UINT64_MAX},
    {"--holdout", 1, UINT64_MAX},
    {"--epochs", 1, 1000000},
    {"--batch", 1, 1 << 30},
    {"--threads", 1, 1024},
    {"--seed", 0, UINT64_MAX},
};

constexpr RealOption REAL_OPTIONS[] = {
    {"--lr", 0, HUGE_VAL},    {"--network-lr", 0, HUGE_VAL}, {"--lambda", 0, 1},
    {"--decay", 0, HUGE_VAL}, {"--init-scale", 0, HUGE_VAL},
};

void setWhole(Options& o, const std::string& name, uint64_t n) {
    if (name == "--max-positions") o.maxPositions = n;
    if (name == "--holdout") o.holdout = n;
    if (name == "--epochs") o.train.epochs = int(n);
    if (name == "--batch") o.train.batchSize = int(n);
    if (name == "--threads") o.train.threads = int(n);
    if (name == "--seed") o.train.seed = n;
}

void setReal(Options& o, const std::string& name, double x) {
    if (name == "--lr") o.train.learningRate = x;
    if (name == "--network-lr") o.train.networkRate = x;
    if (name == "--lambda") o.train.lambda = x;
    if (name == "--decay") o.train.decay = x;
    if (name == "--init-scale") o.initScale = float(x);
}

// Sets one option from its value; false with a message for an unknown option or a refused
// value.
bool setOption(Options& o, const std::string& name, const char* value, std::string& error) {
    for (const WholeOption& w : WHOLE_OPTIONS) {
        if (name != w.name) continue;
        uint64_t n;
        if (!parseWholeNumber(value, w.least, w.most, n)) {
            error = wholeNumberError(name, value, w.least, w.most);
            return false;
        }
        setWhole(o, name, n);
        return true;
    }
    for (const RealOption& r : REAL_OPTIONS) {
        if (name != r.name) continue;
        double x;
        if (!parseRealNumber(value, r.least, r.most, x)) {
            error = realNumberError(name, value, r.least, r.most);
            return false;
        }
        setReal(o, name, x);
        return true;
    }
    if (name == "--data")
        o.data.push_back(value);
    else if (name == "--networks")
        o.networks = value;
    else if (name == "--tables")
        o.tables = value;
    else
        error = "unknown option " + name;
    return error.empty();
}

const char* const MISSING_DATA = "--data FILE is required";

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    o.train.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            error = std::string(argv[i]) + " needs a value";
            return false;
        }
        if (!setOption(o, argv[i], argv[i + 1], error)) return false;
    }
    if (o.data.empty()) error = MISSING_DATA;
    return error.empty();
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

// Writes the text to a temporary file renamed over the path, so that a failed write leaves
// the old file whole; false with a message.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".tmp";
    errno = 0;
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out) {
        error = systemError("cannot write", temporary);
        return false;
    }
    bool written = fwrite(text.data(), 1, text.size(), out) == text.size() && fflush(out) == 0;
    const int writeError = errno;
    written = fclose(out) == 0 && written;
    if (!written) {
        errno = writeError ? writeError : errno;
        error = systemError("cannot write", temporary);
        remove(temporary.c_str());
        return false;
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, path, renameError);
    if (renameError)
        error = "cannot rename " + temporary + " to " + path + ": " + renameError.message();
    return !renameError;
}

const std::string BLOCK_OFF = "// clang-format off\n", BLOCK_ON = "// clang-format on\n";

// The text of the file whose block between its clang-format markers the tuner replaces, and
// where the block begins and ends; false with a message.
bool readSquareFile(const std::string& path, std::string& text, size_t& begin, size_t& end,
                    std::string& error) {
    std::vector<char> bytes;
    std::string reason;
    if (!readDataFile(path, bytes, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    begin = text.find(BLOCK_OFF);
    end = text.find(BLOCK_ON);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        error = path + ": no \"// clang-format off\" line before a \"// clang-format on\" line";
        return false;
    }
    begin += BLOCK_OFF.size();
    return true;
}

// Replaces the lines between "// clang-format off" and "// clang-format on" of the file.
bool replaceSquareBlock(const std::string& path, const std::string& block, std::string& error) {
    std::string text;
    size_t begin, end;
    return readSquareFile(path, text, begin, end, error) &&
           writeText(path, text.replace(begin, end - begin, block), error);
}

// The places the weights go to, checked before any training.
bool checkDestinations(const Options& o, std::string& error) {
    std::error_code ignored;
    if (!o.networks.empty() && !std::filesystem::is_directory(o.networks, ignored)) {
        error = "--networks " + o.networks + " is not a directory";
        return false;
    }
    std::string text;
    size_t begin, end;
    return o.tables.empty() || readSquareFile(o.tables, text, begin, end, error);
}

bool loadRecords(const Options& o, std::vector<PositionRecord>& records, std::string& error) {
    for (const std::string& path : o.data)
        if (!readTrainingFile(path.c_str(), o.train.threads, records, error)) return false;
    if (o.maxPositions && records.size() > o.maxPositions) records.resize(o.maxPositions);
    return true;
}

// The held-out count: --holdout (at most half the positions) or 5% of them; false with a
// message when it leaves no training or no held-out position.
bool heldOutCount(const Options& o, size_t positions, size_t& holdout, std::string& error) {
    if (o.holdout >= positions) {
        error = "--holdout " + std::to_string(o.holdout) + " is not below the " +
                std::to_string(positions) + " positions";
        return false;
    }
    holdout = o.holdout ? std::min(o.holdout, positions / 2) : positions / 20;
    if (holdout == 0)
        error = std::to_string(positions) +
                " positions hold out none at 5%; give --holdout or more data";
    return holdout > 0;
}

int fail(const std::string& message) {
    fprintf(stderr, "tune: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, o, error)) {
        fprintf(stderr, "tune: %s\n%s", error.c_str(), error == MISSING_DATA ? USAGE : "");
        return 2;
    }
    if (!checkDestinations(o, error)) return fail(error);
    initEngine();
    const double start = nowMs();
    std::vector<PositionRecord> records;
    size_t holdout;
    if (!loadRecords(o, records, error) || !heldOutCount(o, records.size(), holdout, error))
        return fail(error);
    std::vector<PositionRecord> held(records.end() - long(holdout), records.end());
    records.resize(records.size() - holdout);
    TuneSet set, heldSet;
    buildTuneSet(records, o.train.threads, set);
    buildTuneSet(held, o.train.threads, heldSet);
    fprintf(stderr, "positions: %zu for training, %zu held out (%.1f s)\n", set.positions.size(),
            heldSet.positions.size(), (nowMs() - start) / 1000);

    TunedWeights current;
    currentWeights(current);
    const double k = fitScale(set, current, o.train.threads);
    const double lossBefore = exactLoss(heldSet, current, k, o.train.lambda, o.train.threads);
    fprintf(stderr, "K %.1f  held-out loss before %.6f (%zu positions)\n", k, lossBefore,
            heldSet.positions.size());

    TunedWeights w = current;
    // Networks that are not colour-tied start afresh.
    if (!coloursTied(w)) randomNetworkWeights(w, o.train.seed, o.initScale);
    train(set, heldSet, w, k, o.train);
    const double lossAfter = exactLoss(heldSet, w, k, o.train.lambda, o.train.threads);
    fprintf(stderr, "held-out loss before %.6f after %.6f (%zu positions, %.1f s)\n", lossBefore,
            lossAfter, heldSet.positions.size(), (nowMs() - start) / 1000);

    if (!o.networks.empty() &&
        (!writeText(o.networks + "/pawn_king.txt", pawnKingText(w.pawnKing), error) ||
         !writeText(o.networks + "/rook_pawn.txt", rookPawnText(w.rookPawn), error)))
        return fail(error);
    if (!o.tables.empty() && !replaceSquareBlock(o.tables, squareBonusSource(w), error))
        return fail(error);
    return 0;
}
