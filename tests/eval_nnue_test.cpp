// SPDX-License-Identifier: GPL-3.0-or-later
// The network in process: feature indices, changed-piece features, lazily updated
// accumulators against a full refresh over random walks, each vector code the build carries
// against the plain rules, the choice of code, the loader's size check and the evaluation gate
// with its cache entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "eval/nnue/nnue.h"
#include "platform/cpu.h"
#include "search/apply.h"
#include "search/search.h"
#include "support/eval_setup.h"
#include "support/nnue_reference.h"
#include "support/random_play.h"
#include "tools/lib/random_network.h"

using namespace testsupport;

namespace {

// Two networks: the small weights of the tool, and every weight byte random, which drives the
// sums through 16-bit and 32-bit wrap-around and the clamps at both ends.
const std::vector<unsigned char>& smallNetwork() {
    static const std::vector<unsigned char> image = randomnet::randomNetwork(7);
    return image;
}

const std::vector<unsigned char>& wildNetwork() {
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> bytes(NETWORK_FILE_SIZE);
        uint64_t state = 0x5eed;
        for (unsigned char& b : bytes) b = uint8_t(nextRandom(state) >> 56);
        randomnet::writeHeader(bytes, "random bytes");
        return bytes;
    }();
    return image;
}

void use(const std::vector<unsigned char>& image) {
    ASSERT_EQ(loadNetwork(image.data(), image.size()), nullptr);
}

TEST(NnueFeatures, IndexOffsetsPerPieceAndPerspective) {
    struct Case {
        int perspective, square, piece, king, index;
    };
    const Case cases[] = {
        {WHITE, 0, pieceCode(PAWN, WHITE), 0, 1},
        {WHITE, 0, pieceCode(PAWN, BLACK), 0, 65},
        {WHITE, 0, pieceCode(KNIGHT, WHITE), 0, 129},
        {WHITE, 0, pieceCode(KNIGHT, BLACK), 0, 193},
        {WHITE, 0, pieceCode(BISHOP, WHITE), 0, 257},
        {WHITE, 0, pieceCode(BISHOP, BLACK), 0, 321},
        {WHITE, 0, pieceCode(ROOK, WHITE), 0, 385},
        {WHITE, 0, pieceCode(ROOK, BLACK), 0, 449},
        {WHITE, 0, pieceCode(QUEEN, WHITE), 0, 513},
        {WHITE, 0, pieceCode(QUEEN, BLACK), 0, 577},
        // Black sees the board turned: its own pawn on h8 is its a1, its king on e8 its d1.
        {BLACK, 63, pieceCode(PAWN, BLACK), 60 ^ 63, 3 * 641 + 0 + 1},
        {BLACK, 12, pieceCode(QUEEN, WHITE), 60 ^ 63, 3 * 641 + 51 + 1 + 512 + 64},
        {WHITE, 63, pieceCode(QUEEN, BLACK), 63, 41023},
    };
    for (const Case& c : cases)
        EXPECT_EQ(featureIndex(c.perspective, c.square, c.piece, c.king), c.index)
            << c.perspective << " " << c.square << " " << c.piece;
}

TEST(NnueFeatures, ActiveFeaturesInSquareOrderWithoutKings) {
    Board board = boardFrom("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    for (int p = WHITE; p <= BLACK; p++) {
        FeatureList list{};
        collectActiveFeatures(board, p, list);
        std::vector<int> expected;
        for (int s = 0; s < 64; s++)
            if (board.squares[s] != EMPTY && typeOf(board.squares[s]) != KING)
                expected.push_back(
                    NetworkReference::feature(p, s, board.squares[s], kingSquare(board, p)));
        EXPECT_EQ(std::vector<int>(list.indices, list.indices + list.count), expected) << p;
    }
}

