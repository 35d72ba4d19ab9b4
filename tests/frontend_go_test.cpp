// SPDX-License-Identifier: GPL-3.0-or-later
// The go command of the real program: best-move lines, stop, ponder, the input read during
// a search (isready, stop, quit, commands that wait), searchmoves, positions without moves,
// MultiPV.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "support/engine_process.h"

using testsupport::engineBinary;
using testsupport::EngineProcess;
using testsupport::monotonicMs;
using Lines = std::vector<std::string>;

namespace {

constexpr int SEARCH_TIMEOUT_MS = 10000;

class FrontendGo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(); }

    static std::set<std::string> legalMoveTexts(const char* fen) {
        Board board;
        EXPECT_TRUE(setupFromFen(board, fen, 0));
        Move legal[MAX_MOVES];
        int count = collectLegalMoves(board, legal);
        std::set<std::string> texts;
        for (int i = 0; i < count; i++) {
            char text[8];
            moveToText(legal[i], text, board.chess960);
            texts.insert(text);
        }
        return texts;
    }

    // Reads up to the best-move line; fails the test when it does not come in time.
    static Lines untilBestMove(EngineProcess& engine, int timeoutMs = SEARCH_TIMEOUT_MS) {
        Lines lines;
        EXPECT_TRUE(engine.readUntil("bestmove", lines, timeoutMs)) << "no bestmove";
        return lines;
    }

    static std::string bestMoveOf(const Lines& lines) {
        if (lines.empty()) return "";
        const std::string& last = lines.back();
        size_t end = last.find(' ', 9);
        return last.compare(0, 9, "bestmove ") == 0 ? last.substr(9, end - 9) : "";
    }

    // True when no best-move line arrives within the time.
    static bool staysSilent(EngineProcess& engine, int waitMs) {
        return engine.pendingOutput(waitMs).find("bestmove") == std::string::npos;
    }

    // The search of the go command prints lastLine and then nothing more until release: an
    // isready after that line is answered, and the best move comes only after the release.
    static void expectBestMoveOnlyAfter(const char* fen, const char* go, const char* lastLine,
                                        const char* release) {
        EngineProcess engine(engineBinary());
        testsupport::LineLog log(engine);
        engine.send(std::string("position fen ") + fen);
        engine.send(go);
        ASSERT_GE(log.waitFor(lastLine, SEARCH_TIMEOUT_MS), 0);
        engine.send("isready");
        int ready = log.waitFor("readyok", SEARCH_TIMEOUT_MS);
        ASSERT_GE(ready, 0);
        EXPECT_EQ(log.waitFor("bestmove", 0), -1) << "a best move before " << release;
        double released = monotonicMs();
        engine.send(release);
        int best = log.waitFor("bestmove", SEARCH_TIMEOUT_MS);
        ASSERT_GT(best, ready);
        EXPECT_LT(monotonicMs() - released, 1000.0);  // the search had ended already
        std::set<std::string> legal = legalMoveTexts(fen);
        if (legal.empty()) legal.insert("0000");
        const std::string line = log.lines()[size_t(best)];
        EXPECT_TRUE(isBestMoveLine(line, legal)) << line;
    }

    static bool isBestMoveLine(const std::string& line, const std::set<std::string>& legal) {
        Lines words;
        size_t start = 0;
        while (start <= line.size()) {
            size_t end = line.find(' ', start);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        // "bestmove X " splits into three words, the last empty; "bestmove X ponder Y" into four.
        if (words.size() == 3)
            return words[0] == "bestmove" && legal.count(words[1]) && words[2].empty();
        return words.size() == 4 && words[0] == "bestmove" && legal.count(words[1]) &&
               words[2] == "ponder" && words[3].size() >= 4;
    }
};

