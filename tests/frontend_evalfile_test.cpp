// SPDX-License-Identifier: GPL-3.0-or-later
// The EvalFile option and the network through the real programs: the messages for missing
// and directory paths, damaged files refused while the network in use stays, one load for
// the same file twice, the network's value in the eval command, and the same fixed-depth
// search in the three builds and on emulated processors without AVX2; the network that ships
// with the engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "support/engine_process.h"
#include "support/nnue_reference.h"
#include "support/start_tables.h"
#include "support/temp_dir.h"
#include "tools/lib/random_network.h"

using testsupport::converse;
using testsupport::engineBinary;
using testsupport::EngineProcess;
using Lines = std::vector<std::string>;

namespace {

const char* const KIWIPETE =
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
std::string notFound(const std::string& path) {
    return "info string Network " + path + " not found; using the hand-written evaluation";
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A temporary directory (with a space in its name) holding a generated network.
class EvalFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tarvolin net XXXXXX";
        directory_ = new std::string(mkdtemp(pattern) ? pattern : "");
        ASSERT_FALSE(directory_->empty());
        image_ = new std::vector<unsigned char>(randomnet::randomNetwork(3));
        ASSERT_TRUE(randomnet::writeNetworkFile(network().c_str(), *image_));
    }
    static void TearDownTestSuite() {
        unlink(network().c_str());
        unlink(copyPath().c_str());
        rmdir(directory_->c_str());
        delete directory_;
        delete image_;
    }

    static std::string network() { return *directory_ + "/random 3.nnue"; }
    static std::string copyPath() { return *directory_ + "/copy.nnue"; }
    static std::string setEvalFile(const std::string& path) {
        return "setoption name EvalFile value " + path;
    }
    static std::string confirmation(const std::string& path) {
        return "info string set EvalFile to " + path;
    }

    static Lines outputOf(const Lines& commands, const std::string& binary = "tarvolin") {
        EngineProcess engine(engineBinary(binary));
        Lines output;
        EXPECT_TRUE(converse(engine, commands, output, 60000)) << "no readyok";
        engine.send("quit");
        EXPECT_EQ(engine.waitExit(5000), 0);
        return output;
    }

    // The network's value for the position, from white's side.
    static int whiteValue(const char* fen) {
        Board board;
        EXPECT_TRUE(setupFromFen(board, fen, 0));
        int v = testsupport::NetworkReference(*image_).evaluate(board);
        return board.sideToMove == WHITE ? v : -v;
    }

    static std::string* directory_;
    static std::vector<unsigned char>* image_;
};

std::string* EvalFile::directory_ = nullptr;
std::vector<unsigned char>* EvalFile::image_ = nullptr;

// A FIFO or a device is refused at once, without waiting for a writer or reading the device;
// no confirmation follows.
TEST_F(EvalFile, PathsThatHoldNoNetworkDisableIt) {
    const std::string fifo = *directory_ + "/fifo.nnue";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    const std::string paths[] = {*directory_ + "/missing.nnue", *directory_, fifo, "/dev/zero"};
    for (const std::string& path : paths)
        EXPECT_EQ(outputOf({setEvalFile(path)}), Lines{notFound(path)}) << path;
    unlink(fifo.c_str());
}

