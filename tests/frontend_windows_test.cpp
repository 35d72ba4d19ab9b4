// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows programs under Wine against the Linux ones of this tree: output with CR LF
// line ends, the same benchmark nodes, Windows paths with spaces and backslashes for the
// evaluation run, the network and the tablebases, and searches on enough threads to bind
// them to processor nodes. Runs in the tests labelled windows (make test-windows), which
// name the Windows build in TARVOLIN_WINDOWS_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/tablebase_setup.h"
#include "tools/lib/random_network.h"

using testsupport::EngineProcess;
using testsupport::ProgramRun;
using testsupport::windowsBuildDir;
using Lines = std::vector<std::string>;

namespace {

constexpr int RUN_TIMEOUT_MS = 120000;

std::string linuxBinary() { return std::string(TARVOLIN_BIN_DIR) + "/tarvolin"; }

std::string windowsBinary(const std::string& name = "tarvolin") {
    return std::string(windowsBuildDir()) + "/" + name + ".exe";
}

ProgramRun run(const std::string& binary, const std::vector<std::string>& args,
               const std::string& input = "", bool keepLineEnds = false) {
    return testsupport::runToEnd(binary, args, input, RUN_TIMEOUT_MS, keepLineEnds);
}

// The commands sent one line at a time, each go command's search waited for to its best
// move, then isready and quit: the whole output of the session, whatever the timing (quit
// would stop a search, and isready is answered during one).
ProgramRun session(const std::string& binary, const std::string& commands) {
    EngineProcess engine(binary);
    Lines lines;
    for (const std::string& line : EngineProcess::splitLines(commands + "isready")) {
        engine.send(line);
        if (line.rfind("go", 0) == 0) engine.readUntil("bestmove", lines, RUN_TIMEOUT_MS);
    }
    engine.readUntil("readyok", lines, RUN_TIMEOUT_MS);
    engine.send("quit");
    ProgramRun run;
    for (const std::string& line : lines) run.output += line + "\n";
    run.output += engine.rawOutputToEnd(RUN_TIMEOUT_MS);
    run.status = engine.waitExit(5000);
    run.errors = engine.errorOutput(1000);
    return run;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The benchmark report with the speed columns cut off.
Lines benchNodes(const std::string& output) {
    Lines nodes;
    for (const std::string& line : EngineProcess::splitLines(output)) {
        if (line.rfind("Bench [#", 0) != 0 && line.rfind("OVERALL:", 0) != 0) continue;
        nodes.push_back(line.substr(0, line.rfind(" nodes ")));
    }
    return nodes;
}

class FrontendWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windowsBuildDir()) GTEST_SKIP() << "no Windows build named: run make test-windows";
        if (access(windowsBinary().c_str(), R_OK) != 0)
            GTEST_SKIP() << "no " << windowsBinary() << ": run make test-windows";
    }
};

TEST_F(FrontendWindows, OutputIsTheLinuxOutputWithCrLf) {
    const std::string input =
        "uci\r\nsetoption name Hash value 8\r\nposition startpos moves e2e4 c7c5\r\n"
        "print\r\nperft 3\r\neval\r\nisready\r\nquit\r\n";
    ProgramRun linuxRun = run(linuxBinary(), {}, input);
    ProgramRun windowsRun = run(windowsBinary(), {}, input, true);
    EXPECT_EQ(windowsRun.status, 0);
    ASSERT_NE(linuxRun.output.find("readyok\n"), std::string::npos) << linuxRun.output;
    EXPECT_EQ(windowsRun.output, withCrLf(linuxRun.output));
}

