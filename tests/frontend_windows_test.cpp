// The Windows programs under Wine against the Linux ones of this tree: output with CR LF
// line ends, the same benchmark nodes, Windows paths with spaces and backslashes, and
// searches on enough threads to bind them to processor nodes. Runs in the tests labelled
// windows (make test-windows), which name the Windows build in TARVOLIN_WINDOWS_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_process.h"

using testsupport::EngineProcess;
using testsupport::windowsBuildDir;
using Lines = std::vector<std::string>;

namespace {

constexpr int RUN_TIMEOUT_MS = 120000;

std::string linuxBinary() { return std::string(TARVOLIN_BIN_DIR) + "/tarvolin"; }

std::string windowsBinary(const std::string& name = "tarvolin") {
    return std::string(windowsBuildDir()) + "/" + name + ".exe";
}

struct ProgramRun {
    int status;
    std::string output;
    std::string errors;
};

// Runs a program to its end with the given input; CR LF is kept when keepLineEnds is set.
ProgramRun run(const std::string& binary, const std::vector<std::string>& args,
               const std::string& input = "", bool keepLineEnds = false) {
    EngineProcess engine(binary, args);
    if (keepLineEnds) engine.keepLineEnds();
    engine.sendRaw(input);
    engine.closeInput();
    ProgramRun result;
    result.output = engine.rawOutputToEnd(RUN_TIMEOUT_MS);
    result.status = engine.waitExit(5000);
    result.errors = engine.errorOutput(1000);
    return result;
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

// A directory with a space in its name, reached through Wine's drive Z: (the root).
class FrontendWindowsPaths : public FrontendWindows {
protected:
    void SetUp() override {
        FrontendWindows::SetUp();
        char name[] = "/tmp/tarvolin windows XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        if (dir_.empty()) return;
        unlink((dir_ + "/positions.fen").c_str());
        rmdir(dir_.c_str());
    }

    std::string windowsPath(const std::string& file) const {
        std::string path = "Z:" + dir_ + "/" + file;
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    std::string dir_;
};

TEST_F(FrontendWindowsPaths, EvalBookReadsAndReportsWindowsPaths) {
    const std::string fen = "8/8/4k3/8/3PK3/8/8/8 w - - 0 1";
    FILE* file = fopen((dir_ + "/positions.fen").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fprintf(file, "%s\n", fen.c_str());
    fclose(file);
    ProgramRun found = run(windowsBinary(), {"evalbook", windowsPath("positions.fen"), "3"});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.output.find("\nFEN: " + fen + "\nTime "), std::string::npos) << found.output;

    const std::string missing = windowsPath("none.fen");
    ProgramRun absent = run(windowsBinary(), {"evalbook", missing, "1"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.output, "");
    EXPECT_EQ(absent.errors, "Unable to open " + missing + "\n");
}

TEST_F(FrontendWindows, SearchesOnMoreThanEightThreads) {
    ProgramRun uci = run(windowsBinary("tarvolin-popcnt"), {},
                         "setoption name Threads value 12\nposition startpos\ngo depth 8\n"
                         "isready\nquit\n");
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