// A file that is not a network of this layout is refused with the reason, and the network
// in use (none at first, then a loaded one) goes on evaluating.
TEST_F(EvalFile, DamagedFilesAreRefusedAndTheNetworkInUseStays) {
    using Image = std::vector<unsigned char>;
    const char* const SIZE = "its size is not 21022697 bytes";
    const char* const LAYOUT = "its header does not name this network's layout";
    const char* const TEXT = "its header text does not end in a newline and zero bytes";
    struct Case {
        const char* damage;
        void (*apply)(Image& image);
        const char* reason;
    };
    const Case cases[] = {
        {"one byte short", [](Image& image) { image.pop_back(); }, SIZE},
        {"one byte more", [](Image& image) { image.push_back(0); }, SIZE},
        {"a megabyte more", [](Image& image) { image.resize(image.size() + (1 << 20), 7); }, SIZE},
        {"header of random bytes",
         [](Image& image) {
             uint64_t state = 5;
             for (size_t i = 0; i < NET_HEADER_SIZE; i++) image[i] = uint8_t(nextRandom(state));
         },
         LAYOUT},
        {"another feature layer width in the header",
         [](Image& image) { image[std::string(NET_ARCHITECTURE).find("256")] = '1'; }, LAYOUT},
        {"text without its newline",
         [](Image& image) { *std::find(image.begin(), image.end(), '\n') = ' '; }, TEXT},
        {"a byte after the text", [](Image& image) { image[NET_HEADER_SIZE - 1] = 1; }, TEXT},
        {"the zero word set", [](Image& image) { image[NET_ZERO_WORD + 3] = 0x80; },
         "the word before the hidden layers is not zero"},
    };
    const std::string damaged = *directory_ + "/damaged.nnue";
    const std::string networkValue =
        "NNUE evaluation: " + std::to_string(whiteValue(START_FEN)) + " (White's view)";
    auto refusal = [&](const Case& c, const std::string& kept) {
        return "info string Network " + damaged + " refused: " + c.reason + "; still using " + kept;
    };
    for (const Case& c : cases) {
        Image image = *image_;
        c.apply(image);
        ASSERT_TRUE(randomnet::writeNetworkFile(damaged.c_str(), image)) << damaged;
        EngineProcess engine(engineBinary());
        Lines output;
        ASSERT_TRUE(converse(engine, {setEvalFile(damaged), "eval"}, output)) << c.damage;
        ASSERT_GE(output.size(), 4u) << c.damage;
        EXPECT_EQ(output[0], refusal(c, "the hand-written evaluation")) << c.damage;
        EXPECT_FALSE(contains(output, confirmation(damaged))) << c.damage;
        EXPECT_EQ(output[output.size() - 2].find("NNUE"), std::string::npos) << c.damage;
        ASSERT_TRUE(
            converse(engine, {setEvalFile(network()), setEvalFile(damaged), "eval"}, output, 60000))
            << c.damage;
        ASSERT_GE(output.size(), 5u) << c.damage;
        EXPECT_EQ(output[1], refusal(c, network())) << c.damage;
        EXPECT_FALSE(contains(output, confirmation(damaged))) << c.damage;
        EXPECT_EQ(output[output.size() - 2], networkValue) << c.damage;
    }
    unlink(damaged.c_str());
}

TEST_F(EvalFile, SameFileTwiceLoadsOnceAndConfirmsTwice) {
    ASSERT_TRUE(randomnet::writeNetworkFile(copyPath().c_str(), *image_));
    EngineProcess engine(engineBinary());
    Lines output;
    ASSERT_TRUE(converse(engine, {setEvalFile(copyPath())}, output));
    EXPECT_EQ(output, Lines{confirmation(copyPath())});
    // Gone from the disk: a second load would fail, the same name is not loaded again.
    unlink(copyPath().c_str());
    ASSERT_TRUE(converse(engine, {setEvalFile(copyPath()), "eval"}, output));
    ASSERT_GE(output.size(), 3u);
    EXPECT_EQ(output[0], confirmation(copyPath()));
    const std::string expected = std::to_string(whiteValue(START_FEN)) + " (White's view)";
    EXPECT_EQ(output[output.size() - 2], "NNUE evaluation: " + expected);
    // Another name that holds nothing disables the network again.
    ASSERT_TRUE(converse(engine, {setEvalFile(copyPath() + "x"), "eval"}, output));
    EXPECT_EQ(output[0], notFound(copyPath() + "x"));
    EXPECT_EQ(output.back().find("NNUE"), std::string::npos);
    EXPECT_EQ(output[output.size() - 2].find("NNUE"), std::string::npos);
}

