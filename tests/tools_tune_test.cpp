// SPDX-License-Identifier: GPL-3.0-or-later
// The tuner: its exact evaluation against the engine's for random open weights, the weight
// texts and the square-bonus source read back, and training that moves only open weights.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "eval/terms.h"
#include "support/eval_setup.h"
#include "support/random_play.h"
#include "support/search_setup.h"
#include "tools/lib/tuner.h"

namespace {

// Positions of random play plus endings that reach the rook network and the scale rules.
std::vector<PositionRecord> sampleRecords() {
    std::vector<std::string> fens = testsupport::randomFens(8, 90, 2024);
    for (const char* fen :
         {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "8/5pk1/8/3R4/8/2r5/4PK2/8 b - - 3 50",
          "8/8/4k3/8/2R5/8/3PK3/8 w - - 0 1", "3b4/4k3/8/8/8/2B5/4PK2/8 w - - 0 1",
          "r5k1/5ppp/8/8/8/8/5PPP/1R1R2K1 w - - 0 30"})
        fens.push_back(fen);
    std::vector<PositionRecord> records;
    for (size_t i = 0; i < fens.size(); i++) {
        Board board = testsupport::boardFrom(fens[i].c_str());
        // The labels come from the index and not from the position: scores rise from -200 and
        // results cycle through 0, 1 and 2, so record 4 gets score -196 and result 1.
        records.push_back(makeRecord(board, int(i % 400) - 200, int(i % 3)));
    }
    return records;
}

// Random integer square bonuses (within +-range) and random networks.
TunedWeights randomWeights(uint64_t seed, float range) {
    TunedWeights w;
    // Filling w from the current weights first means that whatever the two later steps do not
    // overwrite keeps its current value.
    currentWeights(w);
    randomNetworkWeights(w, seed, 1.0f);
    // Setting the low bit keeps the starting state from being zero: seed 4 starts at 5, while seed
    // 9 stays 9.
    uint64_t state = seed | 1;
    // With a range of 80 the remainder modulo 161 lies in 0 to 160, and subtracting 80 gives whole
    // numbers from -80 to 80, both ends included.
    for (auto& type : w.squares)
        for (auto& square : type)
            for (float& value : square)
                value =
                    float(int(testsupport::nextRandom(state) % uint64_t(2 * range + 1)) - range);
    return w;
}

// installWeights changes tables shared by the whole program, so the fixture copies the current
// weights before a test and puts them back afterwards. TearDown also runs when an ASSERT ends the
// test early, so no later test sees random weights.
class TunerWeights : public testing::Test {
protected:
    void SetUp() override { currentWeights(saved); }
    void TearDown() override { installWeights(saved); }
    TunedWeights saved;
};

TEST_F(TunerWeights, ExactEvaluationEqualsTheEngines) {
    const std::vector<PositionRecord> records = sampleRecords();
    TuneSet set;
    buildTuneSet(records, 3, set);
    // The loop below uses one index for both the set and the records, so a record dropped while
    // building the set would pair evaluations of different positions.
    ASSERT_EQ(set.positions.size(), records.size());
    Thread* thread = createThreads(1);
    int rookPositions = 0;
    for (uint64_t seed : {0u, 1u, 2u, 3u}) {
        TunedWeights w = saved;
        // Seed 0 keeps the saved weights, so the engine's own values are compared as well as three
        // random sets.
        if (seed) w = randomWeights(seed, 80);
        // exactEvaluation is handed w, but the engine reads the installed tables, so w has to be
        // installed before the two are compared.
        installWeights(w);
        for (size_t i = 0; i < records.size(); i++) {
            Board board;
            ASSERT_TRUE(recordToBoard(records[i], board));
            // Counting in the seed 0 round alone makes this a number of positions, not of
            // positions times seeds.
            rookPositions += seed == 0 && hasRookNetworkMaterial(board);
            EXPECT_EQ(exactEvaluation(set, i, w),
                      evaluateHandWritten(thread->evalCaches, board, false, nullptr))
                << "seed " << seed << " " << recordToText(records[i]);
        }
    }
    // Guards the sample itself: without positions that have rook network material, the equality
    // above could hold while that network went untested.
    EXPECT_GE(rookPositions, 3);
    freeThreads(thread);
}

// Tied networks add opposite values for a position and its colour-flipped twin, whatever
// their open weights: within the truncation of the network outputs.
TEST_F(TunerWeights, TiedNetworksNegateOnTheColourFlippedTwin) {
    Thread* thread = createThreads(1);
    for (uint64_t seed : {1u, 2u, 3u}) {
        TunedWeights w = randomWeights(seed, 80);
        EXPECT_TRUE(coloursTied(w));
        installWeights(w);
        for (const PositionRecord& r : sampleRecords()) {
            char fen[128];
            recordToFen(r, fen);
            Board board = testsupport::boardFrom(fen);
            Board twin = testsupport::boardFrom(testsupport::flippedFen(fen));
            // The two values should cancel. A value of 37 with a twin of -35 sums to 2 and passes;
            // a twin of -34 sums to 3 and fails.
            EXPECT_LE(std::abs(evaluateHandWritten(thread->evalCaches, board, false, nullptr) +
                               evaluateHandWritten(thread->evalCaches, twin, false, nullptr)),
                      2)
                << "seed " << seed << " " << fen;
        }
    }
    freeThreads(thread);
}

// The start of training from zero networks: the given numbers set, still adding nothing.
TEST_F(TunerWeights, NeutralStartAddsNothing) {
    TuneSet set;
    buildTuneSet(sampleRecords(), 2, set);
    TunedWeights zero = saved, start = saved;
    std::memset(&zero.pawnKing, 0, sizeof zero.pawnKing);
    std::memset(&zero.rookPawn, 0, sizeof zero.rookPawn);
    // A scale of 0 removes the random part and leaves the given numbers. The two bias checks below
    // show that start is not simply all zeros, which would make the final comparison trivial.
    randomNetworkWeights(start, 3, 0.0f);
    EXPECT_EQ(start.pawnKing.outputBiases[0], -115.28965759277344f);
    EXPECT_EQ(start.rookPawn.outputBias, -58.63698959350586f);
    for (size_t i = 0; i < set.positions.size(); i++)
        EXPECT_EQ(exactEvaluation(set, i, start), exactEvaluation(set, i, zero)) << i;
}

// This test works on texts and local copies and installs nothing, so it does without the fixture.
TEST(TunerTexts, WeightTextsParseBackToTheSameWeights) {
    TunedWeights w = randomWeights(9, 50);
    PawnKingNet pawnKing;
    RookPawnNet rookPawn;
    ASSERT_TRUE(parsePawnKingText(pawnKingText(w.pawnKing).c_str(), pawnKing));
    ASSERT_TRUE(parseRookPawnText(rookPawnText(w.rookPawn).c_str(), rookPawn));
    // Comparing bytes demands that each float survives the text exactly; unlike ==, it also tells
    // -0 from 0.
    EXPECT_EQ(memcmp(&pawnKing, &w.pawnKing, sizeof pawnKing), 0);
    EXPECT_EQ(memcmp(&rookPawn, &w.rookPawn, sizeof rookPawn), 0);
    const std::string text = pawnKingText(w.pawnKing);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("224 -0.46548759937286377 -1.2305964231491089 ", 0), 0u);
    EXPECT_NE(text.find(" -115.28965759277344\n32 "), std::string::npos);
    // The expected ending is 20 characters long: a space, 18 for the number and the newline.
    EXPECT_EQ(text.substr(text.size() - 20), " 11.168551445007324\n");
    const std::string rook = rookPawnText(w.rookPawn);
    EXPECT_NE(rook.find("\n8 -33.28007507324219 13.319887161254883 25.2657470703125 "
                        "31.78561019897461 25.03396987915039 -31.540775299072266 "
                        "-15.05001163482666 -26.06121063232422 -58.63698959350586\n"),
              std::string::npos);
}

