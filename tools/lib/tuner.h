// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting the open weights of the hand-written evaluation to self-play records: the square
// bonuses left open (knight ranks 1 to 7, bishop, rook, queen, king ranks 2 to 7, each
// left-right symmetric) and the open weights of the two text-weight networks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eval/networks/textnet.h"
#include "tools/lib/records.h"

// Square bonuses of knight to king by half-board square (rank * 4 + file, files a to d
// standing for their mirror files too), middlegame then endgame.
constexpr int TUNED_TYPES = 5;
constexpr int HALF_SQUARES = 32;

struct TunedWeights {
    PawnKingNet pawnKing;
    RookPawnNet rookPawn;
    float squares[TUNED_TYPES][HALF_SQUARES][2];
};

constexpr int WEIGHT_COUNT = int(sizeof(TunedWeights) / sizeof(float));
static_assert(sizeof(TunedWeights) % sizeof(float) == 0, "weights are floats only");

inline float* weightArray(TunedWeights& w) { return reinterpret_cast<float*>(&w); }
inline const float* weightArray(const TunedWeights& w) {
    return reinterpret_cast<const float*>(&w);
}

// 1 for each weight that training may move (directly or through its colour tie), 0 for the
// values given with the engine and those the colour tie fixes.
void openWeightMask(std::vector<float>& mask);
// Sets the given network numbers into the weights, leaving the open ones alone.
void setGivenWeights(TunedWeights& w);
// The engine's weights in use: its networks and its square bonuses.
void currentWeights(TunedWeights& w);
// Ties the networks' weights so that each network's output changes sign with the colours:
// the hidden neurons of each network are pairs, whose second neuron reads the first's
// colour-flipped inputs and adds its negated output, plus a constant that cancels the given
// output bias and one neuron that is off. Sets the second neurons and the two others.
void tieColours(TunedWeights& w);
// Whether the networks are so tied and hold the given numbers.
bool coloursTied(const TunedWeights& w);
// Puts the weights into the engine (square table and networks; square bonuses rounded).
// Boards set up afterwards carry the new material and square sums.
void installWeights(const TunedWeights& w);

// The weight texts in the format the engine parses, and the square-bonus table in the
// source form of board/psqt.cpp (the lines between its clang-format markers).
std::string pawnKingText(const PawnKingNet& net);
std::string rookPawnText(const RookPawnNet& net);
std::string squareBonusSource(const TunedWeights& w);

// One position reduced to what the open weights change: the rest of the evaluation as
// computed by the engine with the open weights at zero, and the inputs of the open terms.
struct TunePosition {
    int32_t baseMg;
    int32_t baseEg;
    int16_t complexity;  // the complexity term before it is limited by the endgame half
    int16_t phase;
    uint8_t scale[2];  // white ahead, black ahead
    uint8_t sideToMove;
    uint8_t result;  // white's: 0 loss, 1 draw, 2 win
    int16_t score;   // white's
    uint8_t squareCount;
    uint8_t pawnKingCount;  // kings (lower square first), then pawns
    uint8_t rookCount;      // 0 without the rook network, else kings, pawns, rooks
    uint32_t first;         // index of the first feature
};

struct TuneSet {
    std::vector<TunePosition> positions;
    // Per position: square entries (index into the flat weights of the middlegame value,
    // bit 15 set for black), pawn-king inputs, rook-network inputs.
    std::vector<uint16_t> features;
};

// Reduces the records on the given number of threads, with the engine's weights in use.
void buildTuneSet(const std::vector<PositionRecord>& records, int threads, TuneSet& set);

// The engine's hand-written evaluation of the position for white, without tempo, with the
// given weights (square bonuses rounded, as installWeights puts them in).
int exactEvaluation(const TuneSet& set, size_t index, const TunedWeights& w);

struct TrainConfig {
    int epochs = 10;
    int batchSize = 16384;
    double learningRate = 1.0;  // scaled per kind of weight
    double lambda = 0.5;        // weight of the game result in the target
    double decay = 0.0;         // L2 pull of the network weights towards zero
    double networkRate = 1.0;   // extra scale of the network step sizes (0 freezes them)
    int threads = 1;
    uint64_t seed = 1;
};

// Sigmoid scale of the evaluation that best predicts the results with the weights.
double fitScale(const TuneSet& set, const TunedWeights& w, int threads);
// Mean squared error of sigmoid(eval / K) against the blended target, exact evaluation.
double exactLoss(const TuneSet& set, const TunedWeights& w, double k, double lambda, int threads);
// Adam over mini-batches; prints one line per epoch to standard error (losses, the held-out
// size, positions per second, time left). Ends with the weights of the epoch (or the start)
// with the lowest held-out loss.
void train(const TuneSet& set, const TuneSet& holdout, TunedWeights& w, double k,
           const TrainConfig& config);
// Random open network weights (hidden weights within 0.5 * scale, pawn-king output weights
// within 10 * scale, hidden biases leaning positive), the given numbers set, colours tied.
// With scale 0 the networks add nothing.
void randomNetworkWeights(TunedWeights& w, uint64_t seed, float scale);
