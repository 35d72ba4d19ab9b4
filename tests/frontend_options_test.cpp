// SPDX-License-Identifier: GPL-3.0-or-later
// Options of the real program that change what a search prints or plays: the expected result
// in the info lines, limited strength, and the button that clears the hash.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "support/engine_process.h"

using testsupport::converse;
using testsupport::engineBinary;
using testsupport::EngineProcess;
using Lines = std::vector<std::string>;

namespace {

constexpr int SEARCH_TIMEOUT_MS = 60000;

// The lines of one search after the commands, up to and including the best-move line.
Lines searchLines(const Lines& commands, const std::string& go) {
    EngineProcess engine(engineBinary());
    Lines output, lines;
    EXPECT_TRUE(converse(engine, commands, output)) << "no readyok";
    engine.send(go);
    EXPECT_TRUE(engine.readUntil("bestmove", lines, SEARCH_TIMEOUT_MS)) << go;
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(5000), 0);
    return lines;
}

Lines infoLinesWithScore(const Lines& lines) {
    Lines scored;
    for (const std::string& line : lines)
        if (line.rfind("info ", 0) == 0 && line.find(" score ") != std::string::npos)
            scored.push_back(line);
    return scored;
}

// The value of the word after key in the line, or fallback when the line has no such word.
long long wordAfter(const std::string& line, const std::string& key, long long fallback = -1) {
    size_t at = line.find(" " + key + " ");
    return at == std::string::npos ? fallback : std::stoll(line.substr(at + key.size() + 2));
}

const std::string SHOW_WDL = "setoption name UCI_ShowWDL value true";

// Every scored line carries the three shares right after its score, summing to 1000, with
// the larger of win and loss on the side of the score's sign.
TEST(FrontendOptions, ShowWdlPutsTheExpectedResultInEveryScoredLine) {
    struct Case {
        Lines commands;
        const char* go;
    };
    const Case cases[] = {
        {{SHOW_WDL}, "go depth 8"},
        {{SHOW_WDL, "setoption name MultiPV value 3"}, "go depth 6"},
        {{SHOW_WDL, "position fen 4k3/8/8/8/8/8/8/QQ2K3 w - - 0 1"}, "go depth 6"},
        {{SHOW_WDL, "position fen 4k3/8/8/8/8/8/8/QQ2K3 b - - 0 1"}, "go depth 6"},
        {{SHOW_WDL, "position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1"}, "go depth 6"},
    };
    const std::regex shape(
        "info depth \\d+ seldepth \\d+ multipv \\d+ score (cp|mate) (-?\\d+) wdl (\\d+) (\\d+) "
        "(\\d+) (lowerbound |upperbound )?time .*");
    for (const Case& c : cases) {
        const Lines scored = infoLinesWithScore(searchLines(c.commands, c.go));
        ASSERT_FALSE(scored.empty()) << c.commands.back();
        for (const std::string& line : scored) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
            const int score = std::stoi(m[2]), win = std::stoi(m[3]), loss = std::stoi(m[5]);
            EXPECT_EQ(win + std::stoi(m[4]) + loss, 1000) << line;
            if (score > 0) {
                EXPECT_GE(win, loss) << line;
            }
            if (score < 0) {
                EXPECT_LE(win, loss) << line;
            }
            if (m[1] == "mate") {
                EXPECT_EQ(score > 0 ? win : loss, 1000) << line;
            }
        }
    }
}

TEST(FrontendOptions, RootsWithoutMovesShowTheirResult) {
    struct Case {
        const char* fen;
        const char* line;
    };
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
         "info depth 0 score mate 0 wdl 0 0 1000"},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0 wdl 0 1000 0"},
    };
    for (const Case& c : cases) {
        const Lines lines =
            searchLines({SHOW_WDL, std::string("position fen ") + c.fen}, "go depth 5");
        EXPECT_EQ(lines, (Lines{c.line, "bestmove 0000 "})) << c.fen;
    }
}

TEST(FrontendOptions, WdlIsLeftOutByDefaultAndWhenTurnedOff) {
    for (const Lines& commands :
         {Lines{}, Lines{SHOW_WDL, "setoption name UCI_ShowWDL value false"}}) {
        const Lines scored = infoLinesWithScore(searchLines(commands, "go depth 6"));
        ASSERT_FALSE(scored.empty());
        for (const std::string& line : scored)
            EXPECT_EQ(line.find(" wdl "), std::string::npos) << line;
    }
}