TEST(NnueFeatures, ChangedFeaturesOfSpecialMoves) {
    struct Case {
        const char* fen;
        int chess960;
        Move move;
        int removedCount, addedCount;  // per perspective
    };
    const Case cases[] = {
        // Castling: the king is no feature, the rook moves.
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0, makeMove(4, 7, CASTLE), 1, 1},
        // A capture removes the victim and moves the capturer.
        {"4k3/8/8/3p4/4N3/8/8/4K3 w - - 0 1", 0, makeMove(28, 35), 2, 1},
        // En passant removes the pawn beside the target square.
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", 0, makeMove(36, 43, EN_PASSANT), 2, 1},
        // Promotion with capture: pawn and victim leave, the new queen enters.
        {"3rk3/4P3/8/8/8/8/8/4K3 w - - 0 1", 0, makeMove(52, 59, PROMOTION, 3), 2, 1},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 0, makeMove(48, 56, PROMOTION, 0), 1, 1},
    };
    for (const Case& c : cases) {
        Board board;
        ASSERT_TRUE(setupFromFen(board, c.fen, c.chess960));
        Thread& thread = evalThread();
        attachBoard(thread, board);
        UndoRecord undo;
        DirtyPiece dirty;
        playMove(thread.board, c.move, undo, &dirty);
        for (int p = WHITE; p <= BLACK; p++) {
            FeatureList removed{}, added{};
            collectChangedFeatures(thread.board, p, dirty, removed, added);
            EXPECT_EQ(int(removed.count), c.removedCount) << c.fen;
            EXPECT_EQ(int(added.count), c.addedCount) << c.fen;
            // Net of the changes, the features are those of the new position.
            FeatureList before{}, after{};
            collectActiveFeatures(board, p, before);
            collectActiveFeatures(thread.board, p, after);
            if (kingSquare(board, p) != kingSquare(thread.board, p)) continue;
            std::multiset<int> set(before.indices, before.indices + before.count);
            for (uint64_t i = 0; i < removed.count; i++) set.erase(set.find(removed.indices[i]));
            set.insert(added.indices, added.indices + added.count);
            EXPECT_EQ(set, std::multiset<int>(after.indices, after.indices + after.count)) << c.fen;
        }
    }
}

// What a random walk met: the kinds of moves, and how far back the nearest computed entry
// was at each evaluation (1, 2, 3 or 4, or none within reach).
struct WalkCounts {
    int castles = 0, enPassant = 0, promotions = 0, capturePromotions = 0, nullMoves = 0;
    int kingMoves = 0, castlesInPlace = 0;
    int gaps[ACCUMULATOR_ROOT + 2] = {};
};

int computedGap(const Thread& thread) {
    int gap = 0;
    while (gap <= ACCUMULATOR_ROOT && !thread.accumulator[-gap].computed) gap++;
    return gap;
}

void noteMove(const Board& board, Move move, WalkCounts& counts) {
    if (move == NULL_MOVE) return void(counts.nullMoves++);
    const int kind = moveKind(move);
    counts.castles += kind == CASTLE;
    const int king = moveFrom(move), rook = moveTo(move);
    counts.castlesInPlace += kind == CASTLE && (castleKingDestination(king, rook) == king ||
                                                castleRookDestination(king, rook) == rook);
    counts.enPassant += kind == EN_PASSANT;
    counts.kingMoves += typeOf(board.squares[moveFrom(move)]) == KING;
    if (kind == PROMOTION)
        (board.squares[moveTo(move)] != EMPTY ? counts.capturePromotions : counts.promotions)++;
}

// Every entry of the line that counts as computed, the evaluated one and those filled on the
// way, holds the sums of a full refresh of its position.
void expectComputedEntriesExact(const Thread& thread, const std::vector<Board>& positions,
                                const NetworkReference& reference, const std::string& where) {
    for (size_t ply = 0; ply < positions.size(); ply++) {
        const Accumulator& entry = thread.accumulatorRoot[ply];
        if (!entry.computed) continue;
        for (int p = WHITE; p <= BLACK; p++) {
            int16_t expected[NNUE_HIDDEN];
            reference.refresh(positions[ply], p, expected);
            ASSERT_TRUE(std::equal(expected, expected + NNUE_HIDDEN, entry.sums[p]))
                << where << " ply " << ply << " perspective " << p;
        }
    }
}