TEST_F(FrontendGo, DepthLimitedSearchEndsWithTheBestMoveLine) {
    EngineProcess engine(engineBinary());
    engine.send("position startpos moves e2e4");
    const std::set<std::string> legal =
        legalMoveTexts("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    // The second search of a process must run as fully as the first.
    for (int search = 0; search < 2; search++) {
        engine.send("go depth 5");
        Lines lines = untilBestMove(engine);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(isBestMoveLine(lines.back(), legal)) << lines.back();
        const std::string& info = lines[lines.size() - 2];
        EXPECT_EQ(info.rfind("info depth 5 ", 0), 0u) << info;
        // The best move is the first move of the last principal variation.
        size_t pv = info.find(" pv ");
        ASSERT_NE(pv, std::string::npos);
        EXPECT_EQ(info.substr(pv + 4, bestMoveOf(lines).size() + 1), bestMoveOf(lines) + " ");
    }
}

// A node limit ends the search by itself, also beside a clock; no completed depth passes it,
// the nodes of every thread counted together.
TEST_F(FrontendGo, NodeLimitedSearchEndsWithinItsNodes) {
    struct Case {
        int threads;
        const char* go;
        long limit;
    };
    const Case cases[] = {
        {1, "go nodes 20000", 20000},
        {1, "go wtime 600000 btime 600000 nodes 5000", 5000},
        {4, "go nodes 300000", 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.go);
        EngineProcess engine(engineBinary());
        Lines output;
        ASSERT_TRUE(testsupport::converse(
            engine, {"setoption name Threads value " + std::to_string(c.threads)}, output));
        engine.send(c.go);
        Lines lines = untilBestMove(engine, 10000);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();
        for (const std::string& line : lines) {
            size_t at = line.find(" nodes ");
            if (line.rfind("info depth", 0) == 0 && at != std::string::npos) {
                EXPECT_LE(std::stol(line.substr(at + 7)), c.limit) << line;
            }
        }
    }
}

// On one thread a node-limited search stops at exactly its limit, so it repeats: the same
// lines, times and speeds aside, in every run.
TEST_F(FrontendGo, NodeLimitedSearchOnOneThreadRepeats) {
    auto searchOf = [](const char* moves) {
        EngineProcess engine(engineBinary());
        engine.send(std::string("position startpos moves ") + moves);
        engine.send("go nodes 30000");
        Lines lines = untilBestMove(engine);
        for (std::string& line : lines) {
            for (const char* word : {" time ", " nps "}) {
                size_t at = line.find(word);
                if (at != std::string::npos) line.erase(at, line.find(' ', at + strlen(word)) - at);
            }
        }
        return lines;
    };
    for (const char* moves : {"e2e4", "d2d4 g8f6 c2c4"}) {
        Lines first = searchOf(moves);
        EXPECT_EQ(searchOf(moves), first) << moves;
    }
}

TEST_F(FrontendGo, MoveTimeSearchAnswersAfterItsTime) {
    EngineProcess engine(engineBinary());
    double start = monotonicMs();
    engine.send("go movetime 300");
    Lines lines;
    ASSERT_TRUE(engine.readUntil("bestmove", lines, 5000));
    double elapsed = monotonicMs() - start;
    EXPECT_GE(elapsed, 250.0);
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();
}

// Seven queens and two rooks: the static evaluation once exceeded the mate score, and the
// aspiration loop then failed high for ever, even at depth 1.
TEST_F(FrontendGo, OverwhelmingMaterialEndsEverySearchByItsLimits) {
    const char* fen = "4QQ2/5Q2/k4K2/7Q/4Q3/1R2Q3/8/2R1Q3 w - - 0 1";
    const std::set<std::string> legal = legalMoveTexts(fen);
    EngineProcess engine(engineBinary());
    engine.send(std::string("position fen ") + fen);
    for (const char* go :
         {"go depth 1", "go depth 6", "go movetime 200", "go wtime 2000 btime 2000"}) {
        engine.send(go);
        Lines lines = untilBestMove(engine, 5000);
        ASSERT_FALSE(lines.empty()) << go;
        EXPECT_TRUE(isBestMoveLine(lines.back(), legal)) << go << ": " << lines.back();
        EXPECT_LT(lines.size(), 200u) << go;  // one line per depth, not a flood of fail-highs
    }
}

TEST_F(FrontendGo, InfiniteSearchWaitsForStop) {
    EngineProcess engine(engineBinary());
    engine.send("go infinite");
    EXPECT_TRUE(staysSilent(engine, 300));
    engine.send("stop");
    Lines lines = untilBestMove(engine, 5000);
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();
}

TEST_F(FrontendGo, PonderingPrintsNothingUntilPonderhitOrStop) {
    // After ponderhit the search runs on the clock and ends by itself.
    EngineProcess engine(engineBinary());
    engine.send("go ponder wtime 1000 btime 1000");
    EXPECT_TRUE(staysSilent(engine, 300));
    engine.send("ponderhit");
    Lines lines = untilBestMove(engine, 5000);
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();

    engine.send("go ponder wtime 600000 btime 600000");
    EXPECT_TRUE(staysSilent(engine, 300));
    engine.send("stop");
    lines = untilBestMove(engine, 5000);
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();
}

// However the search ends by itself, an infinite or pondering search answers only after
// stop or ponderhit: the last line of the search, then readyok (isready is answered during
// such a search), then, only after the release, the best move.
TEST_F(FrontendGo, UnboundedSearchesAnswerOnlyAfterStopOrPonderhit) {
    struct Case {
        const char* what;
        const char* fen;
        const char* go;
        const char* lastLine;  // what the search prints last
        const char* release;
    };
    const char* mateInOne = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1";
    const char* onlyMove = "k7/8/1K6/8/8/8/8/7R b - - 0 1";
    const char* bareKings = "8/8/4k3/8/8/4K3/8/8 w - - 0 1";
    const char* stalemate = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
    const Case cases[] = {
        {"mate in one", mateInOne, "go infinite", "info depth 127 ", "stop"},
        {"mate in one", mateInOne, "go ponder wtime 1000 btime 1000", "info depth 127 ",
         "ponderhit"},
        {"single legal move", onlyMove, "go infinite", "info depth 127 ", "stop"},
        {"single legal move", onlyMove, "go ponder", "info depth 127 ", "ponderhit"},
        {"depth limit", START_FEN, "go infinite depth 4", "info depth 4 ", "stop"},
        {"last depth", bareKings, "go infinite", "info depth 127 ", "stop"},
        {"last depth", bareKings, "go ponder", "info depth 127 ", "ponderhit"},
        {"no legal move", stalemate, "go infinite", "info depth 0 ", "stop"},
        {"no legal move", stalemate, "go ponder", "info depth 0 ", "ponderhit"},
        // A go without a limit is a go infinite.
        {"last depth", bareKings, "go", "info depth 127 ", "stop"},
        {"mate in one", mateInOne, "go searchmoves d1d8", "info depth 127 ", "stop"},
        {"last depth", bareKings, "go winc 1000 binc 1000 movestogo 1", "info depth 127 ", "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.go);
        expectBestMoveOnlyAfter(c.fen, c.go, c.lastLine, c.release);
    }
}

// Whatever limits the search, isready is answered while it runs, without stopping it.
TEST_F(FrontendGo, IsReadyDuringAnySearchIsAnsweredAtOnce) {
    const char* commands[] = {"go infinite", "go ponder wtime 600000 btime 600000",
                              "go depth 999999999", "go wtime 600000 btime 600000",
                              "go movetime 8000"};
    for (const char* command : commands) {
        EngineProcess engine(engineBinary());
        // Timed from a running program: a slow start (Wine on a busy machine) is not measured.
        Lines started;
        ASSERT_TRUE(testsupport::converse(engine, {"position startpos"}, started));
        engine.send(command);
        EXPECT_TRUE(staysSilent(engine, 100));
        engine.send("isready");
        // Search lines may come first; readyok must not wait for the search.
        Lines lines;
        bool answered = false;
        std::string line;
        while (!answered && engine.readLine(line, 2000)) {
            lines.push_back(line);
            answered = line == "readyok";
            EXPECT_EQ(line.find("bestmove"), std::string::npos) << command;
        }
        EXPECT_TRUE(answered) << command;
        EXPECT_TRUE(staysSilent(engine, 200)) << command;  // still searching
        engine.send("stop");
        untilBestMove(engine, 2000);
    }
}

// Commands that need the board or the options wait for a running search to end and then run
// in the order sent; isready, read meanwhile, is answered at once.
TEST_F(FrontendGo, CommandsDuringASearchRunAfterItInOrder) {
    EngineProcess engine(engineBinary());
    Lines started;
    ASSERT_TRUE(testsupport::converse(engine, {}, started));
    testsupport::LineLog log(engine);
    double start = monotonicMs();
    engine.send("go movetime 1500");
    engine.send("position startpos moves e2e4");
    engine.send("setoption name MultiPV value 2");
    engine.send("go depth 2");
    engine.send("isready");
    int ready = log.waitFor("readyok", 1000);
    ASSERT_GE(ready, 0);
    EXPECT_LT(monotonicMs() - start, 1000.0);
    int first = log.waitFor("bestmove", SEARCH_TIMEOUT_MS);
    ASSERT_GT(first, ready);
    EXPECT_GE(monotonicMs() - start, 1400.0);
    int second = log.waitFor("bestmove", SEARCH_TIMEOUT_MS, size_t(first) + 1);
    ASSERT_GT(second, first);
    const Lines lines = log.lines();
    EXPECT_TRUE(isBestMoveLine(lines[size_t(first)], legalMoveTexts(START_FEN)));
    EXPECT_EQ(lines[size_t(first) + 1], "info string set MultiPV to 2");
    const std::set<std::string> black =
        legalMoveTexts("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    EXPECT_TRUE(isBestMoveLine(lines[size_t(second)], black)) << lines[size_t(second)];
    EXPECT_NE(lines[size_t(second) - 1].find(" multipv 2 "), std::string::npos);
}

// stop acts on the running search at once, also while other commands wait for it, and
// reaches as well the search of a go read before it that had not started yet.
TEST_F(FrontendGo, StopEndsEverySearchStartedBeforeIt) {
    struct Case {
        const char* input;
        int bestMoves;
        const char* lastFen;  // the position the last best move is for
    };
    const char* afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    const Case cases[] = {
        {"go depth 999999999\nposition startpos moves e2e4\nstop\n", 1, START_FEN},
        {"go wtime 600000 btime 600000\nsetoption name Hash value 8\nstop\n", 1, START_FEN},
        {"go infinite\nstop\nposition startpos moves e2e4\ngo infinite\nstop\n", 2, afterE4},
        {"go ponder\nstop\nposition startpos moves e2e4\ngo ponder\nponderhit\nstop\n", 2, afterE4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EngineProcess engine(engineBinary());
        Lines started;
        ASSERT_TRUE(testsupport::converse(engine, {}, started));
        engine.sendRaw(c.input);
        Lines lines;
        for (int i = 0; i < c.bestMoves; i++) lines = untilBestMove(engine, 2000);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(c.lastFen))) << lines.back();
    }
}

TEST_F(FrontendGo, StopRightAfterGoGivesALegalMove) {
    const char* commands[] = {"go infinite", "go depth 40", "go ponder", "go"};
    for (const char* command : commands) {
        EngineProcess engine(engineBinary());
        engine.sendRaw(std::string("position startpos moves d2d4\n") + command + "\nstop\n");
        Lines lines = untilBestMove(engine, 5000);
        EXPECT_TRUE(isBestMoveLine(
            lines.back(),
            legalMoveTexts("rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1")))
            << command << ": " << lines.back();
    }
}

TEST_F(FrontendGo, LockedCommandsStopAnUnboundedSearchFirst) {
    EngineProcess engine(engineBinary());
    engine.send("go infinite");
    EXPECT_TRUE(staysSilent(engine, 100));
    engine.send("position startpos moves e2e4");
    engine.send("go depth 3");
    Lines first = untilBestMove(engine, 5000);
    EXPECT_TRUE(isBestMoveLine(first.back(), legalMoveTexts(START_FEN))) << first.back();
    Lines second = untilBestMove(engine, 5000);
    EXPECT_TRUE(isBestMoveLine(
        second.back(),
        legalMoveTexts("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")))
        << second.back();
    engine.send("go ponder");
    engine.send("setoption name MultiPV value 2");
    Lines third = untilBestMove(engine, 5000);
    std::string line;
    ASSERT_TRUE(engine.readLine(line, 5000));
    EXPECT_EQ(line, "info string set MultiPV to 2");
}

TEST_F(FrontendGo, PrintAndPerftWorkDuringASearch) {
    EngineProcess engine(engineBinary());
    engine.send("go infinite");
    engine.send("perft 3");
    engine.send("print");
    Lines lines;
    ASSERT_TRUE(
        engine.readUntil("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", lines, 5000));
    // The count may follow an unfinished search line: it ends a line of its own output.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line == "8902" ||
               (line.size() > 5 && line.compare(line.size() - 5, 5, " 8902") == 0);
    }));
    EXPECT_TRUE(staysSilent(engine, 100));
    engine.send("stop");
    untilBestMove(engine, 5000);
}

