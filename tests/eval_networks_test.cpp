// SPDX-License-Identifier: GPL-3.0-or-later
// The text-weight networks: parsing, float arithmetic and the shared rook-network cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "eval/networks/textnet.h"
#include "support/eval_setup.h"
#include "support/random_play.h"

// Tests the two small networks by writing weights out as text, loading that text and comparing the
// results exactly with a plain reference computation. Float addition depends on order, so the
// reference adds the bias, the kings and the other pieces in the same sequence as the engine.
// Loading replaces global networks, and the fixture puts the default ones back after each test.
// The last test lets four threads overwrite each other's entries in the shared rook cache and
// compares their results with values computed beforehand on one thread.
extern const char PAWN_KING_WEIGHTS[];
extern const char ROOK_PAWN_WEIGHTS[];

using testsupport::boardFrom;
using testsupport::breakdownOf;

namespace {

// Appends " <value>" with enough digits to read back the same float.
void appendNumber(std::string& text, float value) {
    // The longest text, such as " -1.23456789e-38", has 16 characters, so 32 bytes leave room.
    char buffer[32];
    snprintf(buffer, sizeof buffer, " %.9g", double(value));
    text += buffer;
}

// Writes one line: input count, weights, bias. The stride lets the weights come from a column of a
// matrix as well as from a row.
std::string neuronText(int inputs, const float* weights, int stride, float bias) {
    std::string text = std::to_string(inputs);
    for (int i = 0; i < inputs; i++) appendNumber(text, weights[i * stride]);
    appendNumber(text, bias);
    return text + "\n";
}

// The hidden weights are stored by input first, so the weights of neuron j form a column: they
// start at [0][j] and lie PAWN_KING_HIDDEN apart. The output weights are rows with stride 1.
std::string textOf(const PawnKingNet& net) {
    std::string text;
    for (int j = 0; j < PAWN_KING_HIDDEN; j++)
        text += neuronText(PAWN_KING_INPUTS, &net.hiddenWeights[0][j], PAWN_KING_HIDDEN,
                           net.hiddenBiases[j]);
    for (int k = 0; k < 2; k++)
        text += neuronText(PAWN_KING_HIDDEN, net.outputWeights[k], 1, net.outputBiases[k]);
    return text;
}

// Here the hidden weights are stored by neuron first, so each row is read with stride 1.
std::string textOf(const RookPawnNet& net) {
    std::string text;
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        text += neuronText(ROOK_PAWN_INPUTS, net.hiddenWeights[k], 1, net.hiddenBiases[k]);
    return text + neuronText(ROOK_PAWN_HIDDEN, net.outputWeights, 1, net.outputBias);
}

// Weights of mixed magnitudes, so that the order of float additions shows in the results.
float randomWeight(uint64_t& state) {
    static const float scales[] = {0.001f, 0.03f, 0.7f, 9.0f, 300.0f};
    uint64_t r = testsupport::nextRandom(state);
    // The remainder gives a factor from -1 to 1 in steps of 0.0001, and the upper bits choose the
    // scale: a remainder of 15000 gives 0.5, which scale 300 turns into 150.
    return float(int(r % 20001) - 10000) / 10000.0f * scales[(r >> 32) % 5];
}

// Fills the network as one flat array of floats, so Net may hold nothing but floats. The static
// object keeps the weights off the stack while they are filled; the caller gets a copy, which a
// later call does not change.
template <typename Net>
Net randomNet(uint64_t seed) {
    static Net net;
    uint64_t state = seed;
    float* values = reinterpret_cast<float*>(&net);
    for (size_t i = 0; i < sizeof net / sizeof(float); i++) values[i] = randomWeight(state);
    return net;
}

// Reference arithmetic, written from the network description.
int pawnKingIndex(const Board& b, int s) {
    // The 224 inputs are White pawns 0 to 47, White king 48 to 111, Black pawns 112 to 159 and
    // Black king 160 to 223. A king on e1 (square 4) is input 52. The last return takes the Black
    // king for granted, so the square must hold a pawn or a king.
    int code = b.squares[s];
    if (code == pieceCode(PAWN, WHITE)) return s - 8;
    if (code == pieceCode(KING, WHITE)) return 48 + s;
    if (code == pieceCode(PAWN, BLACK)) return 104 + s;
    return 160 + s;
}

int rookPawnIndex(const Board& b, int s) {
    // Rows are White and Black, columns the piece types. Pawns take inputs 0 to 95, kings 96 to
    // 223 and rooks 224 to 351, White's half first in each. The zeros belong to types that are not
    // looked up here.
    const int offsets[2][6] = {{-8, 0, 0, 224, 0, 96}, {40, 0, 0, 288, 0, 160}};
    return s + offsets[colourOf(b.squares[s])][typeOf(b.squares[s])];
}

// The king on the lower square comes first whatever its colour, because the order of the additions
// affects the rounding.
void kingsInOrder(const Board& b, int& low, int& high) {
    low = kingSquare(b, WHITE);
    high = kingSquare(b, BLACK);
    if (high < low) std::swap(low, high);
}

PackedScore referencePawnKing(const PawnKingNet& net, const Board& b) {
    int low, high;
    kingsInOrder(b, low, high);
    float out[2] = {net.outputBiases[0], net.outputBiases[1]};
    for (int j = 0; j < PAWN_KING_HIDDEN; j++) {
        // Bias and lower king are added first, then the higher king, then the pawns of both
        // colours by rising square. Regrouping these sums can change the last bits and so the
        // truncated result.
        float h = net.hiddenBiases[j] + net.hiddenWeights[pawnKingIndex(b, low)][j];
        h = h + net.hiddenWeights[pawnKingIndex(b, high)][j];
        for (int s = 0; s < 64; s++)
            if (typeOf(b.squares[s]) == PAWN && b.squares[s] != EMPTY)
                h = h + net.hiddenWeights[pawnKingIndex(b, s)][j];
        // Skips negative sums, and would skip a NaN too. A sum of zero passes but adds nothing.
        if (!(h >= 0)) continue;
        for (int k = 0; k < 2; k++) out[k] = out[k] + h * net.outputWeights[k][j];
    }
    // Each output is truncated toward zero before packing: 2.7 gives 2 and -2.7 gives -2.
    return S(int(out[0]), int(out[1]));
}

float referenceRookPawn(const RookPawnNet& net, const Board& b) {
    int low, high;
    kingsInOrder(b, low, high);
    float out = net.outputBias;
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++) {
        float h = net.hiddenBiases[k] + net.hiddenWeights[k][rookPawnIndex(b, low)];
        h = h + net.hiddenWeights[k][rookPawnIndex(b, high)];
        // Pawns of both colours come before the rooks, each group by rising square.
        for (int type : {PAWN, ROOK})
            for (int s = 0; s < 64; s++)
                if (b.squares[s] != EMPTY && typeOf(b.squares[s]) == type)
                    h = h + net.hiddenWeights[k][rookPawnIndex(b, s)];
        if (h >= 0) out = out + h * net.outputWeights[k];
    }
    // Stays a float; the fraction is dropped only when the evaluation makes a term of it.
    return out;
}