TEST_F(EvalFile, EvalCommandPrintsTheNetworkValue) {
    struct Case {
        const char* position;
        const char* fen;
        bool network;
    };
    const Case cases[] = {
        {"position startpos", START_FEN, true},
        {"position startpos moves e2e4",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", true},
        // A queen and a rook up: beyond the gate, the hand-written evaluation answers.
        {"position fen 3k4/8/8/8/8/8/8/RQ2K3 b - - 0 1", "3k4/8/8/8/8/8/8/RQ2K3 b - - 0 1", false},
    };
    for (const Case& c : cases) {
        Lines output = outputOf({setEvalFile(network()), c.position, "eval"});
        ASSERT_GE(output.size(), 3u);
        const std::string value = std::to_string(whiteValue(c.fen)) + " (White's view)";
        if (c.network) {
            EXPECT_EQ(output[output.size() - 2], "NNUE evaluation: " + value) << c.position;
            EXPECT_EQ(output.back(), "Final evaluation: " + value) << c.position;
        } else {
            EXPECT_EQ(output[output.size() - 2].find("NNUE"), std::string::npos) << c.position;
            EXPECT_EQ(output.back().rfind("Final evaluation: ", 0), 0u) << c.position;
        }
    }
}

// The last depth line's node count and the best move of a fixed-depth search; with an
// emulator ({program, arguments}), the engine runs under it.
std::string searchResult(const std::string& binary, Lines setup, const Lines& emulator = {}) {
    Lines words = emulator;
    words.push_back(engineBinary(binary));
    EngineProcess engine(words.front(), Lines(words.begin() + 1, words.end()));
    Lines output;
    setup.push_back(KIWIPETE);
    EXPECT_TRUE(converse(engine, setup, output, 60000));
    engine.send("go depth 9");
    EXPECT_TRUE(engine.readUntil("bestmove", output, 60000)) << binary;
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(5000), 0);
    if (output.size() < 2) return "";
    const std::string& last = output[output.size() - 2];
    const size_t nodes = last.find(" nodes ");
    if (nodes == std::string::npos) return last;
    return last.substr(nodes, last.find(" nps") - nodes) + " " + output.back();
}

// The plain build's search result after the setup, which the other two builds must equal.
std::string resultOfTheThreeBuilds(const Lines& setup) {
    const std::string plain = searchResult("tarvolin", setup);
    EXPECT_EQ(searchResult("tarvolin-popcnt", setup), plain);
    EXPECT_EQ(searchResult("tarvolin-pext", setup), plain);
    return plain;
}

TEST_F(EvalFile, FixedDepthSearchAgreesInTheThreeBuilds) {
    const std::string plain = resultOfTheThreeBuilds({setEvalFile(network())});
    // The network made a difference.
    const std::string handWritten = searchResult("tarvolin", {});
    EXPECT_NE(handWritten, plain);
    // Nothing evaluated before a change of network is used after it.
    const Lines loadAfterSearch = {KIWIPETE, "go depth 9", setEvalFile(network())};
    EXPECT_EQ(searchResult("tarvolin", loadAfterSearch), plain);
    const Lines dropAfterSearch = {setEvalFile(network()), KIWIPETE, "go depth 9",
                                   setEvalFile(*directory_)};
    EXPECT_EQ(searchResult("tarvolin", dropAfterSearch), handWritten);
}

