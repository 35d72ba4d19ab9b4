// SPDX-License-Identifier: GPL-3.0-or-later
// The tune program: every input checked before training, refused with one line and a failure
// status, and weights written through temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/random_play.h"
#include "support/search_setup.h"
#include "support/temp_dir.h"
#include "tools/lib/tuner.h"

namespace {

// Records of random play.
std::vector<PositionRecord> sampleRecords() {
    std::vector<PositionRecord> records;
    int i = 0;
    for (const std::string& fen : testsupport::randomFens(8, 90, 2024)) {
        Board board = testsupport::boardFrom(fen.c_str());
        // Scores run from -200 to 199 and start over at every 400th record, and results go round
        // 0, 1, 2. The fixed seed gives the same 644 records on each call, a number the holdout
        // messages below depend on.
        records.push_back(makeRecord(board, i % 400 - 200, i % 3));
        i++;
    }
    return records;
}

// The tune program in this build directory, run to its end.
int runTune(const std::vector<std::string>& args, std::string& errors) {
    testsupport::EngineProcess p(std::string(TARVOLIN_BIN_DIR) + "/tools/tune", args);
    // -1 is no status the tests expect, so a program that did not start fails them. errors is not
    // touched then.
    if (!p.started()) return -1;
    p.closeInput();
    const int status = p.waitExit(120000);
    errors = p.errorOutput();
    return status;
}

class TuneProgram : public testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::makeTempDirectory("tune_test_");
        // ten.bin holds the first ten of the same records, too few for the default share of
        // held-out positions.
        std::vector<PositionRecord> records = sampleRecords();
        writeRecords("records.bin", records.data(), records.size());
        writeRecords("ten.bin", records.data(), 10);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Returns void because the ASSERT macros leave the function with a plain return. They end this
    // helper only; the test that called it goes on, marked as failed.
    void writeRecords(const std::string& name, const PositionRecord* records, size_t count) {
        FILE* f = fopen(at(name).c_str(), "wb");
        ASSERT_TRUE(f && appendRecords(f, records, count));
        fclose(f);
    }
    void writeText(const std::string& name, const std::string& text) {
        FILE* f = fopen(at(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::filesystem::path dir;
};

// Every input is checked before any training: one line naming the file or the option, and a
// failure status (2 for the command line, 1 for the files).
TEST_F(TuneProgram, RefusesBadInputsBeforeTraining) {
    // Each line is padded to 32 bytes, the size of a record, so 20 lines make 640 bytes and the
    // size gives nothing away. The program has to look at the contents.
    std::string fens;  // FEN lines whose size passes for records
    while (fens.size() < 640) fens += "8/8/8/8/8/8/8/K6k w - - 0 1    \n";
    writeText("fens.txt", fens);
    writeText("tables.cpp", "no markers\n");
    PositionRecord bad[2] = {sampleRecords()[0], sampleRecords()[1]};
    // Only the second record is spoiled, so the error has to name record 1 at byte 1 * 32 and not
    // just the file.
    bad[1].score = -31000;
    writeRecords("mate.bin", bad, 2);
    const std::string data = at("records.bin");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The mate.bin case puts a good file first, so later --data files must be checked too. A
    // holdout has to stay below the positions actually used, which --max-positions lowers to 5.
    // Five percent of ten records is half a position, which rounds down to none.
    const Case cases[] = {
        {{"--data", at("fens.txt")},
         1,
         at("fens.txt") + ": record 0 (byte 0): no playable position"},
        {{"--data", data, "--data", at("mate.bin")},
         1,
         at("mate.bin") + ": record 1 (byte 32): score beyond the mate bounds"},
        {{"--data", at("missing.bin")}, 1, at("missing.bin") + ": cannot read"},
        {{"--data", "/dev/zero"}, 1, "/dev/zero: cannot read (not a regular file)"},
        {{"--data", data, "--tables", dir.string()},
         1,
         "cannot read " + dir.string() + ": not a regular file"},
        {{"--data", data, "--holdout", "644"}, 1, "--holdout 644 is not below the 644 positions"},
        {{"--data", data, "--max-positions", "5", "--holdout", "5"},
         1,
         "--holdout 5 is not below the 5 positions"},
        {{"--data", at("ten.bin")}, 1, "10 positions hold out none at 5%"},
        {{"--data", data, "--epochs", "0"}, 2, "--epochs takes a whole number from 1"},
        {{"--data", data, "--batch", "-4"}, 2, "--batch takes a whole number from 1"},
        {{"--data", data, "--lambda", "1.5"}, 2, "--lambda takes a number from 0 to 1, not '1.5'"},
        {{"--data", data, "--lr", "fast"}, 2, "--lr takes a number from 0, not 'fast'"},
        {{"--data", data, "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"--data", data, "--threads"}, 2, "--threads needs a value"},
        {{"--data", data, "--tables", at("none.cpp")}, 1, "cannot read " + at("none.cpp")},
        {{"--data", data, "--tables", at("tables.cpp")},
         1,
         at("tables.cpp") + ": no \"// clang-format off\" line"},
        {{"--data", data, "--networks", at("none")},
         1,
         "--networks " + at("none") + " is not a directory"},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_EQ(runTune(c.args, errors), c.status) << c.message;
        // rfind with position 0 can match only at the very start, so this tests that the output
        // begins with the message.
        EXPECT_EQ(errors.rfind("tune: " + c.message, 0), 0u) << errors;
        // Exactly one line break also means that no report of a training run got into the error
        // output.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// The weights go to temporary files renamed into place: a write that fails leaves the old
// file whole and ends the run with the file named.
TEST_F(TuneProgram, FailedWriteKeepsTheOldWeights) {
    writeText("pawn_king.txt", "old\n");
    // A directory in the place of the temporary file makes opening it for writing fail, whatever
    // rights the user running the test has.
    std::filesystem::create_directory(dir / "pawn_king.txt.tmp");
    std::string errors;
    EXPECT_EQ(runTune({"--data", at("records.bin"), "--epochs", "1", "--threads", "2", "--networks",
                       dir.string()},
                      errors),
              1);
    // The default holdout is 5 percent, and 644 * 5 / 100 rounds down to 32. The line shows that
    // training had begun, so the failure came from the write and not from the checks of the input.
    EXPECT_NE(errors.find("(32 positions)"), std::string::npos) << errors;
    // The leading line break requires the error to start a line of its own after the training
    // reports.
    EXPECT_NE(errors.find("\ntune: cannot write " + at("pawn_king.txt.tmp") + ": "),
              std::string::npos)
        << errors;
    std::ifstream old(at("pawn_king.txt"));
    std::string line;
    std::getline(old, line);
    EXPECT_EQ(line, "old");

    // With the directory out of the way the same command must succeed, which shows that nothing
    // else had stopped it.
    std::filesystem::remove(dir / "pawn_king.txt.tmp");
    ASSERT_EQ(runTune({"--data", at("records.bin"), "--epochs", "1", "--threads", "2", "--networks",
                       dir.string()},
                      errors),
              0)
        << errors;
    PawnKingNet net;
    std::ifstream fresh(at("pawn_king.txt"));
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(fresh)),
                           std::istreambuf_iterator<char>());
    // Parsing the text back shows that the old line was replaced by a complete set of weights.
    EXPECT_TRUE(parsePawnKingText(text.c_str(), net));
    // The temporary name is gone once the file has been renamed into place.
    EXPECT_FALSE(std::filesystem::exists(dir / "pawn_king.txt.tmp"));
}

}  // namespace
