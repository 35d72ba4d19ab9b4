// SPDX-License-Identifier: GPL-3.0-or-later
// The game file programs: datagen writing whole games that read as the records it writes
// otherwise, appending to them, and gameconv turning one kind of file into the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/start_tables.h"
#include "support/temp_dir.h"
#include "tools/lib/gamefile.h"

namespace {

using testsupport::EngineProcess;

// Returns the program's exit status, or -1 when it did not start, a value that matches none of the
// statuses 0, 1 and 2 the tests expect. In that case errors is left as it was.
int runTool(const char* name, const std::vector<std::string>& args, std::string* errors = nullptr) {
    EngineProcess p(std::string(TARVOLIN_BIN_DIR) + "/tools/" + name, args);
    if (!p.started()) return -1;
    // The input is closed before the wait, so a program that read it would meet end of file
    // instead of holding up the test.
    p.closeInput();
    const int status = p.waitExit(120000);
    if (errors) *errors = p.errorOutput();
    return status;
}

// The buffer takes its size from the file before the read. A short read fails the test with the
// path but still returns the full-sized buffer, its unread tail zero.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size()) << path;
    fclose(f);
    return bytes;
}

// A failed read is recorded without stopping the caller, so callers check the number of records
// before they use the memory.
std::vector<PositionRecord> recordsOf(const std::string& path) {
    std::vector<PositionRecord> records;
    std::string error;
    EXPECT_TRUE(readTrainingFile(path.c_str(), 2, records, error)) << error;
    return records;
}

class GamePrograms : public testing::Test {
protected:
    void SetUp() override { folder = testsupport::makeTempDirectory("gameconv_"); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

// The fixed seed is what lets separate runs be compared byte for byte: every run with these
// arguments is expected to play the same three games.
const std::vector<std::string> GAMES = {"--games", "3", "--nodes", "1000", "--seed", "21"};

// Runs differ only in the output path, so the ending of the name, .bin or .games, is what decides
// the kind of file written.
std::vector<std::string> writing(const std::string& out) {
    std::vector<std::string> args = GAMES;
    args.insert(args.end(), {"--out", out});
    return args;
}

TEST_F(GamePrograms, DatagenGamesHoldItsRecordsAndConvertBothWays) {
    const std::string bin = path("a.bin"), games = path("a.games"), converted = path("c.games"),
                      back = path("back.bin");
    ASSERT_EQ(runTool("datagen", writing(bin)), 0);
    ASSERT_EQ(runTool("datagen", writing(games)), 0);
    const std::vector<uint8_t> records = bytesOf(bin);
    // Guards against an empty or tiny output, on which the comparisons below would prove little.
    ASSERT_GT(records.size(), 100 * sizeof(PositionRecord));
    const std::vector<PositionRecord> fromGames = recordsOf(games);
    // The sizes must agree before memcmp, which reads records.size() bytes from both buffers.
    ASSERT_EQ(fromGames.size() * sizeof(PositionRecord), records.size());
    EXPECT_EQ(memcmp(fromGames.data(), records.data(), records.size()), 0);
    // A record takes 32 bytes, so this bound leaves fewer than 5 1/3 bytes a position, with the
    // magic and the whole record that opens each game included.
    EXPECT_LT(std::filesystem::file_size(games) * 6, records.size());

    ASSERT_EQ(runTool("gameconv", {bin, converted}), 0);
    // The converter sees records only and has to work out the moves between them. Equal size shows
    // that it joined them into the same games: a split would add another length and another whole
    // record.
    EXPECT_EQ(std::filesystem::file_size(converted), std::filesystem::file_size(games));
    ASSERT_EQ(runTool("gameconv", {converted, back, "--threads", "2"}), 0);
    // Equality of whole files also covers the order of the records, which two threads must not
    // change.
    EXPECT_EQ(bytesOf(back), records);
}

TEST_F(GamePrograms, DatagenAppendsGamesAfterCuttingAHalfWrittenOne) {
    const std::string games = path("append.games");
    ASSERT_EQ(runTool("datagen", writing(games)), 0);
    const std::vector<uint8_t> once = bytesOf(games);
    FILE* f = fopen(games.c_str(), "ab");
    // After the magic these 40 bytes are the 4-byte length, the 32-byte first record and 4 bytes
    // of moves and scores. The next run has to drop them before it appends.
    fwrite(once.data() + GAME_FILE_MAGIC_SIZE, 1, 40, f);
    fclose(f);
    ASSERT_EQ(runTool("datagen", writing(games)), 0);
    std::vector<uint8_t> twice = once;
    // The second run plays the same games from the same seed, so the expected file is the first
    // one with its games repeated. The magic stands only once, at the front.
    twice.insert(twice.end(), once.begin() + GAME_FILE_MAGIC_SIZE, once.end());
    EXPECT_EQ(bytesOf(games), twice);

    const std::string other = path("other.games");
    f = fopen(other.c_str(), "wb");
    // The text is longer than the 8-byte magic, so it is refused for its content and not for being
    // short.
    fputs("not games at all", f);
    fclose(f);
    std::string errors;
    EXPECT_EQ(runTool("datagen", writing(other), &errors), 1);
    EXPECT_NE(errors.find(other + ": not a game file"), std::string::npos) << errors;
}

TEST_F(GamePrograms, ConverterNamesWhatItCannotUse) {
    const std::string bin = path("x.bin"), kept = path("kept.games");
    FILE* f = fopen(kept.c_str(), "wb");
    fputs("keep", f);
    fclose(f);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 stands for trouble with files and 2 for the command line. x.bin is never created,
    // so the case with kept.games also shows that an existing output is reported ahead of an
    // unreadable input.
    for (const Case& c :
         {Case{{path("missing.bin"), path("y.games")}, 1, "cannot read " + path("missing.bin")},
          Case{{folder.string(), path("y.games")},
               1,
               "cannot read " + folder.string() + ": not a regular file"},
          Case{{bin, kept}, 1, kept + " exists"}, Case{{bin}, 2, "usage: gameconv"},
          Case{{bin, path("z.games"), "--threads", "0"},
               2,
               "gameconv: --threads takes a whole number from 1 to 1024, not '0'"}}) {
        std::string errors;
        EXPECT_EQ(runTool("gameconv", c.args, &errors), c.status) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    EXPECT_EQ(bytesOf(kept).size(), 4u);
    // A conversion that fails on its input must not leave an output file behind, not even an empty
    // one.
    EXPECT_FALSE(std::filesystem::exists(path("y.games")));
}

}  // namespace
