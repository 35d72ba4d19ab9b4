// SPDX-License-Identifier: GPL-3.0-or-later
// Whole searches through the search entry: mates, terminal roots, MultiPV, searchmoves,
// stopping, determinism, several threads and the info lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "search/internal.h"
#include "support/search_setup.h"
#include "support/tablebase_setup.h"

namespace {

using testsupport::boardFrom;
using testsupport::captureStdout;
using testsupport::depthLimits;
using testsupport::moveText;

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* const MIDDLEGAME =
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10";

// What one search leaves behind: its two answer moves, the whole text it printed, and the nodes of
// all threads of the pool added up.
struct Result {
    Move best, ponder;
    std::string output;
    uint64_t nodes;
};

// Gives each test a new pool of one thread. The transposition table is global and SetUp does not
// clear it, so a test whose result depends on its contents has to call ttClear itself.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override { useThreads(1); }
    void TearDown() override { freeThreads(threads); }

    // Replaces the pool, so a test can ask for more threads after SetUp has already made one. The
    // old pool is freed first; references into it, such as the one from budget(), are dead
    // afterwards.
    void useThreads(int count) {
        if (threads) freeThreads(threads);
        threads = createThreads(count);
        ASSERT_NE(threads, nullptr);
    }
    // The limits are taken by reference because startSearch writes to them, and a test may read
    // the result: SearchmovesRestrictTheRootMoves sees pvLines drop from 5 to 2.
    Result run(const char* fen, SearchLimits& limits) {
        Board board = boardFrom(fen);
        Result r{};
        // A finished search can leave stopFlag at 1, and a search started with it set ends before
        // its first iteration, so it must be cleared before each start.
        stopFlag = 0;
        ponderFlag = 0;
        r.output = captureStdout([&] { startSearch(threads, board, limits, r.best, r.ponder); });
        for (int i = 0; i < threads[0].threadCount; i++) r.nodes += threads[i].nodes;
        return r;
    }
    Result runToDepth(const char* fen, int depth, int lines = 1) {
        SearchLimits limits = depthLimits(depth, lines);
        return run(fen, limits);
    }
    // The first thread's timer, which records the last completed depth and the value found at each
    // depth. It stays readable after the search, until the pool is freed.
    const TimeBudget& budget() const { return *threads[0].timer; }

    Thread* threads = nullptr;
};

bool isLegal(const char* fen, Move m) {
    Board board = boardFrom(fen);
    Move list[MAX_MOVES];
    int count = collectLegalMoves(board, list);
    for (int i = 0; i < count; i++)
        if (list[i] == m) return true;
    return false;
}

struct InfoLine {
    int depth, multipv;
    std::string score, firstMove;
};

// Parses output that must consist of full info lines only. A currmove line, or a line with
// tablebase hits other than 0, fails the calling test, so this suits short searches without
// tables.
std::vector<InfoLine> infoLines(const std::string& output) {
    static const std::regex pattern(
        "info depth (\\d+) seldepth \\d+ multipv (\\d+) score ((?:cp|mate) -?\\d+) time \\d+ "
        "nodes \\d+ nps \\d+ tbhits 0 hashfull \\d+ pv ((?:[a-h][1-8][a-h][1-8][nbrq]? )*)");
    std::vector<InfoLine> out;
    for (const std::string& line : testsupport::lines(output)) {
        std::smatch m;
        // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns
        // a value. The line that failed leaves m empty and is skipped, so the later groups are not
        // read from it.
        EXPECT_TRUE(std::regex_match(line, m, pattern)) << "[" << line << "]";
        if (m.empty()) continue;
        std::string pv = m[4];
        // Each move in the line is followed by a space, so "e2e4 e7e5 " gives "e2e4". An empty
        // line of moves gives an empty firstMove.
        out.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], pv.substr(0, pv.find(' '))});
    }
    return out;
}

