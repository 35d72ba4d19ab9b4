// SPDX-License-Identifier: GPL-3.0-or-later
// The tablebases through the real program: the option lines, the root answered by the
// tables with AnalysisMode off (its info line, its wait for stop or ponderhit) and the
// ignored moves with it on, the cases that search, tablebase scores found below the root, and
// the options of the fifty-move rule and the probe limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/tablebase_setup.h"
#include "support/temp_dir.h"

using testsupport::converse;
using testsupport::engineBinary;
using testsupport::EngineProcess;
using Lines = std::vector<std::string>;

namespace {

const std::string KQK = "position fen 8/8/8/6k1/8/8/8/K6Q w - - 0 1";

class TablebaseEngine : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SYZYGY();
        Lines output;
        ASSERT_TRUE(converse(
            engine_, {"setoption name SyzygyPath value " + testsupport::syzygyDir()}, output));
        EXPECT_EQ(output, (Lines{"info string Found 46 WDL, 0 DTM and 44 DTZ tablebase files. "
                                 "Largest 5-men",
                                 "info string set SyzygyPath to " + testsupport::syzygyDir()}));
    }
    void TearDown() override {
        engine_.send("quit");
        EXPECT_EQ(engine_.waitExit(5000), 0);
    }

    // The lines of a search, up to and including the best-move line.
    Lines searchLines(const Lines& commands, const std::string& go) {
        Lines output, lines;
        EXPECT_TRUE(converse(engine_, commands, output));
        engine_.send(go);
        EXPECT_TRUE(engine_.readUntil("bestmove", lines, 60000)) << go;
        return lines;
    }

    EngineProcess engine_{engineBinary()};
};

bool hasSearchLines(const Lines& lines) {
    for (const std::string& l : lines)
        if (l.rfind("info depth", 0) == 0) return true;
    return false;
}

// The tables answer without a search and say so in one info line: the chosen move and the
// score the search gives a tablebase result one ply down, every ranked move a hit.
TEST_F(TablebaseEngine, RootAnsweredByTheTablesPrintsOneScoredLine) {
    struct Case {
        Lines commands;
        const char* score;
        int tbhits;
        const char* move;
    };
    const Case cases[] = {
        {{KQK}, "cp 31127", 23, "a1b2"},
        {{"position fen 8/8/8/6k1/8/8/8/K6Q b - - 0 1"}, "cp -31127", 5, "g5f4"},
        {{"position fen 4k3/8/8/3r4/8/8/8/R3K3 w - - 0 1"}, "cp 0", 13, "a1a7"},
        // More lines asked for than the one legal move: one line.
        {{"setoption name MultiPV value 3", "position fen k7/8/1K6/8/8/8/8/7R b - - 0 1"},
         "cp -31127",
         1,
         "a8b8"},
    };
    for (const Case& c : cases) {
        Lines lines = searchLines(c.commands, "go depth 20");
        ASSERT_EQ(lines.size(), 2u) << c.commands.back();
        const std::regex info("info depth 1 seldepth 1 multipv 1 score " + std::string(c.score) +
                              " time \\d+ nodes 0 nps 0 tbhits " + std::to_string(c.tbhits) +
                              " hashfull \\d+ pv " + c.move + " ");
        EXPECT_TRUE(std::regex_match(lines[0], info)) << lines[0];
        EXPECT_EQ(lines[1], std::string("bestmove ") + c.move + " ");
        engine_.send("setoption name MultiPV value 1");
    }
}

// An infinite or pondering search answered by the tables still waits for its release.
TEST_F(TablebaseEngine, RootAnsweredByTheTablesKeepsTheMoveUntilStopOrPonderhit) {
    for (const char* go : {"go infinite", "go ponder wtime 1000 btime 1000"}) {
        testsupport::LineLog log(engine_);
        engine_.send(KQK);
        engine_.send(go);
        ASSERT_GE(log.waitFor("info depth 1 ", 20000), 0) << go;
        engine_.send("isready");
        int ready = log.waitFor("readyok", 20000);
        ASSERT_GE(ready, 0) << go;
        EXPECT_EQ(log.waitFor("bestmove", 0), -1) << go;
        engine_.send(std::string(go) == "go infinite" ? "stop" : "ponderhit");
        int best = log.waitFor("bestmove", 20000);
        ASSERT_GT(best, ready) << go;
        EXPECT_EQ(log.lines()[size_t(best)], "bestmove a1b2 ") << go;
    }
}