// FENs of random legal placements of two kings, up to four pawns and one to three rooks.
std::vector<std::string> rookEndgames(int count, uint64_t seed) {
    // The loop runs until count placements are accepted, so refused ones cost extra draws but do
    // not shorten the list. The same position may occur twice.
    std::vector<std::string> fens;
    uint64_t state = seed;
    while (int(fens.size()) < count) {
        char squares[64];
        memset(squares, 0, sizeof squares);
        // Draws squares from lowest up to but not including highest until one is free. At most
        // nine pieces are placed, so a free square is always left.
        auto place = [&](char piece, int lowest, int highest) {
            for (;;) {
                int s = lowest + int(testsupport::nextRandom(state) % uint64_t(highest - lowest));
                if (!squares[s]) {
                    squares[s] = piece;
                    return;
                }
            }
        };
        place('K', 0, 64);
        place('k', 0, 64);
        int pawns = int(testsupport::nextRandom(state) % 5);
        // Colours alternate from White on, so three pawns are two White and one Black. Squares 8
        // to 55 keep pawns off the first and last ranks.
        for (int i = 0; i < pawns; i++) place("Pp"[i & 1], 8, 56);
        int rooks = 1 + int(testsupport::nextRandom(state) % 3);
        for (int i = 0; i < rooks; i++) place("Rr"[testsupport::nextRandom(state) & 1], 0, 64);
        std::string fen;
        for (int rank = 7; rank >= 0; rank--) {
            for (int file = 0; file < 8; file++) {
                char c = squares[rank * 8 + file];
                // Each empty square becomes its own '1', so an empty rank reads 11111111 instead
                // of 8.
                fen += c ? c : '1';
            }
            if (rank) fen += '/';
        }
        fen += " w - - 0 1";
        Board board;
        if (setupFromFen(board, fen.c_str(), 0)) fens.push_back(fen);
    }
    return fens;
}

class TextNetworks : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so a test that stops early does not leave its weights to
    // the next one.
    void TearDown() override { initTextNetworks(); }
};