TEST_F(RootTest, FindsForcedMatesAndReportsTheirDistance) {
    // A mate scores 32128 less the ply at which it stands. Mate in two is on the board at ply 3:
    // 32128 - 3 = 32125, printed as "mate 2". The side that is mated at ply 2 gets 2 - 32128 =
    // -32126, printed as "mate -1".
    const struct {
        const char* fen;
        int depth;
        int value;
        const char* score;
        const char* best;
    } cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 3, 32127, "mate 1", "d1d8"},
        {"r5k1/5ppp/8/8/8/8/3R1PPP/3R2K1 w - - 0 1", 5, 32125, "mate 2", "d2d8"},
        {"rr4k1/5ppp/8/8/8/3R4/3R1PPP/3R2K1 w - - 0 1", 7, 32123, "mate 3", "d3d8"},
        // A quiet queen move whose mates are quiet checks with the queen hanging: the pruning
        // of quiet moves two plies down, far below alpha, must leave the checks.
        {"2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1", 6, 32125, "mate 2", "g3g6"},
        // The only move walks into a mate in one (mated at ply 2).
        {"k7/8/1K6/8/8/8/8/7R b - - 0 1", 6, -32126, "mate -1", "a8b8"},
    };
    for (const auto& c : cases) {
        // Without this, entries from the previous case could still be in the table and influence
        // the search.
        ttClear();
        Result r = runToDepth(c.fen, c.depth);
        auto info = infoLines(r.output);
        // One line for each depth from 1 on. This is fatal because info.back() below needs at
        // least one entry.
        ASSERT_EQ(int(info.size()), c.depth) << c.fen;
        EXPECT_EQ(budget().lastDepth, c.depth);
        EXPECT_EQ(budget().values[c.depth], c.value) << c.fen;
        EXPECT_EQ(info.back().score, c.score) << c.fen;
        EXPECT_EQ(moveText(r.best), c.best) << c.fen;
        EXPECT_EQ(info.back().firstMove, c.best) << c.fen;
    }
}

// The root searches every legal move: a mate in one is found at every depth, also when the
// mating move is a quiet move that move pruning would drop below the root.
TEST_F(RootTest, MateInOneIsFoundAtEveryDepth) {
    // A null mate means that only the score is checked and the choice of mating move is left open.
    const struct {
        const char* fen;
        const char* mate;
    } cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8"},
        {"k7/8/1K6/8/8/8/8/7R w - - 0 1", "h1h8"},
        {"r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", "a8a1"},
        {"4QQ2/5Q2/k4K2/7Q/4Q3/1R2Q3/8/2R1Q3 w - - 0 1", nullptr},
    };
    for (const auto& c : cases) {
        for (int depth = 1; depth <= 6; depth++) {
            ttClear();
            Result r = runToDepth(c.fen, depth);
            auto info = infoLines(r.output);
            ASSERT_FALSE(info.empty()) << c.fen;
            EXPECT_EQ(info.back().score, "mate 1") << c.fen << " depth " << depth;
            if (c.mate) {
                EXPECT_EQ(moveText(r.best), c.mate) << c.fen << " depth " << depth;
            }
        }
    }
}

TEST_F(RootTest, RootWithoutMovesAnswersNoMoveAndPrintsItsResult) {
    struct Case {
        const char* fen;
        const char* output;
    };
    const Case cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 80", "info depth 0 score mate 0\n"},  // checkmate
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 80", "info depth 0 score cp 0\n"},    // stalemate
    };
    // The text is compared whole, so nothing may be printed besides the depth 0 line, and
    // lastDepth 0 shows that no iteration was completed although depth 5 was asked for.
    for (const Case& c : cases) {
        Result r = runToDepth(c.fen, 5);
        EXPECT_EQ(r.best, NO_MOVE) << c.fen;
        EXPECT_EQ(r.ponder, NO_MOVE) << c.fen;
        EXPECT_EQ(r.output, c.output) << c.fen;
        EXPECT_EQ(budget().lastDepth, 0) << c.fen;
    }
}

TEST_F(RootTest, MultiPvLinesExcludeTheEarlierLinesFirstMoves) {
    Result r = runToDepth(START, 6, 3);
    auto info = infoLines(r.output);
    // Six depths with three lines each, printed depth by depth. Line n of depth d, both counted
    // from 1, is at (d - 1) * 3 + n - 1.
    ASSERT_EQ(info.size(), 18u);
    for (int d = 1; d <= 6; d++) {
        std::set<std::string> firsts;
        for (int line = 0; line < 3; line++) {
            const InfoLine& i = info[size_t((d - 1) * 3 + line)];
            EXPECT_EQ(i.depth, d);
            EXPECT_EQ(i.multipv, line + 1);
            firsts.insert(i.firstMove);
        }
        EXPECT_EQ(firsts.size(), 3u) << "depth " << d;
    }
    // Index 15 is (6 - 1) * 3, the first line of the last depth; the answer must come from it and
    // not from the second or third line.
    EXPECT_EQ(moveText(r.best), info[15].firstMove);
}

TEST_F(RootTest, LaterLinesDoNotWriteTheRootEntry) {
    // The en passant right makes the root a position no node inside the tree can reach.
    const char* fen = "2rr2k1/1p4bp/p1q1p1p1/4Pp1n/2PB4/1PN3P1/P3Q2P/2RR2K1 w - f6 0 20";
    ttClear();
    Result r = runToDepth(fen, 7, 4);
    ProbeResult root;
    ASSERT_TRUE(ttProbe(boardFrom(fen).key, 0, root));
    EXPECT_EQ(root.move, r.best) << moveText(root.move);
    // The first line's last search: depth 7, one less after each fail high at depth 7 (five
    // here).
    EXPECT_GE(root.depth, 2);
    EXPECT_LE(root.depth, 7);
    auto info = infoLines(r.output);
    // Seven depths of four lines, so the first line of depth 7 is at 6 * 4 = 24.
    ASSERT_EQ(info.size(), 28u);
    EXPECT_EQ(info[24].multipv, 1);
    // Ties the stored entry to the first line by its value as well as its move. This needs the
    // printed cp number to be the stored value unscaled, and a score that is not a mate.
    EXPECT_EQ("cp " + std::to_string(root.value), info[24].score);
}