TEST_F(TablebaseEngine, AnalysisModeNamesTheIgnoredMovesAndSearchesTheRest) {
    Lines lines = searchLines({"setoption name AnalysisMode value true", KQK}, "go depth 6");
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(
        Lines(lines.begin(), lines.begin() + 3),
        (Lines{"info string ignoring h1h4 as per Syzygy", "info string ignoring h1h5 as per Syzygy",
               "info string ignoring h1h6 as per Syzygy"}));
    EXPECT_EQ(lines[3].rfind("info depth 1 ", 0), 0u) << lines[3];
    for (const char* ignored : {"h1h4", "h1h5", "h1h6"})
        EXPECT_EQ(lines.back().find(ignored), std::string::npos) << lines.back();
}

// At the fifty-move limit the root's distance says a plain loss while every move's own
// distance says a loss saved by the rule: the moves of the best class are searched.
TEST_F(TablebaseEngine, AnalysisModeAlwaysLeavesMovesToSearch) {
    Lines lines = searchLines({"setoption name AnalysisMode value true",
                               "position fen 8/7p/7k/1P6/4K3/8/8/8 b - - 99 60"},
                              "go depth 4");
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "info string no move keeps the Syzygy result; searching the best-ranked moves");
    EXPECT_EQ(lines[1].rfind("info depth 1 ", 0), 0u) << lines[1];
    const std::set<std::string> moves = {"bestmove h6g7", "bestmove h6g6", "bestmove h6g5",
                                         "bestmove h6h5"};
    const std::string& last = lines.back();
    EXPECT_EQ(moves.count(last.substr(0, last.find(' ', 9))), 1u) << last;
}

TEST_F(TablebaseEngine, RootStepIsNotTriedForSeveralLinesSearchmovesOrCastling) {
    struct Case {
        Lines commands;
        const char* go;
    };
    const Case cases[] = {
        {{"setoption name MultiPV value 2", KQK}, "go depth 3"},
        {{KQK}, "go depth 3 searchmoves a1b2 h1h2"},
        {{"position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"}, "go depth 3"},
    };
    for (const Case& c : cases) {
        Lines lines = searchLines(c.commands, c.go);
        EXPECT_TRUE(hasSearchLines(lines)) << c.go;
        engine_.send("setoption name MultiPV value 1");
    }
}