// The builds without AVX2 use it for the network where the processor has it; on processors
// without it (emulated) they run their own code and search alike.
TEST_F(EvalFile, FixedDepthSearchAgreesOnProcessorsWithoutAvx2) {
    if (testsupport::windowsBuildDir()) GTEST_SKIP() << "emulated for the Linux programs only";
    if (system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-x86_64 not installed (Debian package qemu-user)";
    struct Emulated {
        const char* binary;
        const char* processor;
    };
    // qemu64: x86-64 with SSE3, no SSSE3 or POPCNT; Nehalem: SSSE3 and POPCNT, no AVX.
    const Emulated cases[] = {{"tarvolin", "qemu64"}, {"tarvolin-popcnt", "Nehalem"}};
    const Lines setup = {setEvalFile(network())};
    const std::string native = searchResult("tarvolin", setup);
    for (const Emulated& c : cases)
        EXPECT_EQ(searchResult(c.binary, setup, {"qemu-x86_64", "-cpu", c.processor}), native)
            << c.binary << " on " << c.processor;
}

TEST_F(EvalFile, ShippedNetworkLoadsEvaluatesTheStartSensiblyAndSearchesAlike) {
    const std::string path = TARVOLIN_NETWORK;
    Lines output = outputOf({setEvalFile(path), "eval"});
    ASSERT_GE(output.size(), 3u);
    EXPECT_EQ(output[0], confirmation(path));
    const std::string line = output[output.size() - 2];
    const std::string prefix = "NNUE evaluation: ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int value = std::atoi(line.c_str() + prefix.size());
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 100);
    EXPECT_NE(resultOfTheThreeBuilds({setEvalFile(path)}), searchResult("tarvolin", {}));
}

// A relative EvalFile or SyzygyPath names what is in the working directory, else what is
// beside the program (a copy in a folder of its own, started elsewhere).
TEST_F(EvalFile, RelativePathsAreLookedForInTheWorkingDirectoryThenBesideTheProgram) {
    namespace fs = std::filesystem;
    const fs::path root = testsupport::makeTempDirectory("tarvolin beside ");
    const fs::path programDir = root / "program", workDir = root / "work";
    fs::create_directories(programDir / "nets");
    fs::create_directories(programDir / "tables");
    fs::create_directories(workDir / "nets");
    const fs::path program = programDir / fs::path(engineBinary()).filename();
    fs::copy_file(engineBinary(), program);
    ASSERT_TRUE(randomnet::writeNetworkFile((programDir / "nets/x.nnue").c_str(), *image_));
    std::vector<unsigned char> damaged = *image_;
    damaged.pop_back();
    ASSERT_TRUE(randomnet::writeNetworkFile((workDir / "nets/damaged.nnue").c_str(), damaged));
    ASSERT_TRUE(randomnet::writeNetworkFile((programDir / "nets/damaged.nnue").c_str(), *image_));
    // The program's folder as it names it: under Wine the Unix root is drive Z.
    std::string beside = programDir.string() + "/";
    if (testsupport::isWindowsProgram(program.string())) {
        beside = "Z:" + beside;
        std::replace(beside.begin(), beside.end(), '/', '\\');
    }
    struct Case {
        const char* command;
        std::string expected;  // a line of the answer
    };
    const Case cases[] = {
        {"setoption name EvalFile value nets/x.nnue", confirmation(beside + "nets/x.nnue")},
        {"setoption name EvalFile value nets/damaged.nnue",
         "info string Network nets/damaged.nnue refused: its size is not 21022697 bytes; still "
         "using the hand-written evaluation"},
        {"setoption name EvalFile value nets/none.nnue", notFound("nets/none.nnue")},
        {"setoption name SyzygyPath value tables;elsewhere",
         "info string set SyzygyPath to " + beside + "tables;elsewhere"},
    };
    for (const Case& c : cases) {
        EngineProcess engine(program.string(), {}, workDir.string());
        Lines output;
        ASSERT_TRUE(converse(engine, {c.command}, output, 60000)) << c.command;
        EXPECT_TRUE(contains(output, c.expected)) << c.command << "\n" << output.front();
    }
    // The network found beside the program evaluates.
    EngineProcess engine(program.string(), {}, workDir.string());
    Lines output;
    ASSERT_TRUE(converse(engine, {cases[0].command, "eval"}, output, 60000));
    ASSERT_GE(output.size(), 3u);
    EXPECT_EQ(output[output.size() - 2],
              "NNUE evaluation: " + std::to_string(whiteValue(START_FEN)) + " (White's view)");
    fs::remove_all(root);
}

}  // namespace
