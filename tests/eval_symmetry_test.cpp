// SPDX-License-Identifier: GPL-3.0-or-later
// Colour symmetry of the hand-written evaluation with the compiled-in weights: a position and
// its colour-flipped twin evaluate to negated values, term group by term group, on positions
// of self-play and of random play from the perft positions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "eval/terms.h"
#include "support/eval_setup.h"
#include "support/random_play.h"
#include "support/search_setup.h"
#include "tools/lib/quiet_output.h"
#include "tools/lib/records.h"
#include "tools/lib/selfplay.h"

namespace {

// The networks' outputs are truncated toward zero, so a float sum that lands on either side
// of an integer may move a network row by 1 and the evaluation by 2.
constexpr int NETWORK_SLACK = 1;
constexpr int EVAL_SLACK = 2;

// Positions of a few short self-play games.
std::vector<std::string> selfPlayFens() {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    const std::string path =
        testing::TempDir() + "symmetry_" + std::to_string(getpid()) + "_games.bin";
    std::filesystem::remove(path);
    DatagenConfig config;
    config.games = 24;
    config.nodes = 400;
    config.seed = 77;
    config.outputPath = path;
    config.progress = false;
    DatagenSummary summary;
    std::string error;
    // Output is restored before the first expectation, so a failure message is not swallowed with
    // the games' own output.
    const int saved = silenceOutput();
    const bool played = runDatagen(config, summary, error);
    restoreOutput(saved);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form; after a failure the test goes on with whatever records were read.
    EXPECT_TRUE(played) << error;
    std::vector<PositionRecord> records;
    EXPECT_TRUE(readRecordFile(path.c_str(), records)) << path;
    std::filesystem::remove(path);
    std::vector<std::string> fens;
    for (const PositionRecord& r : records) {
        char fen[128];
        recordToFen(r, fen);
        fens.emplace_back(fen);
    }
    return fens;
}

const std::vector<std::string>& symmetryPositions() {
    static const std::vector<std::string> fens = [] {
        std::vector<std::string> all = testsupport::randomFens(30, 120, 0x5eed);
        for (const std::string& fen : selfPlayFens()) all.push_back(fen);
        return all;
    }();
    return fens;
}

// These terms hold one value from white's view in the WHITE slot, so the twin's value is its
// negation. The other terms hold a value per colour, which the twin swaps.
bool isWhiteRelative(int term) {
    return term == TERM_MATERIAL || term == TERM_PAWN_KING_NETWORK || term == TERM_ROOK_NETWORK ||
           term == TERM_COMPLEXITY;
}

// Distance of a and b from being exact opposites, in the middlegame half for 0 and the endgame
// half otherwise: S(83, 17) against S(-83, -16) gives 0 and 1.
int halfGap(PackedScore a, PackedScore b, int half) {
    return half == 0 ? std::abs(mgOf(a) + mgOf(b)) : std::abs(egOf(a) + egOf(b));
}

struct TwinGaps {
    int eval;
    int terms[TERM_COUNT];
};

TwinGaps twinGaps(const std::string& fen) {
    Thread& thread = testsupport::evalThread();
    EvalBreakdown a, b;
    Board board = testsupport::boardFrom(fen);
    Board twin = testsupport::boardFrom(testsupport::flippedFen(fen));
    TwinGaps gaps{};
    gaps.eval = std::abs(evaluateHandWritten(thread.evalCaches, board, false, &a) +
                         evaluateHandWritten(thread.evalCaches, twin, false, &b));
    for (int t = 0; t < TERM_COUNT; t++)
        for (int half = 0; half < 2; half++) {
            // A per-colour term should reappear unchanged under the other colour. Negating the
            // twin's value turns the sum in halfGap into a difference, so 30 against 30 gives 0.
            // Both pairings are added, so a mismatch on either side shows.
            int gap = isWhiteRelative(t) ? halfGap(a.terms[t][WHITE], b.terms[t][WHITE], half)
                                         : halfGap(a.terms[t][WHITE], -b.terms[t][BLACK], half) +
                                               halfGap(a.terms[t][BLACK], -b.terms[t][WHITE], half);
            gaps.terms[t] = std::max(gaps.terms[t], gap);
        }
    return gaps;
}

// Terms outside the networks and TERM_COMPLEXITY must match to the unit in both halves.
int termSlack(int term) {
    if (term == TERM_PAWN_KING_NETWORK || term == TERM_ROOK_NETWORK) return NETWORK_SLACK;
    return term == TERM_COMPLEXITY ? EVAL_SLACK : 0;
}

TEST(EvalSymmetry, ColourFlippedTwinNegatesWithTheCompiledWeights) {
    const std::vector<std::string>& fens = symmetryPositions();
    // Keeps the test from passing on a nearly empty sample, for instance after failed self-play.
    ASSERT_GT(fens.size(), 4000u);
    int within = 0, rookPositions = 0;
    TwinGaps worst{};
    std::string worstFen[TERM_COUNT + 1];
    for (const std::string& fen : fens) {
        const TwinGaps gaps = twinGaps(fen);
        within += gaps.eval <= EVAL_SLACK;
        // The slot after the last term belongs to the whole evaluation. Only a strictly larger gap
        // replaces the FEN, so the first position with the worst gap is reported.
        if (gaps.eval > worst.eval) worst.eval = gaps.eval, worstFen[TERM_COUNT] = fen;
        for (int t = 0; t < TERM_COUNT; t++)
            if (gaps.terms[t] > worst.terms[t]) worst.terms[t] = gaps.terms[t], worstFen[t] = fen;
        rookPositions += hasRookNetworkMaterial(testsupport::boardFrom(fen));
    }
    EXPECT_EQ(within, int(fens.size()))
        << "worst gap " << worst.eval << ": " << worstFen[TERM_COUNT];
    for (int t = 0; t < TERM_COUNT; t++)
        EXPECT_LE(worst.terms[t], termSlack(t)) << "term " << t << ": " << worstFen[t];
    // With hardly any such positions, the bound on TERM_ROOK_NETWORK would prove little.
    EXPECT_GT(rookPositions, 20);
}

}  // namespace