// The first move of the last line printed for each line number: the moves the search can
// play when it ends inside an iteration.
std::set<std::string> lastLineMoves(const Lines& lines) {
    std::map<long long, std::string> moves;
    for (const std::string& line : infoLinesWithScore(lines)) {
        size_t pv = line.find(" pv ");
        if (pv == std::string::npos) continue;
        moves[wordAfter(line, "multipv")] = line.substr(pv + 4, line.find(' ', pv + 4) - pv - 4);
    }
    std::set<std::string> texts;
    for (const auto& entry : moves) texts.insert(entry.second);
    return texts;
}

// A limited search ends by its node budget on a long clock, larger for a higher Elo; it shows
// four lines and plays the first move of one of them.
TEST(FrontendOptions, LimitedStrengthSearchesLessTheLowerTheElo) {
    long long previousNodes = 0;
    for (int elo : {ELO_LOWEST, (ELO_LOWEST + ELO_HIGHEST) / 2, ELO_HIGHEST}) {
        const Lines lines = searchLines({"setoption name UCI_LimitStrength value true",
                                         "setoption name UCI_Elo value " + std::to_string(elo)},
                                        "go wtime 3600000 btime 3600000");
        const Lines scored = infoLinesWithScore(lines);
        ASSERT_FALSE(scored.empty()) << elo;
        const long long nodes = wordAfter(scored.back(), "nodes");
        EXPECT_GT(nodes, previousNodes) << elo;
        previousNodes = nodes;
        std::set<long long> shown;
        for (const std::string& line : scored) shown.insert(wordAfter(line, "multipv"));
        EXPECT_EQ(shown, (std::set<long long>{1, 2, 3, 4})) << elo;
        const std::string& best = lines.back();
        const std::string move = best.substr(9, best.find(' ', 9) - 9);
        EXPECT_EQ(lastLineMoves(lines).count(move), 1u) << elo << ": " << best;
    }
}

// The Elo alone changes nothing while the strength is not limited; a limit of the go command
// below the budget still holds.
TEST(FrontendOptions, EloTakesEffectOnlyWithLimitedStrength) {
    struct Case {
        Lines commands;
        const char* go;
        long long lines;
    };
    const Case cases[] = {
        {{"setoption name UCI_Elo value " + std::to_string(ELO_LOWEST)}, "go depth 5", 1},
        {{"setoption name UCI_LimitStrength value true",
          "setoption name UCI_LimitStrength value false"},
         "go depth 5",
         1},
        {{"setoption name UCI_LimitStrength value true"}, "go depth 3", 4},
        {{"setoption name UCI_LimitStrength value true", "setoption name MultiPV value 6"},
         "go depth 3",
         6},
    };
    for (const Case& c : cases) {
        const Lines scored = infoLinesWithScore(searchLines(c.commands, c.go));
        ASSERT_FALSE(scored.empty()) << c.go;
        long long most = 0, deepest = 0;
        for (const std::string& line : scored) {
            most = std::max(most, wordAfter(line, "multipv"));
            deepest = std::max(deepest, wordAfter(line, "depth"));
        }
        EXPECT_EQ(most, c.lines) << c.commands.back();
        EXPECT_EQ(deepest, wordAfter(c.go, "depth")) << c.commands.back();
    }
}

// After the table is cleared, as after a new game, a search repeats the first one's count
// exactly; without it the second search profits from the first.
TEST(FrontendOptions, ClearHashMakesTheNextSearchRepeatTheFirst) {
    struct Case {
        const char* between;
        bool repeats;
    };
    const Case cases[] = {
        {"setoption name Clear Hash", true},
        {"setoption name clear hash", true},
        {"ucinewgame", true},
        {"isready", false},
    };
    for (const Case& c : cases) {
        EngineProcess engine(engineBinary());
        Lines output, first, second;
        ASSERT_TRUE(converse(engine, {"position startpos moves e2e4"}, output));
        engine.send("go depth 10");
        ASSERT_TRUE(engine.readUntil("bestmove", first, SEARCH_TIMEOUT_MS));
        engine.send(c.between);
        engine.send("go depth 10");
        ASSERT_TRUE(engine.readUntil("bestmove", second, SEARCH_TIMEOUT_MS));
        const long long firstNodes = wordAfter(infoLinesWithScore(first).back(), "nodes");
        const long long secondNodes = wordAfter(infoLinesWithScore(second).back(), "nodes");
        EXPECT_EQ(firstNodes == secondNodes, c.repeats)
            << c.between << ": " << firstNodes << " then " << secondNodes;
        engine.send("quit");
        EXPECT_EQ(engine.waitExit(5000), 0);
    }
}

}  // namespace