// quit stops any search at once, also with commands waiting for it, and the program ends
// cleanly.
TEST_F(FrontendGo, QuitDuringASearchExitsAtOnce) {
    const char* commands[] = {
        "go infinite",        "go ponder",
        "go depth 999999999", "go wtime 600000 btime 600000",
        "go movetime 8000",   "go depth 999999999\nposition startpos moves e2e4\ngo depth 99"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        EngineProcess engine(engineBinary());
        Lines started;
        ASSERT_TRUE(testsupport::converse(engine, {}, started));
        engine.send(command);
        EXPECT_TRUE(staysSilent(engine, 200));
        double start = monotonicMs();
        engine.send("quit");
        EXPECT_EQ(engine.waitExit(3000), 0);
        EXPECT_LT(monotonicMs() - start, 2000.0);
    }
}

// At the end of the input a search that would wait for stop is stopped and answers, and a
// bounded one runs to its end (so do the commands queued behind it); then the program ends.
TEST_F(FrontendGo, EndOfInputLetsBoundedSearchesEndAndStopsTheOthers) {
    struct Case {
        const char* input;
        int bestMoves;
        const char* lastInfo;  // the start of the line before the last best move, if known
        double leastMs;        // the search cannot have answered sooner
    };
    const Case cases[] = {
        {"go depth 9", 1, "info depth 9 ", 0},
        {"go depth 7\nposition startpos moves e2e4\ngo depth 7", 2, "info depth 7 ", 0},
        {"go nodes 40000", 1, "", 0},
        {"go movetime 700", 1, "", 600},
        {"go wtime 3000 btime 3000", 1, "", 0},
        {"position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1\ngo mate 1", 1, "info depth 1 ", 0},
        {"go infinite", 1, "", 0},
        {"go ponder", 1, "", 0},
        {"go", 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        double start = monotonicMs();
        testsupport::ProgramRun run =
            testsupport::runToEnd(engineBinary(), {}, std::string(c.input) + "\n", 30000);
        EXPECT_EQ(run.status, 0);
        EXPECT_GE(monotonicMs() - start, c.leastMs);
        Lines lines = EngineProcess::splitLines(run.output);
        const auto count = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("bestmove ", 0) == 0;
        });
        EXPECT_EQ(count, c.bestMoves) << run.output;
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << lines.back();
        if (*c.lastInfo && lines.size() >= 2) {
            EXPECT_EQ(lines[lines.size() - 2].rfind(c.lastInfo, 0), 0u) << lines[lines.size() - 2];
        }
    }
}

