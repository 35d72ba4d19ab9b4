// SPDX-License-Identifier: GPL-3.0-or-later
// The two command-line modes of the real program: the benchmark report, its node count
// against the recorded signature (and that of the network bench of nnuebench) and its
// reproducibility across builds and runs, and the evaluation run over a file of FENs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "support/bench_report.h"
#include "support/engine_process.h"

using testsupport::benchLastLine;
using testsupport::benchSignature;
using testsupport::engineBinary;
using testsupport::EngineProcess;
using testsupport::ProgramRun;
using Lines = std::vector<std::string>;

namespace {

const std::string SEPARATOR(81, '=');
constexpr int BENCH_POSITIONS = 50;
// Two separators around the position lines, the OVERALL line and the last line.
constexpr size_t REPORT_LINES = BENCH_POSITIONS + 4;
constexpr int RUN_TIMEOUT_MS = 60000;

ProgramRun runProgram(const std::string& binary, const std::vector<std::string>& args) {
    return testsupport::runToEnd(engineBinary(binary), args, "", RUN_TIMEOUT_MS);
}

// The report at the end of a benchmark run: the lines from the first separator on.
Lines benchReport(const std::string& output) {
    // A missing separator, or one with no line before it, gives an empty report, which the callers
    // catch by its size. The second check also makes it valid to look at the line before the
    // separator.
    Lines lines = EngineProcess::splitLines(output);
    auto first = std::find(lines.begin(), lines.end(), SEPARATOR);
    if (first == lines.end() || first == lines.begin()) return {};
    EXPECT_EQ(*(first - 1), "") << "the report starts with an empty line";
    return Lines(first, lines.end());
}

// A report line without its speed column, which varies from run to run.
std::string withoutSpeed(const std::string& line) {
    // The search runs from the right and the cut falls before the word, so the node count stays in
    // the comparison: "OVERALL: 1234 nodes 5678 nps" becomes "OVERALL: 1234". Separator lines come
    // back whole.
    size_t nodes = line.rfind(" nodes ");
    return nodes == std::string::npos ? line : line.substr(0, nodes);
}

TEST(FrontendBench, ReportFormat) {
    ProgramRun run = runProgram("tarvolin", {"bench", "3"});
    ASSERT_EQ(run.status, 0);
    Lines report = benchReport(run.output);
    ASSERT_EQ(report.size(), REPORT_LINES);
    EXPECT_EQ(report[0], SEPARATOR);
    EXPECT_EQ(report[BENCH_POSITIONS + 1], SEPARATOR);
    const std::regex benchLine(
        "Bench \\[# ([ \\d]\\d)\\] ( *-?\\d+) cp  Best:( *[a-h][1-8][a-h][1-8][nbrq]?)  "
        "Ponder:( *[a-h][1-8][a-h][1-8][nbrq]?) ( *\\d+) nodes ( *\\d+) nps");
    unsigned long long total = 0;
    for (int i = 1; i <= BENCH_POSITIONS; i++) {
        std::smatch m;
        const std::string& line = report[size_t(i)];
        ASSERT_TRUE(std::regex_match(line, m, benchLine)) << line;
        EXPECT_EQ(std::stoi(m[1].str()), i);
        EXPECT_GE(m[2].length(), 5);
        EXPECT_EQ(m[3].length(), 6);
        EXPECT_EQ(m[4].length(), 6);
        EXPECT_GE(m[5].length(), 12);
        EXPECT_GE(m[6].length(), 8);
        EXPECT_GT(std::stoull(m[5].str()), 0u) << line;
        total += std::stoull(m[5].str());
    }
    std::smatch m;
    const std::regex overall("OVERALL: ( *\\d+) nodes ( *\\d+) nps");
    const std::string& overallLine = report[BENCH_POSITIONS + 2];
    ASSERT_TRUE(std::regex_match(overallLine, m, overall)) << overallLine;
    EXPECT_GE(m[1].length(), 53);
    EXPECT_EQ(std::stoull(m[1].str()), total);
    const unsigned long long speed = std::stoull(m[2].str());
    ASSERT_TRUE(std::regex_match(report.back(), m, benchLastLine())) << report.back();
    EXPECT_EQ(std::stoull(m[1].str()), total);
    EXPECT_EQ(std::stoull(m[2].str()), speed);
    // Every search went to the requested depth and no deeper.
    EXPECT_NE(run.output.find("info depth 3 "), std::string::npos);
    EXPECT_EQ(run.output.find("info depth 4 "), std::string::npos);
}

TEST(FrontendBench, DefaultBenchPrintsTheSignatureInEveryBuild) {
    const unsigned long long signature = benchSignature();
    ASSERT_GT(signature, 0u) << TARVOLIN_BENCH_NODES;
    for (const char* binary : {"tarvolin", "tarvolin-popcnt", "tarvolin-pext"}) {
        ProgramRun run = runProgram(binary, {"bench"});
        ASSERT_EQ(run.status, 0) << binary;
        Lines report = benchReport(run.output);
        std::smatch m;
        ASSERT_FALSE(report.empty()) << binary;
        ASSERT_TRUE(std::regex_match(report.back(), m, benchLastLine()))
            << binary << ": " << report.back();
        EXPECT_EQ(std::stoull(m[1].str()), signature) << binary;
    }
}

// The search with the shipped network that nnuebench runs, at depth 9, in the three builds and
// in nnuecount, whose counts must be compiled in and change nothing, each with the network code
// that the processor runs and with the build's own (the tools are built for Linux only).
TEST(FrontendBench, NetworkBenchPrintsItsSignatureInEveryBuild) {
    if (testsupport::windowsBuildDir()) GTEST_SKIP() << "nnuebench is built for Linux only";
    const unsigned long long signature = benchSignature(TARVOLIN_NETWORK_BENCH_NODES);
    ASSERT_GT(signature, 0u) << TARVOLIN_NETWORK_BENCH_NODES;
    const std::regex overall("OVERALL: +(\\d+) nodes +\\d+ nps");
    const std::regex counts(
        "evaluations ([1-9]\\d*); per evaluation, perspectives refreshed 0\\.\\d+.*");
    struct Tool {
        const char* name;
        const char* ownCode;
    };
    const Tool tools[] = {{"nnuebench", "SSE2"},
                          {"nnuebench-popcnt", "SSSE3"},
                          {"nnuebench-pext", "AVX2"},
                          {"nnuecount", "SSE2"}};
    for (const bool baseline : {false, true})
        for (const Tool& t : tools) {
            const std::string tool = std::string(TARVOLIN_BIN_DIR) + "/tools/" + t.name;
            if (baseline) setenv(BASELINE_VARIABLE, "1", 1);
            ProgramRun run =
                testsupport::runToEnd(tool, {TARVOLIN_NETWORK, "9"}, "", RUN_TIMEOUT_MS);
            unsetenv(BASELINE_VARIABLE);
            const std::string code = baseline || !cpuFeatures().avx2 ? t.ownCode : "AVX2";
            const std::string label = tool + (baseline ? " (baseline)" : "");
            ASSERT_EQ(run.status, 0) << label << ": " << run.errors;
            const size_t network = run.output.find("bench 9, network ");
            ASSERT_NE(network, std::string::npos) << run.output;
            const Lines lines = EngineProcess::splitLines(run.output.substr(network));
            std::smatch m;
            ASSERT_GE(lines.size(), 3u) << run.output;
            EXPECT_EQ(lines[0], "bench 9, network " TARVOLIN_NETWORK ", " + code + " code");
            ASSERT_TRUE(std::regex_match(lines[1], m, overall)) << label << ": " << lines[1];
            EXPECT_EQ(std::stoull(m[1].str()), signature) << label;
            EXPECT_EQ(std::regex_match(lines[2], counts), t.name == std::string("nnuecount"))
                << label << ": " << lines[2];
        }
}

TEST(FrontendBench, SameNodesInEveryBuildAndRun) {
    const std::vector<std::string> args = {"bench", "5"};
    ProgramRun plain = runProgram("tarvolin", args);
    Lines expected = benchReport(plain.output);
    ASSERT_EQ(expected.size(), REPORT_LINES);
    for (const char* binary : {"tarvolin", "tarvolin-popcnt", "tarvolin-pext"}) {
        Lines report = benchReport(runProgram(binary, args).output);
        ASSERT_EQ(report.size(), expected.size()) << binary;
        for (size_t i = 0; i < report.size(); i++)
            EXPECT_EQ(withoutSpeed(report[i]), withoutSpeed(expected[i])) << binary;
    }
}

// A profile-optimised build keeps the bench output of its instrumented build, which was
// compiled from the same source without profile use; skipped in a build without profile.
TEST(FrontendBench, ProfileOptimisedProgramsRepeatTheirTrainingRun) {
    for (const std::string suffix : {"", "-popcnt", "-pext"}) {
        const std::string path = std::string(TARVOLIN_BIN_DIR) + "/profile" + suffix + "/bench.txt";
        std::ifstream file(path);
        if (!file) GTEST_SKIP() << "no profile training run in this build (" << path << ")";
        const std::string training((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        int deepest = 0;
        const std::regex info("info depth (\\d+) ");
        for (std::sregex_iterator i(training.begin(), training.end(), info), end; i != end; ++i)
            deepest = std::max(deepest, std::stoi((*i)[1]));
        Lines expected = benchReport(training);
        ASSERT_EQ(expected.size(), REPORT_LINES) << path;
        Lines report =
            benchReport(runProgram("tarvolin" + suffix, {"bench", std::to_string(deepest)}).output);
        ASSERT_EQ(report.size(), expected.size()) << suffix;
        for (size_t i = 0; i < report.size(); i++)
            EXPECT_EQ(withoutSpeed(report[i]), withoutSpeed(expected[i])) << suffix;
    }
}

TEST(FrontendBench, ArgumentsOfZeroOrBelowTakeTheirDefaults) {
    // Depth 1 with default threads and table; extra arguments are ignored.
    ProgramRun run = runProgram("tarvolin", {"bench", "1", "0", "-4", "extra", "words"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(benchReport(run.output).size(), REPORT_LINES);
    EXPECT_EQ(run.output.find("info depth 2 "), std::string::npos);
}

TEST(FrontendBench, HelpPrintsTheUsageAndExits) {
    for (const char* word : {"--help", "-h"}) {
        ProgramRun run = runProgram("tarvolin", {word});
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.output.rfind("Usage: tarvolin ", 0), 0u) << run.output;
        for (const char* mode : {"tarvolin bench [depth", "tarvolin evalbook FILE"})
            EXPECT_NE(run.output.find(mode), std::string::npos) << word << ": " << mode;
        EXPECT_EQ(run.errors, "") << word;
    }
}

// A first word that is no mode is an error of one line on standard error, before any work.
TEST(FrontendBench, OtherFirstArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"Bench", "1"}, "tarvolin: unknown argument \"Bench\" (see tarvolin --help)\n"},
        {{"benchx", "1"}, "tarvolin: unknown argument \"benchx\" (see tarvolin --help)\n"},
        {{"uci"}, "tarvolin: unknown argument \"uci\" (see tarvolin --help)\n"},
        {{"--threads", "4"}, "tarvolin: unknown argument \"--threads\" (see tarvolin --help)\n"},
        {{"evalbook"}, "tarvolin: evalbook needs a FILE (see tarvolin --help)\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = testsupport::runToEnd(engineBinary(), c.args, "isready\n", RUN_TIMEOUT_MS);
        EXPECT_EQ(run.status, 2) << c.args[0];
        EXPECT_EQ(run.output, "") << c.args[0];
        EXPECT_EQ(run.errors, c.error);
    }
}

// The search lines and best move of the last search, without times and speeds: the "info
// depth" lines after the line before the final best move that is none of them.
Lines lastSearch(const std::string& output) {
    static const std::regex TIMES(" time \\d+| nps \\d+");
    Lines lines = EngineProcess::splitLines(output), kept;
    size_t start = lines.size() - 1;
    while (start > 0 && lines[start - 1].rfind("info depth ", 0) == 0) start--;
    for (size_t i = start; i < lines.size(); i++)
        kept.push_back(std::regex_replace(lines[i], TIMES, ""));
    return kept;
}

// bench typed in the command loop prints the command line's report, whatever the engine's
// network, table and earlier searches, and then leaves the engine as a new table of its own
// size would: the next search prints the same as after "setoption name Hash".
TEST(FrontendBench, BenchInTheCommandLoopMatchesTheCommandLine) {
    const std::string setUp = "setoption name EvalFile value " + std::string(TARVOLIN_NETWORK) +
                              "\nsetoption name Hash value 8\ngo depth 6\n";
    const std::string search = "position startpos moves e2e4\ngo depth 9\n";
    auto loopRun = [&](const std::string& between) {
        return testsupport::runToEnd(engineBinary(), {}, setUp + between + search, RUN_TIMEOUT_MS);
    };
    ProgramRun commandLine = runProgram("tarvolin", {"bench", "5", "1", "4"});
    ProgramRun withBench = loopRun("bench 5 1 4\n");
    ProgramRun withResize = loopRun("setoption name Hash value 8\n");
    ASSERT_EQ(withBench.status, 0);
    Lines expected = benchReport(commandLine.output), report = benchReport(withBench.output);
    ASSERT_EQ(expected.size(), REPORT_LINES);
    ASSERT_GE(report.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(withoutSpeed(report[i]), withoutSpeed(expected[i])) << i;
    Lines after = lastSearch(withBench.output);
    ASSERT_GE(after.size(), 2u);
    EXPECT_NE(after[0].find(" score cp "), std::string::npos) << after[0];
    EXPECT_EQ(after, lastSearch(withResize.output));
}

// Holds the one input file of a test and deletes it afterwards, also when an assertion has ended
// the test early.
class FrontendEvalBook : public ::testing::Test {
protected:
    void TearDown() override {
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Meant for one call per test: a second call would overwrite path_ and leave the first file on
    // the disk. The contents are written as they are, without a final newline, which the test of
    // the last line depends on.
    const std::string& fileWith(const std::string& contents) {
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/tarvolin_evalbook_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
        close(fd);
        path_ = name;
        return path_;
    }

    std::string path_;
};

const std::regex TIME_LINE("Time \\d+ms");

TEST_F(FrontendEvalBook, EmptyFilePrintsOnlyTheTime) {
    ProgramRun run = runProgram("tarvolin", {"evalbook", fileWith("")});
    EXPECT_EQ(run.status, 0);
    Lines lines = EngineProcess::splitLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_TRUE(std::regex_match(lines[0], TIME_LINE)) << lines[0];
    // The split lines do not show whether the last one was terminated, so the raw output is
    // checked.
    EXPECT_EQ(run.output.back(), '\n');
}

TEST_F(FrontendEvalBook, MissingFileFailsWithoutOutput) {
    // The directory itself does not exist, so opening the file must fail.
    const std::string missing = "/tmp/tarvolin_no_such_dir/none.fen";
    ProgramRun run = runProgram("tarvolin", {"evalbook", missing, "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "Unable to open " + missing + "\n");
}

TEST_F(FrontendEvalBook, SearchesEachLineAndSkipsInvalidOnes) {
    const std::string first = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    const std::string last = "8/8/4k3/8/3PK3/8/8/8 w - - 0 1";
    // The file holds a valid line, a line of plain words, an empty line and a valid line without a
    // newline. The empty line counts as invalid too, hence two skips.
    ProgramRun run =
        runProgram("tarvolin", {"evalbook", fileWith(first + "\nnot a position\n\n" + last), "2"});
    ASSERT_EQ(run.status, 0);
    Lines lines = EngineProcess::splitLines(run.output);
    // Search lines, the first echo, two skipped lines, search lines, the last echo with the
    // time directly after it (the last line had no newline).
    std::vector<std::string> kinds;
    for (const std::string& line : lines) {
        // A line of no known kind stands for itself, so unexpected output shows up in the
        // comparison below.
        std::string kind = line.rfind("info depth ", 0) == 0                          ? "search"
                           : line.rfind("info string skipping invalid FEN: ", 0) == 0 ? "skip"
                           : line.rfind("FEN: ", 0) == 0                              ? "fen"
                                                                                      : line;
        // Only neighbouring search lines are merged, because their number is not fixed. Repeated
        // skips or echoes stay separate: search, search, fen, skip, skip becomes search, fen,
        // skip, skip.
        if (kinds.empty() || kinds.back() != kind || kind != "search") kinds.push_back(kind);
    }
    const std::vector<std::string> expected = {"search", "fen", "skip", "skip", "search", "fen"};
    EXPECT_EQ(kinds, expected) << run.output;
    auto echo = std::find(lines.begin(), lines.end(), "FEN: " + first);
    EXPECT_NE(echo, lines.end());
    ASSERT_FALSE(lines.empty());
    const std::string& end = lines.back();
    ASSERT_EQ(end.rfind("FEN: " + last + "Time ", 0), 0u) << end;
    // 5 is the length of "FEN: ", so the rest of the line starts at the word Time.
    EXPECT_TRUE(std::regex_match(end.substr(5 + last.size()), TIME_LINE)) << end;
    EXPECT_EQ(run.output.find("info depth 3 "), std::string::npos);
}

// Seven queens and two rooks face a bare king. The echo follows the search, so finding it together
// with status 0 shows that the search of this position came to its end.
TEST_F(FrontendEvalBook, OverwhelmingMaterialIsSearchedToTheEnd) {
    const std::string crowd = "4QQ2/5Q2/k4K2/7Q/4Q3/1R2Q3/8/2R1Q3 w - - 0 1";
    ProgramRun run = runProgram("tarvolin", {"evalbook", fileWith(crowd + "\n"), "4"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("FEN: " + crowd + "\n"), std::string::npos) << run.output;
}

}  // namespace