// A text that fails to parse leaves zero weights, so a damaged built-in text could otherwise show
// up only as odd scores.
TEST_F(TextNetworks, CompiledTextsParse) {
    PawnKingNet* pawnKing = new PawnKingNet;
    RookPawnNet* rookPawn = new RookPawnNet;
    EXPECT_TRUE(parsePawnKingText(PAWN_KING_WEIGHTS, *pawnKing));
    EXPECT_TRUE(parseRookPawnText(ROOK_PAWN_WEIGHTS, *rookPawn));
    delete pawnKing;
    delete rookPawn;
}

TEST_F(TextNetworks, MalformedTextGivesZeroWeights) {
    const PawnKingNet net = randomNet<PawnKingNet>(11);
    const std::string good = textOf(net);
    // Changes the first occurrence only, and the searched text has to occur in the good one.
    auto replaced = [&](const std::string& from, const std::string& to) {
        size_t at = good.find(from);
        return good.substr(0, at) + to + good.substr(at + from.size());
    };
    // The first weight follows the first space, right after the input count of the first neuron.
    size_t firstWeight = good.find(' ') + 1;
    std::string firstToken = good.substr(firstWeight, good.find(' ', firstWeight) - firstWeight);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"only spaces", "   \n  "},
        {"last token missing", good.substr(0, good.rfind(' '))},
        {"half the text", good.substr(0, good.size() / 2)},
        {"wrong input count", replaced("224 ", "223 ")},
        {"letters", replaced(" " + firstToken + " ", " abc ")},
        {"trailing garbage in a number", replaced(" " + firstToken + " ", " 0.5x ")},
        {"not a number", replaced(" " + firstToken + " ", " nan ")},
        {"infinite", replaced(" " + firstToken + " ", " inf ")},
    };
    PawnKingNet* parsed = new PawnKingNet;
    // The parentheses set all weights to zero; without them the memory would be left unset.
    const PawnKingNet* zero = new PawnKingNet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from non-zero bytes, so that a parser which gives up without clearing the network
        // is noticed.
        memset(static_cast<void*>(parsed), 0x3f, sizeof *parsed);
        EXPECT_FALSE(parsePawnKingText(c.text.c_str(), *parsed));
        EXPECT_EQ(memcmp(parsed, zero, sizeof *parsed), 0);
    }
    ASSERT_TRUE(parsePawnKingText(good.c_str(), *parsed));
    EXPECT_EQ(memcmp(parsed, &net, sizeof net), 0);

    RookPawnNet* rook = new RookPawnNet;
    std::string rookText = textOf(randomNet<RookPawnNet>(12));
    EXPECT_TRUE(parseRookPawnText(rookText.c_str(), *rook));
    // The network still holds the weights parsed just before, so the zero bias below shows that
    // the failed parse cleared it.
    EXPECT_FALSE(parseRookPawnText(rookText.substr(0, rookText.rfind(' ')).c_str(), *rook));
    EXPECT_EQ(rook->outputBias, 0.0f);
    // One bad text is enough to make the whole load fail, even with a good second one.
    EXPECT_FALSE(loadTextNetworks("", rookText.c_str()));
    delete parsed;
    delete zero;
    delete rook;
}