TEST_F(RootTest, SearchmovesRestrictTheRootMoves) {
    // Five lines are asked for with only two moves allowed, so each of the six depths prints two
    // lines, 12 in all.
    SearchLimits limits = depthLimits(6, 5);
    limits.restrictMoves = 1;
    limits.allowedMoves[0] = makeMove(8, 16);   // a2a3
    limits.allowedMoves[1] = makeMove(15, 31);  // h2h4
    Result r = run(START, limits);
    EXPECT_TRUE(r.best == limits.allowedMoves[0] || r.best == limits.allowedMoves[1]);
    EXPECT_EQ(limits.pvLines, 2);  // no more lines than candidate moves
    auto info = infoLines(r.output);
    ASSERT_EQ(info.size(), 12u);
    for (const InfoLine& i : info)
        EXPECT_TRUE(i.firstMove == "a2a3" || i.firstMove == "h2h4") << i.firstMove;

    // When the restriction leaves no legal move the search prints nothing at all, unlike a
    // checkmate or stalemate root, which prints a depth 0 line.
    SearchLimits none = depthLimits(6, 0);
    none.restrictMoves = 1;
    none.allowedMoves[0] = makeMove(12, 36);  // e2e5: not a legal move
    Result empty = run(START, none);
    EXPECT_EQ(empty.best, NO_MOVE);
    EXPECT_EQ(empty.output, "");
}

TEST_F(RootTest, StopBeforeTheFirstIterationAnswersTheFirstMoveTheRootWouldSearch) {
    const Move tableMove = makeMove(14, 22);  // g2g3
    const struct {
        bool restrict;
        bool tableEntry;
        const char* expected;
    } cases[] = {
        {false, true, "g2g3"}, {true, true, "b1c3"},  // the table move is not among the searchmoves
    };
    for (const auto& c : cases) {
        ttClear();
        if (c.tableEntry) ttStore(boardFrom(START).key, tableMove, 0, 0, 5, BOUND_EXACT);
        SearchLimits limits = depthLimits(10);
        limits.restrictMoves = c.restrict;
        // Set in both cases, but it must take effect only with restrictMoves: the first case still
        // answers g2g3.
        limits.allowedMoves[0] = makeMove(1, 18);  // b1c3
        Board board = boardFrom(START);
        // Ponder starts as something other than NO_MOVE, so the check below proves that
        // startSearch wrote it.
        Move best = NO_MOVE, ponder = 1;
        // Set before the start, which is why this test calls startSearch directly: run() would
        // clear the flag.
        stopFlag = 1;
        std::string out = captureStdout([&] { startSearch(threads, board, limits, best, ponder); });
        EXPECT_EQ(moveText(best), c.expected);
        EXPECT_EQ(ponder, NO_MOVE);
        EXPECT_EQ(out, "");
        EXPECT_EQ(budget().lastDepth, 0);
        EXPECT_EQ(stopFlag, 1);
    }
}

TEST_F(RootTest, NearlyFullKeyHistoryLeavesRoomForTheSearch) {
    Board board = boardFrom(MIDDLEGAME);
    // Each slot gets a different key, so a copy shifted by even one place shows up in the
    // comparisons below.
    for (int i = 0; i < KEY_HISTORY_SIZE - 2; i++) board.keyHistory[i] = uint64_t(i) * 7919;
    board.historyCount = KEY_HISTORY_SIZE - 2;
    SearchLimits limits = depthLimits(8);
    Move best = NO_MOVE, ponder = NO_MOVE;
    stopFlag = 0;
    captureStdout([&] { startSearch(threads, board, limits, best, ponder); });
    EXPECT_TRUE(isLegal(MIDDLEGAME, best));
    EXPECT_EQ(budget().lastDepth, 8);
    // The search runs on the newest keys, which stay aligned with the root.
    const Board& searched = threads[0].board;
    // Only the newest 100 keys are carried over: slot 99 is the last key of the given board and
    // slot 0 the one 99 places before it.
    ASSERT_EQ(searched.historyCount, 100);
    EXPECT_EQ(searched.keyHistory[99], board.keyHistory[board.historyCount - 1]);
    EXPECT_EQ(searched.keyHistory[0], board.keyHistory[board.historyCount - 100]);
}