// Descends and backs up at random from the root, playing null moves now and then and
// evaluating about every other node; each evaluation must equal the full refresh.
void randomWalk(const char* fen, int chess960, uint64_t seed, const NetworkReference& reference,
                WalkCounts& counts) {
    Board root;
    ASSERT_TRUE(setupFromFen(root, fen, chess960)) << fen;
    Thread& thread = evalThread();
    attachBoard(thread, root);
    thread.ply = 0;
    Board& board = thread.board;
    std::vector<Move> line;
    std::vector<Board> positions{board};
    uint64_t state = seed | 1;
    for (int step = 0; step < 600; step++) {
        Move list[MAX_MOVES];
        const int count = collectLegalMoves(board, list);
        const uint64_t roll = nextRandom(state) % 16;
        if (!line.empty() && (roll < 3 || count == 0 || line.size() >= 60)) {
            retractMove(thread, board, line.back());
            line.pop_back();
            positions.pop_back();
        } else if (count > 0) {
            const bool null =
                roll == 3 && !board.checkers && (line.empty() || line.back() != NULL_MOVE);
            const Move move = null ? NULL_MOVE : list[nextRandom(state) % uint64_t(count)];
            noteMove(board, move, counts);
            ASSERT_TRUE(tryMove(thread, board, move));
            line.push_back(move);
            positions.push_back(board);
        }
        if (nextRandom(state) % 2) continue;
        counts.gaps[computedGap(thread)]++;
        const int value = nnueEvaluate(board, thread.accumulator);
        const std::string where = std::string(fen) + " step " + std::to_string(step);
        ASSERT_TRUE(thread.accumulator->computed) << where;
        expectComputedEntriesExact(thread, positions, reference, where);
        ASSERT_EQ(value, reference.evaluate(board)) << where;
    }
}

// Each network code the build carries, used in turn; one the processor cannot run is skipped.
// The code of the start-up choice is used again afterwards.
class NnueCodes : public ::testing::TestWithParam<NnueCode> {
protected:
    void SetUp() override {
        if (!useNnueCode(GetParam())) GTEST_SKIP() << "the processor has no AVX2";
    }
    void TearDown() override { useNnueCode(NNUE_AVX2_CODE); }
};

INSTANTIATE_TEST_SUITE_P(BuildAndAvx2, NnueCodes,
                         ::testing::Values(NNUE_BUILD_CODE, NNUE_AVX2_CODE), [](const auto& info) {
                             return info.param == NNUE_BUILD_CODE ? "BuildCode" : "Avx2Code";
                         });

// The start-up choice is checked through nnuebench's report (frontend_bench_test).
TEST(NnueCode, Avx2WhereTheProcessorHasItElseTheBuildsOwn) {
#if defined(TARVOLIN_AVX2)
    const char* own = "AVX2";
#elif defined(TARVOLIN_SSSE3)
    const char* own = "SSSE3";
#else
    const char* own = "SSE2";
#endif
    const bool avx2 = cpuFeatures().avx2;
    EXPECT_TRUE(useNnueCode(NNUE_BUILD_CODE));
    EXPECT_STREQ(nnueCodeName(), own);
    EXPECT_EQ(useNnueCode(NNUE_AVX2_CODE), avx2);
    EXPECT_STREQ(nnueCodeName(), avx2 ? "AVX2" : own);
}

TEST_P(NnueCodes, LazyUpdatesEqualRefreshOverRandomWalks) {
    struct Start {
        const char* fen;
        int chess960;
    };
    const Start starts[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0},
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 0},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0},
        {"4k3/1p1p1p1p/8/P1P1P1P1/8/8/8/4K3 b - - 0 1", 0},
        // Chess960 castling with the king, or the rook, already on its destination.
        {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", 1},
        {"r3kr2/pppppppp/8/8/8/8/PPPPPPPP/R3KR2 w FAfa - 0 1", 1},
        {"r1k4r/pppppppp/8/8/8/8/PPPPPPPP/R1K4R w HAha - 0 1", 1},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1},
    };
    for (const auto* image : {&smallNetwork(), &wildNetwork()}) {
        use(*image);
        NetworkReference reference(*image);
        WalkCounts counts;
        for (int i = 0; i < int(std::size(starts)); i++)
            for (uint64_t seed = 1; seed <= 12; seed++)
                randomWalk(starts[i].fen, starts[i].chess960, seed * 977 + uint64_t(i), reference,
                           counts);
        EXPECT_GT(counts.castles, 20);
        EXPECT_GT(counts.castlesInPlace, 5);
        EXPECT_GT(counts.enPassant, 3);
        EXPECT_GT(counts.promotions, 5);
        EXPECT_GT(counts.capturePromotions, 5);
        EXPECT_GT(counts.nullMoves, 20);
        EXPECT_GT(counts.kingMoves, 100);
        for (int gap = 0; gap <= ACCUMULATOR_ROOT + 1; gap++)
            EXPECT_GT(counts.gaps[gap], 50) << gap;
    }
}