TEST_F(TablebaseEngine, TablebaseWinBelowTheRootScoresAsTablebaseWinMinusPly) {
    // Queen takes the loose knight into a won KQRvKR: a win found at ply 1.
    Lines lines = searchLines({"position fen 5rk1/8/1n6/8/3Q4/8/8/4R1K1 w - - 0 1"}, "go depth 8");
    ASSERT_GE(lines.size(), 2u);
    const std::string& last = lines[lines.size() - 2];
    EXPECT_NE(last.find(" score cp 31127 "), std::string::npos) << last;
    size_t at = last.find(" tbhits ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoull(last.substr(at + 8)), 0u) << last;
    EXPECT_EQ(lines.back().rfind("bestmove d4b6 ", 0), 0u) << lines.back();
}

// Near the fifty-move limit a won or lost ending is a draw by the rule; with the rule off the
// tables' answer is a win or loss again.
TEST_F(TablebaseEngine, FiftyMoveRuleOffCountsSpoiltResultsAsDecided) {
    struct Case {
        const char* rule;
        const char* fen;
        const char* score;
        const char* move;
    };
    const Case cases[] = {
        {"true", "8/8/8/6k1/8/8/8/K6Q w - - 95 1", "cp 0", "a1b2"},
        {"false", "8/8/8/6k1/8/8/8/K6Q w - - 95 1", "cp 31127", "a1b2"},
        {"true", "8/8/8/6k1/8/8/8/K6Q b - - 95 1", "cp 0", "g5f4"},
        {"false", "8/8/8/6k1/8/8/8/K6Q b - - 95 1", "cp -31127", "g5f4"},
        {"false", "8/8/8/6k1/8/8/8/K6Q w - - 0 1", "cp 31127", "a1b2"},
        {"false", "4k3/8/8/3r4/8/8/8/R3K3 w - - 0 1", "cp 0", "a1a7"},
    };
    for (const Case& c : cases) {
        Lines lines = searchLines({std::string("setoption name Syzygy50MoveRule value ") + c.rule,
                                   std::string("position fen ") + c.fen},
                                  "go depth 20");
        ASSERT_EQ(lines.size(), 2u) << c.rule << " " << c.fen;
        const std::regex info("info depth 1 seldepth 1 multipv 1 score " + std::string(c.score) +
                              " time .* pv " + c.move + " ");
        EXPECT_TRUE(std::regex_match(lines[0], info)) << c.rule << ": " << lines[0];
    }
}

// Below the root: the knight takes the rook into a win of two knights against a pawn that
// the fifty-move rule spoils.
TEST_F(TablebaseEngine, FiftyMoveRuleOffScoresSpoiltWinsBelowTheRootAsWins) {
    struct Case {
        const char* rule;
        const char* score;
    };
    const Case cases[] = {{"true", "cp 0"}, {"false", "cp 31127"}};
    for (const Case& c : cases) {
        Lines lines = searchLines({std::string("setoption name Syzygy50MoveRule value ") + c.rule,
                                   "position fen 8/3p4/1k5K/8/8/6N1/8/5N1r w - - 0 1"},
                                  "go depth 8");
        ASSERT_GE(lines.size(), 2u) << c.rule;
        const std::string& last = lines[lines.size() - 2];
        EXPECT_NE(last.find(std::string(" score ") + c.score + " "), std::string::npos)
            << c.rule << ": " << last;
        EXPECT_EQ(lines.back().rfind("bestmove g3h1", 0), 0u) << c.rule << ": " << lines.back();
        engine_.send("ucinewgame");
    }
}

unsigned long long tbhitsOf(const std::string& line) {
    size_t at = line.find(" tbhits ");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + 8));
}

// Positions of more pieces than the limit are not probed, at the root or below it.
TEST_F(TablebaseEngine, ProbeLimitKeepsLargerPositionsFromTheTables) {
    // Queen takes the knight into a won five-piece ending.
    const std::string capture = "position fen 5rk1/8/1n6/8/3Q4/8/8/4R1K1 w - - 0 1";
    struct Case {
        const char* limit;
        const std::string& position;
        bool answeredAtRoot;
        bool probed;
        bool winOnePlyDown;  // the score of a tablebase win one ply below the root
    };
    const Case cases[] = {
        {"7", KQK, true, true, true},       {"3", KQK, true, true, true},
        {"2", KQK, false, false, false},    {"0", KQK, false, false, false},
        {"7", capture, false, true, true},  {"5", capture, false, true, true},
        {"4", capture, false, true, false}, {"0", capture, false, false, false},
    };
    for (const Case& c : cases) {
        Lines lines = searchLines(
            {std::string("setoption name SyzygyProbeLimit value ") + c.limit, c.position},
            "go depth 8");
        ASSERT_GE(lines.size(), 2u) << c.limit;
        const std::string& last = lines[lines.size() - 2];
        const std::string what = std::string(c.limit) + " " + c.position + ": " + last;
        EXPECT_EQ(lines.size() == 2, c.answeredAtRoot) << what;
        EXPECT_EQ(tbhitsOf(last) > 0, c.probed) << what;
        EXPECT_EQ(last.find(" score cp 31127 ") != std::string::npos, c.winOnePlyDown) << what;
    }
}