TEST_F(RootTest, SameSearchTwiceVisitsTheSameNodes) {
    Result runs[2];
    for (Result& r : runs) {
        ttClear();
        // The histories kept in the threads outlive a search and steer its move ordering, so
        // clearing the transposition table alone would not make the two runs equal.
        resetThreadTables(threads);
        r = runToDepth(MIDDLEGAME, 9);
        // Replacement weighs entries by age, so both runs search in the same generation.
        for (int i = 0; i < 63; i++) ttNewSearch();
    }
    EXPECT_EQ(runs[0].nodes, runs[1].nodes);
    EXPECT_EQ(runs[0].best, runs[1].best);
    EXPECT_EQ(runs[0].ponder, runs[1].ponder);
    // Guards against two runs that agree only because both ended at once.
    EXPECT_GT(runs[0].nodes, 1000u);
}

TEST_F(RootTest, SeveralThreadsSearchTogetherAndOnlyTheMainThreadPrints) {
    useThreads(4);
    ttClear();
    Result r = runToDepth(MIDDLEGAME, 8);
    EXPECT_TRUE(isLegal(MIDDLEGAME, r.best)) << moveText(r.best);
    // Eight depths give eight lines; a second thread that printed would add to them.
    EXPECT_EQ(infoLines(r.output).size(), 8u);
    for (int i = 1; i < 4; i++) EXPECT_GT(threads[i].nodes, 0u) << "thread " << i;
    EXPECT_EQ(stopFlag, 1);
}

TEST_F(RootTest, FixedMoveTimeEndsTheSearch) {
    SearchLimits limits{};
    // The time is counted from startMs, so it has to be taken right before the run. The elapsed
    // time below uses the same clock and the same start.
    limits.startMs = nowMs();
    limits.fixedTime = 1;
    limits.moveTimeMs = 200;
    limits.pvLines = 1;
    Result r = run(MIDDLEGAME, limits);
    double elapsed = nowMs() - limits.startMs;
    EXPECT_TRUE(isLegal(MIDDLEGAME, r.best));
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 5000);  // generous: only that the search ends on its own
}

TEST_F(RootTest, LongSearchesReportTheCurrentMoveAfterTwoAndAHalfSeconds) {
    if (!getenv("TARVOLIN_SLOW_TESTS")) GTEST_SKIP() << "slow: set TARVOLIN_SLOW_TESTS";
    SearchLimits limits{};
    limits.startMs = nowMs();
    limits.fixedTime = 1;
    // Long enough to leave about a second and a half after the point at which currmove lines
    // begin.
    limits.moveTimeMs = 4000;
    limits.pvLines = 1;
    Result r = run(MIDDLEGAME, limits);
    static const std::regex currmove(
        "info depth \\d+ currmove [a-h][1-8][a-h][1-8][nbrq]? "
        "currmovenumber \\d+");
    int count = 0;
    // The lines are matched one by one here because infoLines would report each currmove line as a
    // failure.
    for (const std::string& line : testsupport::lines(r.output))
        count += std::regex_match(line, currmove);
    EXPECT_GT(count, 0);
}

// The search reads the skip list up to its first empty slot, so the moves that the tables
// rule out at an analysed root must fill it from the start, whatever their places among the
// root's results.
TEST(RootTables, AnalysisModeListsTheWorseMovesFromTheStartOfTheSkipList) {
    REQUIRE_SYZYGY();
    captureStdout([] { setTablebasePath(testsupport::syzygyDir().c_str()); });
    analysisModeSetting = true;
    SearchLimits limits = depthLimits(6);
    Board board = boardFrom("8/8/8/6k1/8/8/8/K6Q w - - 0 1");
    Move best = NO_MOVE;
    // Starts as true, so the check below passes only if the call really returned false and left
    // the root to be searched.
    bool settled = true;
    captureStdout([&] { settled = settleRootFromTables(board, limits, best); });
    // The setting and the table path are global. Both are put back before the first check, so
    // later tests do not inherit them.
    analysisModeSetting = false;
    captureStdout([] { setTablebasePath("<empty>"); });
    EXPECT_FALSE(settled);
    std::set<std::string> skipped;
    // Reads the list as the search does, up to the first NO_MOVE. A gap at the front would hide
    // the moves behind it and make the set too small.
    for (int i = 0; i < 256 && limits.skipMoves[i] != NO_MOVE; i++)
        skipped.insert(moveText(limits.skipMoves[i]));
    // These three put the queen next to the king on g5 without protection. It is taken and bare
    // kings are a draw, while the other moves keep the win.
    EXPECT_EQ(skipped, (std::set<std::string>{"h1h4", "h1h5", "h1h6"}));
}

}  // namespace
