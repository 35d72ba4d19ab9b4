// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation entry: caches, colour symmetry, the final adjustments
// and the last line of the term table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "eval/networks/textnet.h"
#include "support/capture.h"
#include "support/eval_setup.h"
#include "support/random_play.h"

using testsupport::boardFrom;
using testsupport::breakdownOf;
using testsupport::evalThread;

namespace {

// Checks the evaluation without a list of expected scores: a position is compared with its
// colour-flipped twin, with a second call that can hit the cache, and with its own term breakdown
// recombined by hand. evaluate answers for the side to move and includes the tempo bonus, while
// the breakdown and evaluateHandWritten are White's view without it, so the helpers here convert
// between the two. The symmetry test swaps the global text networks and puts the default ones back
// at its end.
int whiteView(const Board& board, int value) { return board.sideToMove == WHITE ? value : -value; }

// The white-relative value without tempo behind a result of evaluate.
int withoutTempo(const Board& board, int result) { return whiteView(board, result - TEMPO); }

// Sums White minus Black over the terms numbered below lastTerm; both halves of a packed score add
// up at once. TERM_COUNT gives the full total, and TERM_COMPLEXITY the total that the complexity
// term works from, which holds only while the terms it depends on have lower numbers.
PackedScore totalBefore(const EvalBreakdown& b, int lastTerm) {
    PackedScore total = 0;
    for (int t = 0; t < lastTerm; t++) total += b.terms[t][WHITE] - b.terms[t][BLACK];
    return total;
}

const std::vector<std::string>& randomPositions() {
    // Built on the first call and shared by the tests of this process. The seed is fixed, so that
    // an index into the list names the same position in each run.
    static const std::vector<std::string> fens = testsupport::randomFens(30, 120, 0x5eed);
    return fens;
}

TEST(EvalDriver, ColourFlippedTwinEvaluatesTheSame) {
    // With zero networks the hand-written terms are exactly colour-symmetric.
    std::string zeroPawnKing, zeroRookPawn;
    // One neuron as text: the input count, a zero per input and one more for the bias, hence the
    // <= in the loop. Two inputs give "2 0 0 0".
    auto neuron = [](int inputs) {
        std::string text = std::to_string(inputs);
        for (int i = 0; i <= inputs; i++) text += " 0";
        return text + "\n";
    };
    // The order is the one the parser reads: hidden neurons first, then the outputs, two for the
    // pawn-king network and one for the rook network.
    for (int j = 0; j < PAWN_KING_HIDDEN; j++) zeroPawnKing += neuron(PAWN_KING_INPUTS);
    zeroPawnKing += neuron(PAWN_KING_HIDDEN) + neuron(PAWN_KING_HIDDEN);
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++) zeroRookPawn += neuron(ROOK_PAWN_INPUTS);
    zeroRookPawn += neuron(ROOK_PAWN_HIDDEN);
    ASSERT_TRUE(loadTextNetworks(zeroPawnKing.c_str(), zeroRookPawn.c_str()));

    Thread& thread = evalThread();
    ASSERT_GT(randomPositions().size(), 3000u);
    for (const std::string& fen : randomPositions()) {
        std::string twin = testsupport::flippedFen(fen);
        Board board = boardFrom(fen), flipped = boardFrom(twin);
        // Both results are relative to the side to move, so the twins must agree without a change
        // of sign.
        ASSERT_EQ(evaluate(thread.evalCaches, board), evaluate(thread.evalCaches, flipped))
            << fen << "\n"
            << twin;
    }
    // The networks are global, so later tests would otherwise go on with zero weights.
    initTextNetworks();
}

TEST(EvalDriver, CacheHitsReturnTheFullEvaluation) {
    Thread& thread = evalThread();
    for (const std::string& fen : randomPositions()) {
        Board board = boardFrom(fen);
        int first = evaluate(thread.evalCaches, board);
        EXPECT_EQ(evaluate(thread.evalCaches, board), first) << fen;
        // Pawn-king terms computed afresh agree with the cached entry used above.
        ASSERT_EQ(evaluateHandWritten(thread.evalCaches, board, false, nullptr),
                  withoutTempo(board, first))
            << fen;
    }
}

