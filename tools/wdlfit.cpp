// SPDX-License-Identifier: GPL-3.0-or-later
// Fits the win/draw/loss model of the info lines to the results of self-play positions.
//
//   wdlfit FILE... [--threads N]
//
// Each FILE is a game file or a record file. The model, for the side to move with score s
// (centipawns) and material m (pawn 1, knight and bishop 3, rook 5, queen 9, both sides):
//   win = 1 / (1 + exp(-(s - a) / b)), loss = 1 / (1 + exp((s + a) / b)), draw the rest,
//   a = a0 + a1 * m / 78, b = b0 + b1 * m / 78.
// The fit maximises the likelihood of the results; it prints the four constants, and the
// mean log loss of the fit and of the fit with a and b fixed (a1 = b1 = 0).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "tools/lib/arguments.h"
#include "tools/lib/gamefile.h"

namespace {

const char* const USAGE = "usage: wdlfit FILE... [--threads N]\n";
constexpr int SCORE_BOUND = 2000;
constexpr int MATERIAL_BOUND = 78;
constexpr int FIT_STEPS = 4000;

// Results of the positions of one score and material.
struct Bin {
    double score;
    double material;   // as a fraction of the start position's
    double counts[3];  // loss, draw, win
};

using Counts = std::vector<double>;  // [score][material][result], flattened

size_t countIndex(int score, int material, int result) {
    return (size_t(score + SCORE_BOUND) * (MATERIAL_BOUND + 1) + size_t(material)) * 3 +
           size_t(result);
}

int recordMaterial(const PositionRecord& r) {
    constexpr int VALUES[6] = {1, 3, 3, 5, 9, 0};
    int material = 0, pieces = std::popcount(r.occupied);
    for (int i = 0; i < pieces; i++)
        material += VALUES[((r.pieces[i / 2] >> (i % 2 * 4)) & 15) / 2];
    return std::min(material, MATERIAL_BOUND);
}

void countRecords(const std::vector<PositionRecord>& records, Counts& counts) {
    for (const PositionRecord& r : records) {
        int score = std::clamp(int(r.score), -SCORE_BOUND, SCORE_BOUND);
        counts[countIndex(score, recordMaterial(r), r.result)] += 1;
    }
}

std::vector<Bin> collectBins(const Counts& counts) {
    std::vector<Bin> bins;
    for (int s = -SCORE_BOUND; s <= SCORE_BOUND; s++) {
        for (int m = 0; m <= MATERIAL_BOUND; m++) {
            const double* c = &counts[countIndex(s, m, 0)];
            if (c[0] + c[1] + c[2] > 0)
                bins.push_back({double(s), double(m) / MATERIAL_BOUND, {c[0], c[1], c[2]}});
        }
    }
    return bins;
}

double sigmoid(double z) { return 1 / (1 + std::exp(-z)); }

// Mean negative log-likelihood of the bins under parameters p (a0, a1, b0, b1); with gradient.
double logLoss(const std::vector<Bin>& bins, const double* p, double* gradient) {
    double total = 0, weight = 0;
    std::fill(gradient, gradient + 4, 0.0);
    for (const Bin& bin : bins) {
        const double a = p[0] + p[1] * bin.material, b = p[2] + p[3] * bin.material;
        const double zw = (bin.score - a) / b, zl = (-bin.score - a) / b;
        const double win = sigmoid(zw), loss = sigmoid(zl);
        const double draw = std::max(1 - win - loss, 1e-12);
        const double nl = bin.counts[0], nd = bin.counts[1], nw = bin.counts[2];
        total -= nw * std::log(win) + nd * std::log(draw) + nl * std::log(loss);
        weight += nl + nd + nw;
        // Derivatives of the win and loss probabilities by a and by b.
        const double dw = win * (1 - win), dl = loss * (1 - loss);
        const double winA = -dw / b, lossA = -dl / b, winB = -dw * zw / b, lossB = -dl * zl / b;
        const double byA = nw / win * winA + nl / loss * lossA - nd / draw * (winA + lossA);
        const double byB = nw / win * winB + nl / loss * lossB - nd / draw * (winB + lossB);
        gradient[0] -= byA;
        gradient[1] -= byA * bin.material;
        gradient[2] -= byB;
        gradient[3] -= byB * bin.material;
    }
    for (int i = 0; i < 4; i++) gradient[i] /= weight;
    return total / weight;
}

// Adam steps from a start that every score model of this kind reaches; free[i] false keeps
// p[i] at 0. Returns the mean log loss.
double fit(const std::vector<Bin>& bins, const bool* free, double* p) {
    const double start[4] = {150, 0, 100, 0};
    std::copy(start, start + 4, p);
    double first[4] = {}, second[4] = {}, gradient[4];
    constexpr double RATE = 0.5, DECAY1 = 0.9, DECAY2 = 0.999;
    for (int step = 1; step <= FIT_STEPS; step++) {
        logLoss(bins, p, gradient);
        for (int i = 0; i < 4; i++) {
            if (!free[i]) continue;
            first[i] = DECAY1 * first[i] + (1 - DECAY1) * gradient[i];
            second[i] = DECAY2 * second[i] + (1 - DECAY2) * gradient[i] * gradient[i];
            const double m = first[i] / (1 - std::pow(DECAY1, step));
            const double v = second[i] / (1 - std::pow(DECAY2, step));
            p[i] -= RATE * m / (std::sqrt(v) + 1e-12);
        }
        if (step % 1000 == 0)
            fprintf(stderr, "step %d a0 %.2f a1 %.2f b0 %.2f b1 %.2f\n", step, p[0], p[1], p[2],
                    p[3]);
    }
    return logLoss(bins, p, gradient);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--threads") != 0) {
            files.push_back(argv[i]);
            continue;
        }
        if (++i == argc) {
            fputs(USAGE, stderr);
            return 2;
        }
        if (!readPlacedWhole("wdlfit", argc, argv, i, {"--threads", 1, 1024, threads}, threads))
            return 2;
    }
    if (files.empty()) {
        fputs(USAGE, stderr);
        return 2;
    }
    initEngine();
    Counts counts(countIndex(SCORE_BOUND, MATERIAL_BOUND, 2) + 1, 0.0);
    size_t positions = 0;
    for (const char* file : files) {
        std::vector<PositionRecord> records;
        std::string error;
        if (!readTrainingFile(file, int(threads), records, error)) {
            fprintf(stderr, "wdlfit: %s\n", error.c_str());
            return 1;
        }
        countRecords(records, counts);
        positions += records.size();
        fprintf(stderr, "%s: %zu positions\n", file, records.size());
    }
    const std::vector<Bin> bins = collectBins(counts);
    const bool scoreOnly[4] = {true, false, true, false}, full[4] = {true, true, true, true};
    double p[4];
    const double scoreOnlyLoss = fit(bins, scoreOnly, p);
    printf("score only: a %.2f b %.2f log loss %.5f\n", p[0], p[2], scoreOnlyLoss);
    const double fullLoss = fit(bins, full, p);
    printf("with material: a0 %.2f a1 %.2f b0 %.2f b1 %.2f log loss %.5f\n", p[0], p[1], p[2], p[3],
           fullLoss);
    printf("positions %zu\n", positions);
    return 0;
}
