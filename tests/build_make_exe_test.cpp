// SPDX-License-Identifier: GPL-3.0-or-later
// make EXE=PATH [EVALFILE=NETWORK], as engine-testing frameworks build the engine: the program
// written to PATH answers uci with the standard options and the network as its EvalFile
// default, plays with them, and its bench ends with the line those frameworks read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/bench_report.h"
#include "support/engine_process.h"
#include "support/temp_dir.h"

using namespace testsupport;

namespace {

// Runs make twice into one scratch build folder, first with a network and then without, and puts
// each program through a uci handshake, a timed search and a bench. Both builds write to the same
// path, so each program is checked before the next build replaces it. Without its environment
// variable the test is skipped.
constexpr int BUILD_TIMEOUT_MS = 40 * 60 * 1000;
// Each run of a built program gets two minutes, against 40 minutes for a build.
constexpr int RUN_TIMEOUT_MS = 120000;

// The network flag decides three things: whether make gets EVALFILE, which EvalFile default uci
// must show, and whether the bench node count must differ from the recorded signature or equal it.
struct ExeCase {
    const char* name;
    bool network;
};

// In this order, in one build folder: the second build must not keep the first one's network.
const ExeCase CASES[] = {
    {"with EVALFILE", true},
    {"without EVALFILE", false},
};

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A failed ASSERT in here returns from this function only, so the caller has to test
// HasFatalFailure before it goes on.
void checkProgram(const std::string& exe, const ExeCase& c) {
    ProgramRun uci = runToEnd(exe, {}, "uci\nquit\n", RUN_TIMEOUT_MS);
    ASSERT_EQ(uci.status, 0) << c.name << ": " << uci.errors;
    const std::vector<std::string> lines = EngineProcess::splitLines(uci.output);
    const std::string evalFile = c.network ? TARVOLIN_NETWORK : "<empty>";
    for (const std::string& expected :
         {std::string("option name Hash type spin default 16 min 2 max 131072"),
          std::string("option name Threads type spin default 1 min 1 max 2048"),
          "option name EvalFile type string default " + evalFile, std::string("uciok")})
        EXPECT_TRUE(hasLine(lines, expected)) << c.name << ": no '" << expected << "'\n"
                                              << uci.output;
    EXPECT_EQ(uci.output.find("info string Network"), std::string::npos) << uci.output;

    // The input ends at go with no quit, so the move has to arrive although no further command
    // follows. The exit status is not compared here.
    ProgramRun game = runToEnd(exe, {},
                               "setoption name Hash value 32\nsetoption name Threads value 2\n"
                               "ucinewgame\nisready\nposition startpos moves e2e4\n"
                               "go wtime 1000 btime 1000 winc 10 binc 10\n",
                               RUN_TIMEOUT_MS);
    EXPECT_TRUE(std::regex_search(game.output, std::regex("\nbestmove [a-h][1-8][a-h][1-8]")))
        << c.name << ": " << game.output;

    ProgramRun bench = runToEnd(exe, {"bench"}, "", RUN_TIMEOUT_MS);
    ASSERT_EQ(bench.status, 0) << c.name << ": " << bench.errors;
    const std::vector<std::string> report = EngineProcess::splitLines(bench.output);
    std::smatch m;
    // back() on an empty vector is undefined, so an empty report must end the check first.
    ASSERT_FALSE(report.empty()) << c.name;
    ASSERT_TRUE(std::regex_match(report.back(), m, benchLastLine()))
        << c.name << ": " << report.back();
    // The hand-written evaluation gives the recorded signature; the network other nodes.
    if (c.network)
        EXPECT_NE(std::stoull(m[1].str()), benchSignature()) << c.name;
    else
        EXPECT_EQ(std::stoull(m[1].str()), benchSignature()) << c.name;
}

TEST(BuildMakeExe, WritesAProgramThatFollowsTheFrameworksConventions) {
    if (!std::getenv("TARVOLIN_SLOW_TESTS"))
        GTEST_SKIP() << "set TARVOLIN_SLOW_TESTS (two Release builds)";
    // Taking the parent twice drops the file name and then its folder: a/b/c gives a.
    const std::filesystem::path source =
        std::filesystem::path(TARVOLIN_BENCH_NODES).parent_path().parent_path();
    const std::filesystem::path scratch = makeTempDirectory("tarvolin_make_exe_");
    for (const ExeCase& c : CASES) {
        const std::string exe = (scratch / "engines" / "under-test").string();
        std::vector<std::string> args = {"-C", source.string(), "EXE=" + exe,
                                         "EXE_BUILD=" + (scratch / "build").string(), "JOBS=4"};
        if (c.network) args.push_back(std::string("EVALFILE=") + TARVOLIN_NETWORK);
        ProgramRun make = runToEnd("make", args, "", BUILD_TIMEOUT_MS);
        ASSERT_EQ(make.status, 0) << c.name << ":\n" << make.output << make.errors;
        checkProgram(exe, c);
        // Leaves the loop instead of returning, so that the scratch folder is still removed.
        if (HasFatalFailure()) break;
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