// go mate N searches until it has proven a mate in N moves or fewer, or until another limit
// given with it ends the search.
TEST_F(FrontendGo, MateSearchEndsOnceAMateIsProven) {
    const char* mateInOne = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1";
    const char* mateInTwo = "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1";
    const char* blackMatesInTwo =
        "r2Bk2r/ppp2ppp/3p4/2bNp3/2Pnn1b1/3P4/PP2NPPP/R2QKB1R b KQkq - 1 1";
    struct Case {
        const char* fen;
        const char* go;
        const char* score;  // in the line before the best move; "" when no mate is due
        const char* best;
    };
    const Case cases[] = {
        {mateInOne, "go mate 1", " score mate 1 ", "d1d8"},
        {mateInOne, "go mate 4", " score mate 1 ", "d1d8"},
        {mateInTwo, "go mate 2", " score mate 2 ", "d5f6"},
        {mateInTwo, "go mate 3", " score mate 2 ", "d5f6"},
        {blackMatesInTwo, "go mate 2", " score mate 2 ", "d4f3"},
        {START_FEN, "go mate 2 depth 5", "", ""},
        {START_FEN, "go mate 3 nodes 20000", "", ""},
        {START_FEN, "go mate 3 movetime 300", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + ": " + c.go);
        EngineProcess engine(engineBinary());
        engine.send(std::string("position fen ") + c.fen);
        engine.send(c.go);
        Lines lines = untilBestMove(engine);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(c.fen))) << lines.back();
        if (*c.best) {
            EXPECT_EQ(bestMoveOf(lines), c.best);
        }
        const std::string& info = lines[lines.size() - 2];
        const size_t mate = info.find(*c.score ? c.score : " score mate ");
        EXPECT_EQ(mate != std::string::npos, *c.score != '\0') << info;
    }
}