TEST(EvalDriver, OtherSideToMoveSharesTheCacheEntry) {
    Thread& thread = evalThread();
    Board white = boardFrom("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
    Board black = boardFrom("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4");
    int v = evaluate(thread.evalCaches, white);
    // With a White-relative value e and a tempo of 20, White to move gets v = e + 20 and Black 20
    // - e, which is 40 - v. For e = 15 that is 35 and 5.
    EXPECT_EQ(evaluate(thread.evalCaches, black), 40 - v);

    // A planted value proves the second call reads the entry instead of evaluating.
    uint64_t& entry = thread.evalCaches.evalCache[white.key & (EVAL_CACHE_SIZE - 1)];
    // Only the low 16 bits, which hold the value, are replaced; the upper bits stay so that the
    // entry still matches the position. The cast stores -1234 as 64302, to be read back as a
    // signed number.
    entry = (entry & ~0xffffULL) | uint16_t(-1234);
    EXPECT_EQ(evaluate(thread.evalCaches, black), 20 + 1234);
    EXPECT_EQ(evaluate(thread.evalCaches, white), 20 - 1234);
}

// Crowds of promoted pieces around a bare king: the largest values the terms can reach.
// Each stays inside the evaluation range, on the right side of zero, and reads back
// unchanged from the cache (a 16-bit field); the first once scored beyond a mate.
TEST(EvalDriver, OverwhelmingMaterialStaysInsideTheEvaluationRange) {
    const char* const crowds[] = {
        "4QQ2/5Q2/k4K2/7Q/4Q3/1R2Q3/8/2R1Q3 w - - 0 1",
        "5K2/3Q2Q1/8/1QQ4Q/4kQ1Q/3R1Q1Q/5N2/1B6 b - - 0 1",
        "4QR2/6Q1/3BQ1Q1/2R2k1Q/2B4N/4QQ1K/3QNQ2/8 b - - 0 1",
        "8/1K6/1B1NQ3/8/NQ3Q2/2kQB3/5R2/Q1QQRQ2 b - - 0 1",
        "8/Q1N5/4QB2/1Q1R1Q2/1QkQ1N2/5R2/K1QQ4/1Q3B2 b - - 0 1",
    };
    Thread& thread = evalThread();
    for (const char* fen : crowds) {
        // The flipped twin puts the crowd on the other side, so both signs of the limit are tried.
        for (const std::string& text : {std::string(fen), testsupport::flippedFen(fen)}) {
            Board board = boardFrom(text);
            // One side has a bare king, so White is the strong side exactly when it has more than
            // one piece.
            int strong = countSquares(board.colourSets[WHITE]) > 1 ? WHITE : BLACK;
            int fresh = evaluate(thread.evalCaches, board);
            int white = withoutTempo(board, fresh);
            EXPECT_LE(std::abs(white), EVAL_LIMIT) << text;
            EXPECT_GT(strong == WHITE ? white : -white, 10000) << text;
            EXPECT_EQ(evaluate(thread.evalCaches, board), fresh) << text;
        }
    }
}

// Final value from the breakdown's total, phase and scale.
int interpolated(const EvalBreakdown& b) {
    PackedScore total = totalBefore(b, TERM_COUNT);
    // Phase 256 is a pure endgame and scale 128 leaves the endgame half as it is. With eg 100, mg
    // 40, phase 128 and scale 64 the sum is 6400 + 5120, and 11520 / 256 gives 45. The divisions
    // truncate, so their order is part of the expected result.
    return (egOf(total) * b.phase * b.scale / 128 + mgOf(total) * (256 - b.phase)) / 256;
}

TEST(EvalDriver, KingsOnlyLoseUpTo81OfTheEndgameHalf) {
    // Endgame halves of 0, below 81 and beyond 81 in both directions.
    int clipped = 0;
    for (const char* fen : {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "k7/8/8/8/8/8/8/3K4 w - - 0 1",
                            "8/8/8/3k4/8/8/8/K7 b - - 0 1", "7k/8/8/8/8/8/8/K7 w - - 0 1",
                            "k7/8/8/8/8/8/8/7K b - - 0 1"}) {
        SCOPED_TRACE(fen);
        EvalBreakdown b = breakdownOf(fen);
        int eg = egOf(totalBefore(b, TERM_COMPLEXITY));
        // The complexity term takes away the endgame half up to 81 points: 50 becomes 0, and 100
        // becomes 19.
        int shrink = eg > 81 ? 81 : eg < -81 ? -81 : eg;
        clipped += shrink == 81 || shrink == -81;
        EXPECT_EQ(b.terms[TERM_COMPLEXITY][WHITE], S(0, -shrink));
        EXPECT_EQ(b.phase, 256);
        EXPECT_EQ(b.scale, 128);
        Board board = boardFrom(fen);
        EXPECT_EQ(withoutTempo(board, evaluate(evalThread().evalCaches, board)), eg - shrink);
    }
    // Makes sure that the positions still reach the limit; otherwise the clamp would go untested.
    EXPECT_EQ(clipped, 2);
}

TEST(EvalDriver, ScaleFactorRules) {
    struct Case {
        const char* name;
        const char* fen;
        int scale;
    };
    // Scales are in 128ths: 64 halves the endgame half and 144 adds an eighth. Some rows differ by
    // a single pawn to mark where a rule starts, as the two rook endings with two and three extra
    // pawns do.
    const Case cases[] = {
        {"start position", START_FEN, 128},
        {"lone knight", "4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 0},
        {"knight and a pawn", "4k3/8/8/8/8/8/4P3/3NK3 w - - 0 1", 128},
        {"opposite bishops only", "4k3/4b3/8/8/8/8/4P3/4KB2 w - - 0 1", 64},
        {"opposite bishops and knights", "4k3/4b3/6n1/8/8/8/4P3/2N1KB2 w - - 0 1", 106},
        {"opposite bishops and rooks", "r3k3/4b3/8/8/8/8/4P3/R3KB2 w - - 0 1", 96},
        {"same-coloured bishops", "4k3/3b4/8/8/8/8/4P3/4KB2 w - - 0 1", 128},
        {"queen against rook and bishop", "3rkb2/8/8/8/8/8/8/3QK3 w - - 0 1", 88},
        {"rook and three extra pawns", "4k3/8/8/8/8/8/PPP5/R3K3 w - - 0 1", 144},
        {"rook and two extra pawns", "4k3/8/8/8/8/8/PP6/R3K3 w - - 0 1", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EvalBreakdown b = breakdownOf(c.fen);
        EXPECT_EQ(b.scale, c.scale);
        Board board = boardFrom(c.fen);
        EXPECT_EQ(withoutTempo(board, evaluate(evalThread().evalCaches, board)), interpolated(b));
    }
}

TEST(EvalDriver, LoneMinorKeepsOnlyTheMiddlegameShare) {
    for (const char* fen : {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", "4k3/8/2b5/8/8/8/8/4K3 b - - 0 1"}) {
        SCOPED_TRACE(fen);
        EvalBreakdown b = breakdownOf(fen);
        ASSERT_EQ(b.scale, 0);
        // One minor piece takes one of 24 phase units, and the 12 rounds to nearest: 5900 / 24
        // gives 245. That leaves the middlegame half a weight of 11 in 256.
        EXPECT_EQ(b.phase, (256 * 23 + 12) / 24);
        EXPECT_EQ(interpolated(b), mgOf(totalBefore(b, TERM_COUNT)) * (256 - b.phase) / 256);
    }
}

std::string printedTable(Thread& thread, Board& board) {
    return testsupport::captureStdout([&] { printEvaluation(thread.evalCaches, board, nullptr); });
}

#if defined(__GLIBC__)  // the write log needs a cookie stream
// Every write that reaches an unbuffered standard output while the code runs.
std::vector<std::string> writesOf(const std::function<void()>& print) {
    std::vector<std::string> writes;
    // Returning the full size tells the stream that everything was taken. The lambda captures
    // nothing, as it must to become a plain function pointer, so the list comes in through the
    // cookie.
    auto logWrite = [](void* cookie, const char* data, size_t size) -> ssize_t {
        static_cast<std::vector<std::string>*>(cookie)->emplace_back(data, size);
        return ssize_t(size);
    };
    FILE* log = fopencookie(&writes, "w", {nullptr, logWrite, nullptr, nullptr});
    // Without a buffer, output printed in several pieces arrives as several entries instead of
    // being merged.
    setvbuf(log, nullptr, _IONBF, 0);
    // Text still pending in the real stream goes out before the swap.
    fflush(stdout);
    FILE* saved = stdout;
    stdout = log;
    print();
    // Restored before the close, so that stdout does not point at a closed stream.
    stdout = saved;
    fclose(log);
    return writes;
}

// The "eval" command runs while the search prints: one write, so that no search line can
// land inside the table.
TEST(EvalDriver, TableIsWrittenInOnePiece) {
    Thread& thread = evalThread();
    Board board = boardFrom(randomPositions()[7]);
    const std::string table = printedTable(thread, board);
    EXPECT_EQ(writesOf([&] { printEvaluation(thread.evalCaches, board, nullptr); }),
              std::vector<std::string>{table});
}
#endif

TEST(EvalDriver, TableEndsWithTheSearchValue) {
    Thread& thread = evalThread();
    const auto& fens = randomPositions();
    for (size_t i = 0; i < fens.size(); i += 97) {
        Board board = boardFrom(fens[i]);
        std::string text = printedTable(thread, board);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        // Starting the search at size - 2 skips the final newline and finds the one before the
        // last line.
        size_t start = text.rfind('\n', text.size() - 2) + 1;
        // Clears the caches that printing may have filled, so that the expected value is computed
        // anew.
        resetThreadTables(&thread);
        int expected = whiteView(board, evaluate(thread.evalCaches, board));
        EXPECT_EQ(text.substr(start),
                  "Final evaluation: " + std::to_string(expected) + " (White's view)\n")
            << fens[i];
    }
}

}  // namespace