TEST_F(TablebaseEngine, EmptyPathReleasesTheTablesAndTheRootIsSearched) {
    Lines output;
    ASSERT_TRUE(converse(engine_, {"setoption name SyzygyPath value <empty>"}, output));
    EXPECT_EQ(output, (Lines{"info string set SyzygyPath to <empty>"}));
    EXPECT_TRUE(hasSearchLines(searchLines({KQK}, "go depth 3")));
}

}  // namespace

namespace {

// The node count of the last info line of a search of the program with the tables.
unsigned long long nodesWithTables(const std::string& binary, const std::string& fen, int depth) {
    EngineProcess engine(engineBinary(binary));
    Lines output, lines;
    EXPECT_TRUE(converse(
        engine,
        {"setoption name SyzygyPath value " + testsupport::syzygyDir(), "position fen " + fen},
        output));
    engine.send("go depth " + std::to_string(depth));
    EXPECT_TRUE(engine.readUntil("bestmove", lines, 60000)) << binary;
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(5000), 0);
    if (lines.size() < 2) return 0;
    const std::string& last = lines[lines.size() - 2];
    size_t at = last.find(" nodes ");
    return at == std::string::npos ? 0 : std::stoull(last.substr(at + 7));
}

TEST(TablebaseBuilds, ThreeBuildsSearchTheSameTreeWithTables) {
    REQUIRE_SYZYGY();
    const std::string fen = "6k1/5p2/8/8/8/8/5PK1/3R2r1 w - - 0 1";
    unsigned long long plain = nodesWithTables("tarvolin", fen, 14);
    EXPECT_GT(plain, 0u);
    EXPECT_EQ(nodesWithTables("tarvolin-popcnt", fen, 14), plain);
    EXPECT_EQ(nodesWithTables("tarvolin-pext", fen, 14), plain);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

void copyWithChange(const std::string& name, const fs::path& dir, size_t cut, size_t damageAt) {
    std::ifstream in(fs::path(testsupport::syzygyDir()) / name, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    bytes.resize(bytes.size() - cut);
    if (damageAt < bytes.size()) bytes[damageAt] ^= 0x5A;
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A damaged magic and a cut file: both reported, neither used, and the root is searched
// instead of answered by them.
TEST(TablebaseDamage, DamagedAndIncompleteFilesAreReportedAndTheSearchGoesOn) {
    REQUIRE_SYZYGY();
    fs::path dir = testsupport::makeTempDirectory("tarvolin-tb-");
    copyWithChange("KQvK.rtbw", dir, 0, 1);
    copyWithChange("KQvK.rtbz", dir, 0, std::string::npos);
    copyWithChange("KRvK.rtbw", dir, 1, std::string::npos);
    {
        EngineProcess engine(engineBinary());
        Lines output, lines;
        ASSERT_TRUE(converse(engine, {"setoption name SyzygyPath value " + dir.string()}, output));
        EXPECT_EQ(output, (Lines{"info string Incomplete tablebase file KRvK.rtbw",
                                 "info string Found 1 WDL, 0 DTM and 1 DTZ tablebase files. "
                                 "Largest 3-men",
                                 "info string set SyzygyPath to " + dir.string()}));
        engine.send(KQK);
        engine.send("go depth 4");
        EXPECT_TRUE(engine.readUntil("bestmove", lines, 20000));
        EXPECT_TRUE(hasSearchLines(lines));
        // Found by the root step, reported once: the search's probes pass the table over.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "info string Damaged tablebase file KQvK.rtbw, not used");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
        engine.send("quit");
        EXPECT_EQ(engine.waitExit(5000), 0);
        std::string errors = engine.errorOutput(1000);
        EXPECT_NE(errors.find("Incomplete tablebase file KRvK.rtbw\n"), std::string::npos)
            << errors;
        EXPECT_NE(errors.find("Corrupted table.\n"), std::string::npos) << errors;
    }
    fs::remove_all(dir);
}

}  // namespace