// Listed moves that are not legal are dropped; a list without a legal move restricts nothing.
TEST_F(FrontendGo, SearchmovesRestrictTheRoot) {
    struct Case {
        const char* go;
        std::set<std::string> allowed;
    };
    const std::set<std::string> all = legalMoveTexts(START_FEN);
    const Case cases[] = {
        {"go depth 5 searchmoves a2a3 h2h4 e2e5", {"a2a3", "h2h4"}},
        {"go depth 3 searchmoves e7e5", all},
        {"go depth 3 searchmoves e2e5 xyz", all},
        {"go depth 3 searchmoves", all},
    };
    for (const Case& c : cases) {
        EngineProcess engine(engineBinary());
        engine.send(c.go);
        Lines lines = untilBestMove(engine);
        ASSERT_FALSE(lines.empty()) << c.go;
        EXPECT_TRUE(isBestMoveLine(lines.back(), c.allowed)) << c.go << ": " << lines.back();
        for (const std::string& line : lines) {
            size_t pv = line.find(" pv ");
            if (line.rfind("info depth", 0) != 0 || pv == std::string::npos) continue;
            EXPECT_TRUE(c.allowed.count(line.substr(pv + 4, 4))) << c.go << ": " << line;
        }
    }
}

// A castling letter that no rook backs no longer keeps the previous game's board, whose
// side to move differs: the search answers for the FEN that was sent.
TEST_F(FrontendGo, FenWithAnUnbackedCastlingLetterIsSearchedAsSent) {
    const char* fen = "r3k2r/8/8/8/8/8/8/4K2R w KQkq - 0 1";
    EngineProcess engine(engineBinary());
    engine.send("position startpos moves e2e4");
    engine.send(std::string("position fen ") + fen);
    engine.send("go depth 4");
    Lines lines = untilBestMove(engine);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "info string FEN read without castling Q");
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(fen))) << lines.back();
}