TEST_F(TunerWeights, SquareSourceHoldsTheInstalledTable) {
    TunedWeights w = randomWeights(4, 90);
    const std::string source = squareBonusSource(w);
    installWeights(w);
    std::regex entry("S\\((-?\\d+), (-?\\d+)\\)");
    std::vector<PackedScore> values;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry);
         it != std::sregex_iterator(); ++it)
        values.push_back(S(std::stoi((*it)[1]), std::stoi((*it)[2])));
    // Six piece types times 64 squares. The entries are read in source order, so entry type * 64 +
    // s belongs to square s of that type: type 2, square 3 is entry 131.
    ASSERT_EQ(values.size(), 384u);
    for (int type = PAWN; type <= KING; type++)
        for (int s = 0; s < 64; s++) {
            // The installed table holds piece value plus bonus, while the source text holds the
            // bonus alone, so the value is taken off before comparing.
            EXPECT_EQ(values[size_t(type * 64 + s)],
                      PieceSquareTable[pieceCode(type, WHITE)][s] - PieceValue[type])
                << type << " " << s;
            // Given rows may differ between left and right, so they are exempt from the mirror
            // check. Elsewhere s ^ 7 reverses the file within a rank: square 10 pairs with 13.
            const int rank = rankOf(s);
            const bool given = type == PAWN || (type == KNIGHT && rank == 7) ||
                               (type == KING && (rank == 0 || rank == 7));
            if (!given) {
                EXPECT_EQ(values[size_t(type * 64 + s)], values[size_t(type * 64 + (s ^ 7))])
                    << "mirror " << type << " " << s;
            }
        }
}