TEST_F(TextNetworks, FloatOrderAndTruncation) {
    // Kings e1 and e8: (bias + e1 row) + e8 row keeps the 3; any other order loses it.
    PawnKingNet* pawnKing = new PawnKingNet();
    // Floats near 1e8 are 8 apart, so adding 3 to 1e8 or to -1e8 is rounded away. Only when the
    // two large numbers cancel first does the 3 survive.
    pawnKing->hiddenBiases[0] = 1e8f;
    pawnKing->hiddenWeights[48 + 4][0] = -1e8f;
    pawnKing->hiddenWeights[160 + 60][0] = 3.0f;
    pawnKing->outputWeights[0][0] = -0.9f;  // 3 x -0.9 = -2.7 truncates to -2
    pawnKing->outputWeights[1][0] = 0.9f;
    pawnKing->hiddenBiases[1] = -1.0f;  // inactive
    // The large weights would show at once if the inactive neuron's -1 were passed on.
    pawnKing->outputWeights[0][1] = pawnKing->outputWeights[1][1] = 1000.0f;

    RookPawnNet* rookPawn = new RookPawnNet();
    rookPawn->hiddenBiases[0] = 1e8f;
    rookPawn->hiddenWeights[0][96 + 4] = -1e8f;
    rookPawn->hiddenWeights[0][160 + 60] = 3.0f;
    rookPawn->hiddenWeights[0][224 + 0] = 0.5f;  // rook a1
    rookPawn->outputWeights[0] = -1.0f;
    rookPawn->outputBias = 0.25f;
    rookPawn->hiddenBiases[1] = -1.0f;
    rookPawn->outputWeights[1] = 1000.0f;
    ASSERT_TRUE(loadTextNetworks(textOf(*pawnKing).c_str(), textOf(*rookPawn).c_str()));

    EXPECT_EQ(pawnKingNetwork(boardFrom("4k3/8/8/8/8/8/8/4K3 w - - 0 1")), S(-2, 2));
    Board rookEnding = boardFrom("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    // The neuron sums to 3 + 0.5 = 3.5; times -1 plus the bias 0.25 that is -3.25, which the term
    // below truncates to -3.
    EXPECT_EQ(rookNetwork(rookEnding), -3.25f);
    EXPECT_EQ(rookNetwork(rookEnding), -3.25f);  // from the cache
    EvalBreakdown b = breakdownOf("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    EXPECT_EQ(b.terms[TERM_ROOK_NETWORK][WHITE], S(0, -3));
    EXPECT_EQ(b.terms[TERM_PAWN_KING_NETWORK][WHITE], S(-2, 2));
    // A minor piece on the board switches the rook network off.
    EXPECT_EQ(breakdownOf("4k3/8/8/8/8/8/8/R3KN2 w - - 0 1").terms[TERM_ROOK_NETWORK][WHITE], 0);
    delete pawnKing;
    delete rookPawn;
}

TEST_F(TextNetworks, MatchReferenceArithmeticOnManyPositions) {
    const PawnKingNet pawnKing = randomNet<PawnKingNet>(21);
    const RookPawnNet rookPawn = randomNet<RookPawnNet>(22);
    ASSERT_TRUE(loadTextNetworks(textOf(pawnKing).c_str(), textOf(rookPawn).c_str()));
    for (const std::string& fen : testsupport::randomFens(10, 80, 23)) {
        Board board = boardFrom(fen);
        ASSERT_EQ(pawnKingNetwork(board), referencePawnKing(pawnKing, board)) << fen;
    }
    for (const std::string& fen : rookEndgames(2000, 24)) {
        Board board = boardFrom(fen);
        float expected = referenceRookPawn(rookPawn, board);
        ASSERT_EQ(rookNetwork(board), expected);
        // The second call can answer from the cache and must return exactly the same float.
        ASSERT_EQ(rookNetwork(board), expected);
    }
}

TEST_F(TextNetworks, SharedRookCacheUnderThreads) {
    ASSERT_TRUE(loadTextNetworks(textOf(randomNet<PawnKingNet>(31)).c_str(),
                                 textOf(randomNet<RookPawnNet>(32)).c_str()));
    // Keep placements whose cache slot is shared with a different pawn-king key, so that
    // threads overwrite each other's entries.
    std::map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> bySlot;
    for (const std::string& fen : rookEndgames(12000, 33)) {
        uint64_t key = boardFrom(fen).pawnKingKey;
        // The mask takes the low bits of the key as the slot, which needs a cache size that is a
        // power of two.
        bySlot[key & (ROOK_NETWORK_CACHE_SIZE - 1)].emplace_back(key, fen);
    }
    std::vector<Board> boards;
    for (const auto& [slot, list] : bySlot) {
        bool mixed = false;
        for (const auto& entry : list) mixed |= entry.first != list[0].first;
        if (mixed)
            for (const auto& entry : list) boards.push_back(boardFrom(entry.second));
    }
    // Guards against a larger cache or other positions quietly leaving too few collisions to test.
    ASSERT_GT(boards.size(), 100u);

    // Single-threaded values: the network alone and the whole hand-written evaluation.
    const int threadCount = 4;
    Thread* records = createThreads(threadCount);
    ASSERT_NE(records, nullptr);
    std::vector<float> network;
    std::vector<int> evaluation;
    // Computed before the threads start; entry i of both lists belongs to board i.
    for (const Board& b : boards) {
        network.push_back(rookNetwork(b));
        evaluation.push_back(evaluateHandWritten(records[0].evalCaches, b, true, nullptr));
    }

    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the join.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++)
                for (size_t i = 0; i < boards.size(); i++) {
                    // Step and offset differ by thread and round, so threads meet the boards in
                    // different orders. Thread 1 in round 3 takes board 23 at i = 10.
                    size_t at = (i * size_t(t + 1) + size_t(round)) % boards.size();
                    bool same = round % 2 ? rookNetwork(boards[at]) == network[at]
                                          : evaluateHandWritten(records[t].evalCaches, boards[at],
                                                                true, nullptr) == evaluation[at];
                    mismatches[t] += !same;
                }
        });
    // The workers use the boards and the records by reference, so the join has to come before the
    // records are freed.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    freeThreads(records);
}

}  // namespace