// Mated or stalemated, the result is said in an info line before the null move.
TEST_F(FrontendGo, NoMoveToPlayGivesTheNullMove) {
    struct Case {
        const char* position;
        const char* go;
        Lines output;
    };
    const char* checkmated =
        "position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
    const char* stalemated = "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
    const Case cases[] = {
        {checkmated, "go depth 3", {"info depth 0 score mate 0", "bestmove 0000 "}},
        {checkmated, "go wtime 1000 btime 1000", {"info depth 0 score mate 0", "bestmove 0000 "}},
        {stalemated, "go depth 3", {"info depth 0 score cp 0", "bestmove 0000 "}},
        {stalemated, "go infinite\nstop", {"info depth 0 score cp 0", "bestmove 0000 "}},
    };
    for (const Case& c : cases) {
        EngineProcess engine(engineBinary());
        engine.send(c.position);
        engine.send(c.go);
        EXPECT_EQ(untilBestMove(engine, 5000), c.output) << c.position << " / " << c.go;
    }
}

// Every search line: a variation of at least one move wherever it names a multipv, and a
// selective depth never below the depth. Bound lines (after 2500 ms) and mates, whose lines
// the table cuts short, are where these once failed; no more lines than moves.
TEST_F(FrontendGo, InfoLinesCarryAVariationAndASelectiveDepthOfAtLeastTheDepth) {
    struct Case {
        const char* fen;
        int multiPv;
        const char* go;
        size_t linesPerDepth;  // 0: not counted (a bound line may come between)
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1, "go depth 40", 1},
        {"k7/8/8/8/8/8/8/K7 w - - 0 1", 5, "go depth 6", 3},  // three legal moves
        {START_FEN, 4, "go movetime 4000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " / " + c.go);
        EngineProcess engine(engineBinary());
        engine.send("setoption name MultiPV value " + std::to_string(c.multiPv));
        engine.send(std::string("position fen ") + c.fen);
        engine.send(c.go);
        Lines lines = untilBestMove(engine, 20000);
        std::map<int, size_t> perDepth;
        for (const std::string& line : lines) {
            int depth = 0, seldepth = 0, multipv = 0;
            if (sscanf(line.c_str(), "info depth %d seldepth %d multipv %d", &depth, &seldepth,
                       &multipv) != 3)
                continue;
            EXPECT_GE(seldepth, depth) << line;
            EXPECT_GE(multipv, 1) << line;
            EXPECT_LE(multipv, std::max(c.multiPv, 1)) << line;
            size_t pv = line.find(" pv ");
            ASSERT_NE(pv, std::string::npos) << line;
            EXPECT_GE(line.size(), pv + 4 + 4) << "empty variation: " << line;
            perDepth[depth]++;
        }
        EXPECT_FALSE(perDepth.empty());
        if (c.linesPerDepth == 0) continue;
        for (const auto& [depth, count] : perDepth)
            EXPECT_EQ(count, c.linesPerDepth) << "depth " << depth;
    }
}