TEST_F(FrontendWindows, BenchNodesEqualTheLinuxBuild) {
    const Lines expected = benchNodes(run(linuxBinary(), {"bench"}).output);
    ASSERT_EQ(expected.size(), 51u);
    ProgramRun windows = run(windowsBinary(), {"bench"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(benchNodes(windows.output), expected);
}

// The Windows form of a Linux path under Wine, whose drive Z: is the root.
std::string windowsPathOf(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Output lines with the figures that vary from run to run (time, speed) taken out.
std::string withoutTimes(const std::string& output) {
    static const std::regex times(" (time|nps) \\d+");
    return std::regex_replace(output, times, "");
}

// A directory with a space in its name, and its files.
class FrontendWindowsPaths : public FrontendWindows {
protected:
    void SetUp() override {
        FrontendWindows::SetUp();
        char name[] = "/tmp/tarvolin windows XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    std::string file(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    std::string windowsPath(const std::string& name) const {
        return windowsPathOf(dir_ + "/" + name);
    }

    // The commands on the Linux program, and on the Windows program with every Linux path
    // written as a Windows path: the same output apart from those paths.
    void expectSameAsLinux(const std::string& commands, const std::vector<std::string>& paths) {
        std::string windowsCommands = commands;
        for (const std::string& path : paths)
            replaceAll(windowsCommands, path, windowsPathOf(path));
        ProgramRun linuxRun = session(linuxBinary(), commands);
        ProgramRun windowsRun = session(windowsBinary(), windowsCommands);
        ASSERT_NE(linuxRun.output.find("readyok"), std::string::npos) << linuxRun.output;
        std::string windowsOutput = windowsRun.output;
        for (const std::string& path : paths) replaceAll(windowsOutput, windowsPathOf(path), path);
        EXPECT_EQ(withoutTimes(windowsOutput), withoutTimes(linuxRun.output));
        EXPECT_EQ(windowsRun.errors, linuxRun.errors);
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(FrontendWindowsPaths, EvalBookReadsAndReportsWindowsPaths) {
    const std::string fen = "8/8/4k3/8/3PK3/8/8/8 w - - 0 1";
    FILE* positions = fopen(file("positions.fen").c_str(), "w");
    ASSERT_NE(positions, nullptr);
    fprintf(positions, "%s\n", fen.c_str());
    fclose(positions);
    ProgramRun found = run(windowsBinary(), {"evalbook", windowsPath("positions.fen"), "3"});
    EXPECT_EQ(found.status, 0) << found.errors;
    EXPECT_NE(found.output.find("\nFEN: " + fen + "\nTime "), std::string::npos) << found.output;

    const std::string missing = windowsPath("none.fen");
    ProgramRun absent = run(windowsBinary(), {"evalbook", missing, "1"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.output, "");
    EXPECT_EQ(absent.errors, "Unable to open " + missing + "\n");
}

TEST_F(FrontendWindowsPaths, NetworkFileByWindowsPath) {
    const std::string network = file("random 5.nnue");
    ASSERT_TRUE(randomnet::writeNetworkFile(network.c_str(), randomnet::randomNetwork(5)));
    const std::string missing = dir_ + "/missing.nnue";
    expectSameAsLinux("setoption name EvalFile value " + network +
                          "\nposition startpos moves e2e4\neval\ngo depth 7\n"
                          "setoption name EvalFile value " +
                          missing +
                          "\n"
                          "setoption name EvalFile value " +
                          dir_ + "\neval\n",
                      {network, missing, dir_});
}

TEST_F(FrontendWindowsPaths, TablebasesByWindowsPaths) {
    REQUIRE_SYZYGY();
    // A directory list whose first entry holds nothing; on Windows both begin with "Z:".
    const std::string tables = testsupport::syzygyDir();
    expectSameAsLinux("setoption name SyzygyPath value " + dir_ + ";" + tables +
                          "\nposition fen 8/8/8/4k3/8/8/8/KBN5 w - - 0 1\ngo depth 9\n"
                          "setoption name SyzygyPath value " +
                          tables + "\n",
                      {dir_, tables});
}

TEST_F(FrontendWindows, SearchesOnMoreThanEightThreads) {
    ProgramRun uci = session(windowsBinary("tarvolin-popcnt"),
                             "setoption name Threads value 12\nposition startpos\ngo depth 8\n");
    EXPECT_EQ(uci.status, 0);
    Lines lines = EngineProcess::splitLines(uci.output);
    ASSERT_GE(lines.size(), 3u) << uci.output;
    EXPECT_EQ(lines.front(), "info string set Threads to 12");
    EXPECT_EQ(lines[lines.size() - 2].rfind("bestmove ", 0), 0u) << uci.output;
    EXPECT_EQ(lines.back(), "readyok");
    ProgramRun bench = run(windowsBinary("tarvolin-pext"), {"bench", "6", "16"});
    EXPECT_EQ(bench.status, 0);
    EXPECT_EQ(benchNodes(bench.output).size(), 51u) << bench.output;
}

}  // namespace