// A few epochs on a small set lower its loss, keep the given weights and leave the
// square bonuses symmetric and the given rows alone.
TEST_F(TunerWeights, TrainingMovesOnlyOpenWeights) {
    TuneSet set;
    buildTuneSet(sampleRecords(), 2, set);
    TunedWeights w = saved;
    randomNetworkWeights(w, 5, 0.2f);
    const TunedWeights start = w;
    // The scale is fitted once, before training, and reused for both losses; refitting it
    // afterwards would mix its effect with that of the weights.
    const double k = fitScale(set, w, 2);
    EXPECT_GT(k, 20);
    const double before = exactLoss(set, w, k, 0.5, 2);
    TrainConfig config;
    config.epochs = 30;
    config.batchSize = 64;
    config.threads = 2;
    testing::internal::CaptureStderr();
    // The same set is passed twice, and the loss checked below is measured on it too, so the test
    // shows fitting and not generalisation.
    train(set, set, w, k, config);
    testing::internal::GetCapturedStderr();
    EXPECT_LT(exactLoss(set, w, k, 0.5, 2), before);
    std::vector<float> mask;
    openWeightMask(mask);
    int moved = 0;
    for (int i = 0; i < WEIGHT_COUNT; i++) {
        // A mask of 0 marks a weight that training must leave alone, so it is compared exactly,
        // with no tolerance.
        if (mask[size_t(i)] == 0) {
            EXPECT_EQ(weightArray(w)[i], weightArray(start)[i]) << i;
        }
        moved += weightArray(w)[i] != weightArray(start)[i];
    }
    EXPECT_GT(moved, 1000);
    EXPECT_TRUE(coloursTied(w));
    installWeights(w);
    // Knight square 56 and king square 0 lie in the given rows, so their bonuses are known
    // constants even after training.
    EXPECT_EQ(PieceSquareTable[pieceCode(KNIGHT, WHITE)][56] - PieceValue[KNIGHT], S(-167, -5));
    EXPECT_EQ(PieceSquareTable[pieceCode(KING, WHITE)][0] - PieceValue[KING], S(87, -77));
}

}  // namespace
