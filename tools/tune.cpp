// Fits the open evaluation weights to self-play records and writes them in the engine's
// source forms.
//
//   tune --data FILE [--data FILE ...] [--max-positions N] [--holdout N] [--epochs N]
//        [--batch N] [--lr X] [--network-lr X] [--lambda X] [--decay X] [--init-scale X]
//        [--threads N] [--seed N]
//        [--networks DIR] [--tables FILE]
//
// The last --holdout positions (default 5% of them) are held out for the loss before and
// after. Written: DIR/pawn_king.txt and DIR/rook_pawn.txt, and the square-bonus block of
// FILE (eval/tables.cpp), replaced between its clang-format markers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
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

bool parseOptions(int argc, char** argv, Options& o) {
    o.train.threads = int(std::thread::hardware_concurrency());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--data")
            o.data.push_back(value);
        else if (name == "--max-positions")
            o.maxPositions = strtoull(value, nullptr, 10);
        else if (name == "--holdout")
            o.holdout = strtoull(value, nullptr, 10);
        else if (name == "--epochs")
            o.train.epochs = atoi(value);
        else if (name == "--batch")
            o.train.batchSize = std::max(1, atoi(value));
        else if (name == "--lr")
            o.train.learningRate = atof(value);
        else if (name == "--lambda")
            o.train.lambda = atof(value);
        else if (name == "--decay")
            o.train.decay = atof(value);
        else if (name == "--network-lr")
            o.train.networkRate = atof(value);
        else if (name == "--init-scale")
            o.initScale = float(atof(value));
        else if (name == "--threads")
            o.train.threads = std::max(1, atoi(value));
        else if (name == "--seed")
            o.train.seed = strtoull(value, nullptr, 10);
        else if (name == "--networks")
            o.networks = value;
        else if (name == "--tables")
            o.tables = value;
        else
            return false;
    }
    return argc % 2 == 1 && !o.data.empty();
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// Replaces the lines between "// clang-format off" and "// clang-format on" of the file.
bool replaceSquareBlock(const std::string& path, const std::string& block) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    const std::string off = "// clang-format off\n", on = "// clang-format on\n";
    size_t begin = text.find(off), end = text.find(on);
    if (!in || begin == std::string::npos || end == std::string::npos || end < begin) return false;
    begin += off.size();
    return writeText(path, text.replace(begin, end - begin, block));
}

bool loadRecords(const Options& o, std::vector<PositionRecord>& records) {
    for (const std::string& path : o.data)
        if (!readRecordFile(path.c_str(), records)) {
            fprintf(stderr, "tune: cannot read %s\n", path.c_str());
            return false;
        }
    if (o.maxPositions && records.size() > o.maxPositions) records.resize(o.maxPositions);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        fputs(USAGE, stderr);
        return 2;
    }
    initEngine();
    const double start = nowMs();
    std::vector<PositionRecord> records;
    if (!loadRecords(o, records)) return 1;
    size_t holdout = o.holdout ? std::min(o.holdout, records.size() / 2) : records.size() / 20;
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
    fprintf(stderr, "K %.1f  held-out loss before %.6f\n", k, lossBefore);

    TunedWeights w = current;
    // Networks that are not colour-tied start afresh.
    if (!coloursTied(w)) randomNetworkWeights(w, o.train.seed, o.initScale);
    train(set, heldSet, w, k, o.train);
    const double lossAfter = exactLoss(heldSet, w, k, o.train.lambda, o.train.threads);
    fprintf(stderr, "held-out loss before %.6f after %.6f (%.1f s)\n", lossBefore, lossAfter,
            (nowMs() - start) / 1000);

    bool ok = true;
    if (!o.networks.empty()) {
        ok &= writeText(o.networks + "/pawn_king.txt", pawnKingText(w.pawnKing));
        ok &= writeText(o.networks + "/rook_pawn.txt", rookPawnText(w.rookPawn));
    }
    if (!o.tables.empty()) ok &= replaceSquareBlock(o.tables, squareBonusSource(w));
    if (!ok) fprintf(stderr, "tune: cannot write the weights\n");
    return ok ? 0 : 1;
}