TEST_P(NnueCodes, VectorCodeEqualsPlainRulesOnRandomSums) {
    struct Range {
        int low, high;
    };
    // Around the clipping window, and the whole 16-bit range.
    const Range ranges[] = {{-40, 170}, {-32768, 32767}};
    for (const auto* image : {&smallNetwork(), &wildNetwork()}) {
        use(*image);
        NetworkReference reference(*image);
        uint64_t state = 0xacc;
        for (const Range& range : ranges)
            for (int trial = 0; trial < 1000; trial++) {
                alignas(64) int16_t sums[2][NNUE_HIDDEN];
                for (auto& perspective : sums)
                    for (int16_t& v : perspective)
                        v = int16_t(range.low +
                                    int(nextRandom(state) % uint64_t(range.high - range.low + 1)));
                ASSERT_EQ(networkOutput(sums[0], sums[1]), reference.output(sums[0], sums[1]))
                    << range.low << " trial " << trial;
            }
    }
}

TEST(NnueInference, BlackToMoveFeedsItsOwnSumsFirst) {
    use(smallNetwork());
    Thread& thread = evalThread();
    attachBoard(thread, boardFrom("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"));
    const int value = nnueEvaluate(thread.board, thread.accumulator);
    const Accumulator& entry = *thread.accumulator;
    EXPECT_EQ(value, networkOutput(entry.sums[BLACK], entry.sums[WHITE]));
    EXPECT_NE(value, networkOutput(entry.sums[WHITE], entry.sums[BLACK]));
}

TEST(NnueLoader, ShortImageLoadsNothing) {
    use(smallNetwork());
    Thread& thread = evalThread();
    attachBoard(thread, boardFrom(START_FEN));
    const int before = nnueEvaluate(thread.board, thread.accumulator);
    const std::vector<unsigned char>& other = wildNetwork();
    EXPECT_NE(loadNetwork(other.data(), NETWORK_FILE_SIZE - 1), nullptr);
    attachBoard(thread, boardFrom(START_FEN));
    EXPECT_EQ(nnueEvaluate(thread.board, thread.accumulator), before);
}

// With a network loaded, the gate passes at 400 and stops at 401 from either side, and the
// cache entry it leaves gives the same score to both sides to move.
class NnueGate : public ::testing::Test {
protected:
    void SetUp() override {
        use(smallNetwork());
        static char name[] = "random network";
        networkName = name;
    }
    void TearDown() override { networkName = nullptr; }
};

TEST_F(NnueGate, NetworkWithinFourHundredHandWrittenBeyond) {
    const NetworkReference reference(smallNetwork());
    struct Case {
        const char* fen;
        int endgame;
        bool network;
    };
    const Case cases[] = {
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", 400, true},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", -400, true},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", 401, false},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4", -401, false},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4", 400, true},
    };
    for (const Case& c : cases) {
        Board board = boardFrom(c.fen);
        board.psqtSum = S(mgOf(board.psqtSum), c.endgame);
        Thread& thread = evalThread();
        attachBoard(thread, board);
        const int handWritten =
            evaluateHandWritten(thread.evalCaches, thread.board, false, nullptr);
        const int expected =
            c.network ? reference.evaluate(board)
                      : (board.sideToMove == WHITE ? handWritten + TEMPO : TEMPO - handWritten);
        resetThreadTables(&thread);
        EXPECT_EQ(evaluate(thread.evalCaches, thread.board, thread.accumulator), expected)
            << c.fen << " " << c.endgame;
        // The cached entry is white's view without the tempo.
        thread.board.sideToMove ^= 1;
        thread.board.key ^= SideToMoveKey;
        EXPECT_EQ(evaluate(thread.evalCaches, thread.board, thread.accumulator),
                  2 * TEMPO - expected)
            << c.fen;
    }
}

TEST_F(NnueGate, ScoresOfAnyFileStayClearOfDecisiveScores) {
    std::vector<unsigned char> image = smallNetwork();
    randomnet::putValue(image, NET_OUTPUT_BIAS, INT32_MAX / 2, 4);
    use(image);
    Thread& thread = evalThread();
    attachBoard(thread, boardFrom(START_FEN));
    EXPECT_GT(nnueEvaluate(thread.board, thread.accumulator), SCORE_MATE);
    EXPECT_EQ(evaluate(thread.evalCaches, thread.board, thread.accumulator), EVAL_LIMIT + TEMPO);
}

}  // namespace