TEST_F(FrontendGo, MultiPvPrintsOneLinePerVariationAndDepth) {
    EngineProcess engine(engineBinary());
    engine.send("setoption name MultiPV value 3");
    engine.send("go depth 4");
    Lines lines = untilBestMove(engine);
    std::vector<Lines> byDepth(5);
    for (const std::string& line : lines) {
        int depth = 0;
        if (sscanf(line.c_str(), "info depth %d seldepth", &depth) == 1 && depth >= 1 && depth <= 4)
            byDepth[size_t(depth)].push_back(line);
    }
    for (int depth = 1; depth <= 4; depth++) {
        const Lines& d = byDepth[size_t(depth)];
        ASSERT_EQ(d.size(), 3u) << "depth " << depth;
        std::set<std::string> firstMoves;
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NE(d[i].find(" multipv " + std::to_string(i + 1) + " "), std::string::npos)
                << d[i];
            size_t pv = d[i].find(" pv ");
            ASSERT_NE(pv, std::string::npos);
            firstMoves.insert(d[i].substr(pv + 4, 4));
        }
        EXPECT_EQ(firstMoves.size(), 3u) << "depth " << depth;
    }
}

TEST_F(FrontendGo, SeveralThreadsSearch) {
    EngineProcess engine(engineBinary());
    engine.send("setoption name Threads value 3");
    engine.send("go depth 6");
    Lines lines = untilBestMove(engine);
    EXPECT_EQ(lines.front(), "info string set Threads to 3");
    EXPECT_TRUE(isBestMoveLine(lines.back(), legalMoveTexts(START_FEN))) << lines.back();
}

}  // namespace
