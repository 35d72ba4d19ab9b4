// SPDX-License-Identifier: GPL-3.0-or-later
// Training records and the datagen program: the byte layout, the round trip through boards
// and text, and repeatable, well-filtered self-play output from the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/engine_process.h"
#include "support/fen.h"
#include "support/random_play.h"
#include "support/start_tables.h"
#include "tools/lib/records.h"

using namespace testsupport;

namespace {

using testsupport::EngineProcess;

// The record is copied out as raw bytes, so a change of field order, width or padding shows up at
// a numbered byte. Multi-byte fields are expected with their low byte first.
TEST(Records, StartPositionBytes) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    PositionRecord r = makeRecord(board, -37, RESULT_WIN);
    unsigned char bytes[32];
    memcpy(bytes, &r, 32);
    const unsigned char expected[32] = {
        0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,  // occupied
        0x26, 0x84, 0x4a, 0x62, 0x00, 0x00, 0x00, 0x00,  // R N B Q K B N R, 8 white pawns
        0x11, 0x11, 0x11, 0x11, 0x37, 0x95, 0x5b, 0x73,  // 8 black pawns, r n b q k b n r
        0xdb, 0xff,                                      // score -37
        2,                                               // win
        0x1e,                                            // white to move, all four rights
        64,   0,    1,    0};
    for (int i = 0; i < 32; i++) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST(Records, FieldsOfBlackToMoveWithEnPassant) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, "4k2r/8/8/3pP3/8/8/8/R3K3 w Qk d6 0 2", 0));
    PositionRecord r = makeRecord(board, 12, RESULT_DRAW);
    // Bit 0 is clear because White is to move, and the two bits set stand for the rights Q and k
    // together. The start position, with four rights, gives 0x1e.
    EXPECT_EQ(r.flags, 0x04 | 0x08);
    // Squares count from a1 = 0 along the ranks, so d6 is 5 * 8 + 3 = 43. The value 64, one past
    // the last square, means that there is no en-passant square.
    EXPECT_EQ(r.epSquare, 43);
    ASSERT_TRUE(setupFromFen(board, "4k3/8/8/8/8/8/8/4K3 b - - 300 70", 0));
    r = makeRecord(board, 0, RESULT_LOSS);
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(r.epSquare, 64);
    // A half-move clock of 300 does not fit in one byte and is held at 255; plain truncation would
    // give 300 - 256 = 44.
    EXPECT_EQ(r.halfMoveClock, 255);
    EXPECT_EQ(r.fullMove, 70);
}

// Every position of random play comes back with the same pieces, side, rights, en-passant
// square and counters.
TEST(Records, RoundTripOverRandomPlay) {
    // The count also varies the stored values: checked % 601 - 300 runs from -300 to 300, and
    // checked % 3 goes through the results 0, 1 and 2.
    int checked = 0;
    testsupport::randomPlay(12, 120, 99, [&](const Board& board, Move) {
        // Leaves only this callback, so random play goes on with the next board. Skipped boards do
        // not add to checked.
        if (board.chess960) return;
        PositionRecord r = makeRecord(board, checked % 601 - 300, checked % 3);
        Board back;
        ASSERT_TRUE(recordToBoard(r, back)) << fenOf(board);
        // The source board has this flag off, so it is cleared here too and cannot make the two
        // FEN texts differ.
        back.chess960 = 0;
        EXPECT_EQ(fenOf(back), fenOf(board));
        EXPECT_EQ(recordToText(r), fenOf(board) + ";score=" + std::to_string(r.score) +
                                       ";result=" + std::to_string(r.result));
        checked++;
    });
    // The comparisons run inside the callback, so without this bound the test would pass even if
    // random play had handed over no usable board.
    EXPECT_GT(checked, 500);
}

// Each damaged field makes the record no training position; the intact record is one.
TEST(Records, ProblemsOfDamagedRecords) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", 0));
    const PositionRecord good = makeRecord(board, 35, RESULT_WIN);
    EXPECT_EQ(recordProblem(good), nullptr);
    // The damage functions capture nothing, which lets the lambdas below convert to plain function
    // pointers. Each one changes a single field of an otherwise good record.
    struct Case {
        const char* name;
        void (*damage)(PositionRecord&);
        const char* problem;
    };
    // The values sit at the edges of what is allowed: result 3 follows 2, square 65 follows 64,
    // and flag 32 is the first bit above the five in use (1 + 0x1e = 31). Bit 60 is e8, 7 * 8 + 4,
    // where the black king stands. The piece value 12 goes into the low half of its byte, and the
    // high half is kept.
    const Case cases[] = {
        {"33 occupied squares", [](PositionRecord& r) { r.occupied |= 0x00ffffffff000000ULL; },
         "no playable position"},
        {"piece value 12",
         [](PositionRecord& r) { r.pieces[0] = uint8_t((r.pieces[0] & 0xf0) | 12); },
         "no playable position"},
        {"no black king", [](PositionRecord& r) { r.occupied &= ~(1ULL << 60); },
         "no playable position"},
        {"mate score", [](PositionRecord& r) { r.score = 31000; }, "score beyond the mate bounds"},
        {"negative mate score", [](PositionRecord& r) { r.score = -31000; },
         "score beyond the mate bounds"},
        {"result 3", [](PositionRecord& r) { r.result = 3; }, "result past 2"},
        {"en passant 65", [](PositionRecord& r) { r.epSquare = 65; }, "en-passant square past 64"},
        {"flag bit 5", [](PositionRecord& r) { r.flags |= 32; }, "unknown flag bits"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one damage from hiding behind another.
        PositionRecord r = good;
        c.damage(r);
        const char* problem = recordProblem(r);
        // A null answer means that no problem was found; it is shown as "none", so a damage that
        // goes unnoticed gives a readable mismatch.
        EXPECT_STREQ(problem ? problem : "none", c.problem) << c.name;
    }
}

// A file name of this test process alone: the same tests of other builds may run at once.
std::string scratchPath(const std::string& name) {
    return testing::TempDir() + "datagen_" + std::to_string(getpid()) + "_" + name;
}

TEST(Records, FileReadsWholeRecordsOnly) {
    const std::string path = scratchPath("records_partial.bin");
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    PositionRecord rs[2] = {makeRecord(board, 1, 0), makeRecord(board, 2, 1)};
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(appendRecords(f, rs, 2));
    // The file now has 2 * 32 + 3 = 67 bytes. Reading must succeed with two records and leave out
    // the three bytes at the end.
    fwrite("abc", 1, 3, f);
    fclose(f);
    std::vector<PositionRecord> read;
    ASSERT_TRUE(readRecordFile(path.c_str(), read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(memcmp(read.data(), rs, sizeof rs), 0);
    EXPECT_FALSE(readRecordFile((path + ".missing").c_str(), read));
    std::filesystem::remove(path);
}

// The datagen program in this build directory.
std::string datagenPath() { return std::string(TARVOLIN_BIN_DIR) + "/tools/datagen"; }

// Runs the program to its end and returns its exit status, or -1 if it could not be started, in
// which case errors is left as it was. The run's summary goes to stderr like the error lines, so
// callers take both from errors.
int runDatagen(const std::vector<std::string>& args, std::string* errors = nullptr) {
    EngineProcess p(datagenPath(), args);
    if (!p.started()) return -1;
    // Closing the input first means that the program cannot sit waiting for something on stdin.
    p.closeInput();
    // The limit is 120 seconds, so a run that hangs ends the wait instead of blocking the whole
    // test program.
    int status = p.waitExit(120000);
    if (errors) *errors = p.errorOutput();
    return status;
}

std::vector<PositionRecord> recordsOf(const std::string& path) {
    std::vector<PositionRecord> records;
    // ASSERT needs a function returning void, so a failed read is only recorded here and the
    // caller goes on with whatever was read. Callers that need data check the size themselves.
    EXPECT_TRUE(readRecordFile(path.c_str(), records)) << path;
    return records;
}

// Hands out scratch file names and removes the files when the test ends. GoogleTest builds a new
// fixture object for each test, so the list of names starts empty.
class Datagen : public testing::Test {
protected:
    std::string path(const char* name) {
        std::string p = scratchPath(name);
        // The program appends to an existing output, so a file left from before would mix old
        // records with new ones. For the same reason a loop that calls path again with the same
        // name starts each round without a file.
        std::filesystem::remove(p);
        made.push_back(p);
        return p;
    }
    void TearDown() override {
        // Removing a name that was never created, or that was listed twice, is no error. A
        // symbolic link is removed itself, not what it points to.
        for (const std::string& p : made) std::filesystem::remove(p);
    }
    std::vector<std::string> made;
};

TEST_F(Datagen, FixedSeedAndNodesRepeatOnOneThread) {
    const std::string a = path("a.bin"), b = path("b.bin"), c = path("c.bin");
    const std::vector<std::string> args = {"--games", "3", "--nodes", "1500", "--seed", "11"};
    // Takes the arguments by value, so the shared list stays unchanged and the runs differ only in
    // their output file.
    auto with = [&](std::vector<std::string> v, const std::string& out) {
        v.insert(v.end(), {"--out", out});
        return v;
    };
    std::string summary;
    ASSERT_EQ(runDatagen(with(args, a), &summary), 0);
    EXPECT_NE(summary.find("games 3 positions "), std::string::npos) << summary;
    ASSERT_EQ(runDatagen(with(args, b)), 0);
    std::vector<PositionRecord> first = recordsOf(a), second = recordsOf(b);
    // Asks for a fair number of records first, since two empty files would also compare equal.
    ASSERT_GT(first.size(), 20u);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(memcmp(first.data(), second.data(), first.size() * sizeof(PositionRecord)), 0);

    std::vector<std::string> other = with(args, c);
    // Index 5 is the value after --seed: the list is --games, 3, --nodes, 1500, --seed, 11, and
    // then the output option.
    other[5] = "12";
    ASSERT_EQ(runDatagen(other), 0);
    std::vector<PositionRecord> third = recordsOf(c);
    // The sizes are compared first, so memcmp runs only when both buffers hold the same number of
    // bytes. Another seed must change the length or the content.
    EXPECT_FALSE(third.size() == first.size() &&
                 memcmp(third.data(), first.data(), first.size() * sizeof(PositionRecord)) == 0);
}

// The games of a game file, each its bytes after the length field.
std::vector<std::string> gamesOf(const std::string& path) {
    std::vector<std::string> games;
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return games;
    char magic[8];
    uint32_t length;
    // The eight bytes at the start are read past but not compared; only their presence is checked.
    EXPECT_EQ(fread(magic, 1, sizeof magic, f), sizeof magic);
    // Each game is a four-byte length in the machine's byte order followed by that many bytes: a
    // length of 40 takes the next 40 bytes as one string. The loop ends when no whole length is
    // left.
    while (fread(&length, sizeof length, 1, f) == 1) {
        std::string game(length, '\0');
        // A game cut short by the end of the file is left out, so a caller that checks the count
        // notices it.
        if (fread(game.data(), 1, length, f) != length) break;
        games.push_back(game);
    }
    fclose(f);
    return games;
}

// Every game starts from cleared tables: with one seed, three threads play the same games as one
// (in another order), although each of them plays several games and all at once.
TEST_F(Datagen, SameGamesOnAnyNumberOfThreads) {
    const std::vector<std::string> args = {"--games", "6", "--nodes", "1000", "--seed", "7"};
    std::vector<std::vector<std::string>> runs;
    for (const char* threads : {"1", "3"}) {
        std::vector<std::string> v = args;
        const std::string out = path((std::string("threads") + threads + ".games").c_str());
        v.insert(v.end(), {"--threads", threads, "--out", out});
        ASSERT_EQ(runDatagen(v), 0) << threads;
        runs.push_back(gamesOf(out));
        // Threads finish their games in no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(runs.back().begin(), runs.back().end());
    }
    // Together with the comparison below, this shows that neither run lost a game or wrote an
    // extra one.
    ASSERT_EQ(runs[0].size(), 6u);
    EXPECT_TRUE(runs[0] == runs[1]);
}

// The games from a Chess960 start position: all with --chess960, a share with
// --chess960-percent, none without either. A game's first record is its start position.
TEST_F(Datagen, ShareOfChess960Games) {
    struct Case {
        std::vector<std::string> args;
        int least;
        int most;
    };
    // The bounds count games out of 8. For 50 percent, 1 to 7 rules out only none and all, so the
    // test does not depend on the exact number drawn.
    const Case cases[] = {
        {{}, 0, 0},
        {{"--chess960"}, 8, 8},
        {{"--chess960-percent", "50"}, 1, 7},
        {{"--chess960-percent", "100"}, 8, 8},
    };
    for (const Case& c : cases) {
        const std::string out = path("c960.bin");
        // With no random plies a game begins on its start position itself, which is what the count
        // below looks for.
        std::vector<std::string> args = {"--games",        "8", "--nodes", "300",
                                         "--random-plies", "0", "--seed",  "3"};
        args.insert(args.end(), {"--out", out});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(runDatagen(args), 0);
        int starts = 0, chess960 = 0;
        for (const PositionRecord& r : recordsOf(out)) {
            // Full move 1 with bit 0 clear means White's first turn. Black's reply has bit 0 set
            // and White's next turn has full move 2, so a game gives at most one such record.
            if (r.fullMove != 1 || (r.flags & 1)) continue;
            starts++;
            // rfind with position 0 asks whether the text begins with the usual start FEN; any
            // other beginning adds 1.
            chess960 += recordToText(r).rfind(START_FEN, 0) != 0;
        }
        const std::string name = c.args.empty() ? "neither" : c.args[0];
        EXPECT_EQ(starts, 8) << name;
        EXPECT_GE(chess960, c.least) << name;
        EXPECT_LE(chess960, c.most) << name;
    }
}

// Written positions are quiet for the mover, scored inside the mate bounds, and every
// game's positions carry one consistent result.
TEST_F(Datagen, WritesOnlyPositionsWorthLearning) {
    const std::string out = path("filter.bin");
    ASSERT_EQ(runDatagen({"--games", "4", "--nodes", "1000", "--threads", "2", "--seed", "5",
                          "--out", out}),
              0);
    std::vector<PositionRecord> records = recordsOf(out);
    // Without records the loop below would check nothing and still pass.
    ASSERT_FALSE(records.empty());
    for (const PositionRecord& r : records) {
        Board board;
        ASSERT_TRUE(recordToBoard(r, board)) << recordToText(r);
        // No checkers means that the side to move is not in check.
        EXPECT_EQ(board.checkers, 0u) << recordToText(r);
        EXPECT_LT(r.score, 31000);
        EXPECT_GT(r.score, -31000);
        EXPECT_LE(r.result, 2);
    }
}

TEST_F(Datagen, AppendsAfterCuttingAPartialRecord) {
    const std::string out = path("append.bin");
    const std::vector<std::string> args = {"--games", "1", "--nodes", "800", "--out", out};
    ASSERT_EQ(runDatagen(args), 0);
    const size_t once = recordsOf(out).size();
    FILE* f = fopen(out.c_str(), "ab");
    // Seven bytes cannot be a whole record. The next run has to cut them off before it appends, or
    // its records would start at the wrong offset and be misread from there on.
    fwrite("partial", 1, 7, f);
    fclose(f);
    ASSERT_EQ(runDatagen(args), 0);
    // The second run must add as many records as the first, although no --seed is given. With 40
    // records a run the file has 2 * 40 * 32 = 2560 bytes; keeping the partial record would make
    // it 2567.
    EXPECT_EQ(std::filesystem::file_size(out), 2 * once * sizeof(PositionRecord));
}

// A termination request ends the run, writes whole games only and prints the summary.
TEST_F(Datagen, StopsCleanlyOnTerminate) {
    const std::string out = path("stop.bin");
    EngineProcess p(datagenPath(),
                    {"--games", "100000", "--nodes", "500", "--threads", "2", "--out", out});
    ASSERT_TRUE(p.started());
    p.closeInput();
    // Gives the program time to start and to finish some games. 100000 games are far more than it
    // can play in that time, so the signal arrives in the middle of the run.
    sleepMs(1500);
    kill(p.pid(), SIGTERM);
    // Ending on request counts as success, so the status is 0 and not a death by signal.
    EXPECT_EQ(p.waitExit(60000), 0);
    const std::string errors = p.errorOutput();
    EXPECT_NE(errors.find("mean game length"), std::string::npos) << errors;
    // A remainder would mean that a record was written in part.
    EXPECT_EQ(std::filesystem::file_size(out) % sizeof(PositionRecord), 0u);
    for (const PositionRecord& r : recordsOf(out)) ASSERT_EQ(recordProblem(r), nullptr);
}

// Searches too deep to end for hours: SIGINT and SIGTERM stop them, and the games they belong
// to are dropped, not written in part.
TEST_F(Datagen, SignalsEndDeepSearchesAtOnce) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        const std::string out = path("deep.bin");
        // With two threads and a depth that is not reached, one game is under way on each when the
        // signal comes, which gives the 2 in the message below.
        EngineProcess p(datagenPath(), {"--depth", "60", "--threads", "2", "--out", out});
        ASSERT_TRUE(p.started());
        p.closeInput();
        sleepMs(500);
        kill(p.pid(), signalNumber);
        // The wait is far shorter than such a search, so it succeeds only if the signal stops the
        // search itself and not just the start of the next game.
        EXPECT_EQ(p.waitExit(20000), 0) << signalNumber;
        const std::string errors = p.errorOutput();
        EXPECT_NE(errors.find("games 0 positions 0 "), std::string::npos) << errors;
        EXPECT_NE(errors.find("stopped: 2 games under way dropped"), std::string::npos) << errors;
        // The file must exist, since file_size throws for a missing one: the output is opened
        // before any game is finished, and it stays empty.
        EXPECT_EQ(std::filesystem::file_size(out), 0u);
    }
}

// A full disk: the run ends with the file named and a failure status, no summary.
TEST_F(Datagen, FailedWriteEndsTheRun) {
    // /dev/full is a Linux device on which writes fail with "No space left on device"; elsewhere
    // the test is skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string errors;
    EXPECT_EQ(runDatagen({"--games", "2", "--nodes", "500", "--out", "/dev/full"}, &errors), 1);
    // The whole stderr text is compared, so a summary printed after the failure would break the
    // match.
    EXPECT_EQ(errors, "datagen: cannot write /dev/full: No space left on device\n");
}

void writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// Only regular files are read: a device or a FIFO is refused at once with the file named, never
// read without end or waited on; an output FIFO without a reader fails at once too, and a
// game file's output on a device is written, not read.
TEST_F(Datagen, SpecialFilesAreRefusedAtOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string fifo = path("fifo"), full = path("full.games");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link gives the device a name ending in .games, so a game file's output lands on a full
    // disk.
    std::filesystem::create_symlink("/dev/full", full);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--text", "/dev/zero"}, "/dev/zero: cannot read (not a regular file)"},
        {{"--text", fifo}, fifo + ": cannot read (not a regular file)"},
        {{"--openings", fifo, "--out", path("o.bin")},
         "cannot read openings from " + fifo + ": not a regular file"},
        {{"--games", "1", "--out", fifo}, "cannot append to " + fifo + ": "},
        {{"--games", "1", "--nodes", "500", "--out", full},
         "cannot write " + full + ": No space left on device"},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_EQ(runDatagen(c.args, &errors), 1) << c.message;
        // rfind at position 0 checks that stderr begins with the message. With exactly one line
        // break counted below, nothing else can follow on further lines.
        EXPECT_EQ(errors.rfind("datagen: " + c.message, 0), 0u) << errors;
        EXPECT_EQ(occurrences(errors, "\n"), 1u) << errors;
    }
}

// Opening lines that cannot be played are each reported once with their line number; with
// none left the run stops with an error instead of searching for a playable one for ever.
TEST_F(Datagen, UnusableOpeningsAreReportedAndSkipped) {
    struct Case {
        const char* lines;
        const char* report;
    };
    const Case cases[] = {
        {"not a fen\n", ":1: unknown character in the piece placement; line skipped"},
        {"\n8/8/8/8/8/8/8/8 w - - 0 1\n", ":2: white must have exactly one king; line skipped"},
        {"k7/8/1Q6/8/8/8/8/7K b - - 0 1\n", ":1: no legal move; line skipped"},
        {"4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1\n", ":1: first search scores "},
    };
    for (const Case& c : cases) {
        const std::string openings = path("bad.epd");
        writeText(openings, c.lines);
        std::string errors;
        EXPECT_EQ(runDatagen({"--games", "3", "--nodes", "500", "--openings", openings, "--out",
                              path("bad.bin")},
                             &errors),
                  1)
            << c.lines;
        // Three games are asked for, yet the line is reported once, so a line found bad is not
        // tried and reported again.
        EXPECT_EQ(occurrences(errors, openings + c.report), 1u) << errors;
        EXPECT_NE(errors.find("datagen: no usable opening line in " + openings + "\n"),
                  std::string::npos)
            << errors;
    }
    const std::string mixed = path("mixed.epd");
    writeText(mixed, "4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1\nrubbish\n" + std::string(START_FEN) + "\n");
    std::string errors;
    ASSERT_EQ(runDatagen({"--games", "6", "--nodes", "500", "--openings", mixed, "--out",
                          path("mixed.bin")},
                         &errors),
              0)
        << errors;
    EXPECT_EQ(occurrences(errors, mixed + ":2: unknown character"), 1u) << errors;
    EXPECT_LE(occurrences(errors, mixed + ":1: first search scores"), 1u) << errors;
    EXPECT_NE(errors.find("games 6 positions "), std::string::npos) << errors;
}

// With tables, a game from a position they cover ends at once with their verdict.
TEST_F(Datagen, TablebasesAdjudicate) {
    const std::string tables = std::string(TARVOLIN_SHARED_DIR) + "/syzygy";
    if (!std::filesystem::exists(tables + "/KRvK.rtbw")) GTEST_SKIP() << "no tables in " << tables;
    const std::string openings = path("krk.epd"), out = path("krk.bin");
    FILE* f = fopen(openings.c_str(), "w");
    // White has king and rook against a bare king, with Black to move. The tables give the verdict
    // before a move is played, hence two white wins, no positions and a mean length of 0.0.
    fputs("8/8/8/4k3/8/8/8/R3K3 b - - 0 1\n", f);
    fclose(f);
    std::string summary;
    ASSERT_EQ(runDatagen({"--games", "2", "--openings", openings, "--syzygy", tables, "--out", out},
                         &summary),
              0);
    EXPECT_NE(summary.find("positions 0 white wins 2 draws 0 black wins 0 mean game length 0.0"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(" tablebase files in " + tables + ", largest "), std::string::npos)
        << summary;
}

TEST_F(Datagen, TextModeWritesOneLinePerRecord) {
    const std::string out = path("text.bin"), text = path("text.txt");
    ASSERT_EQ(runDatagen({"--games", "1", "--nodes", "800", "--seed", "3", "--out", out}), 0);
    ASSERT_EQ(runDatagen({"--text", out, text}), 0);
    std::vector<PositionRecord> records = recordsOf(out);
    FILE* f = fopen(text.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    size_t i = 0;
    while (fgets(line, sizeof line, f)) {
        // Stops before records[i] could go past the end if the text has more lines than there are
        // records; the check after the loop catches too few lines.
        ASSERT_LT(i, records.size());
        // fgets keeps the line break, so it is added to the expected text. The buffer must hold a
        // whole line, or the rest would be read as another one.
        EXPECT_EQ(std::string(line), recordToText(records[i++]) + "\n");
    }
    fclose(f);
    EXPECT_EQ(i, records.size());
}

// The network plays other games than the hand-written evaluation, as repeatably.
TEST_F(Datagen, PlaysWithANetwork) {
    const std::string hand = path("hand.bin"), a = path("net-a.bin"), b = path("net-b.bin");
    const std::vector<std::string> args = {"--games", "2", "--nodes", "1000", "--seed", "4"};
    // The network is the only setting that varies between the runs: a and b use it and must match
    // byte for byte, while hand leaves it out and must differ.
    auto with = [&](std::vector<std::string> v, const std::string& out, bool network) {
        if (network) v.insert(v.end(), {"--eval", TARVOLIN_NETWORK});
        v.insert(v.end(), {"--out", out});
        return v;
    };
    ASSERT_EQ(runDatagen(with(args, hand, false)), 0);
    ASSERT_EQ(runDatagen(with(args, a, true)), 0);
    ASSERT_EQ(runDatagen(with(args, b, true)), 0);
    std::vector<PositionRecord> first = recordsOf(a), second = recordsOf(b),
                                third = recordsOf(hand);
    ASSERT_GT(first.size(), 10u);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(memcmp(first.data(), second.data(), first.size() * sizeof(PositionRecord)), 0);
    EXPECT_FALSE(third.size() == first.size() &&
                 memcmp(third.data(), first.data(), first.size() * sizeof(PositionRecord)) == 0);
    std::string errors;
    EXPECT_EQ(runDatagen({"--eval", path("none.nnue"), "--out", path("z.bin")}, &errors), 1);
    EXPECT_NE(errors.find("cannot load the network"), std::string::npos) << errors;
}

// Record files are checked whole before any line is written: the first bad record is named.
TEST_F(Datagen, TextModeRefusesWhatIsNoRecordFile) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    PositionRecord records[3] = {makeRecord(board, 10, RESULT_DRAW), makeRecord(board, 0, 0),
                                 makeRecord(board, 5, RESULT_WIN)};
    // The records on both sides stay good, so the message must name index 1 at byte 1 * 32 = 32.
    // No output may appear although record 0 could have been written.
    records[1].result = 7;
    const std::string damaged = path("damaged.bin"), fens = path("fens.txt"), empty = path("e.bin");
    FILE* f = fopen(damaged.c_str(), "wb");
    ASSERT_TRUE(appendRecords(f, records, 3));
    fclose(f);
    // Ten lines of 32 bytes make 320, exactly ten records, so the size gives no reason to refuse
    // and the content has to.
    std::string text;  // FEN lines, 32 bytes each: a size that passes for records
    while (text.size() < 320) text += "8/8/8/8/8/8/8/K6k w - - 0 1    \n";
    writeText(fens, text);
    writeText(empty, "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--text", damaged}, damaged + ": record 1 (byte 32): result past 2"},
        {{"--text", fens}, fens + ": record 0 (byte 0): no playable position"},
        {{"--text", empty}, empty + ": no records"},
        {{"--text", path("missing.bin")}, path("missing.bin") + ": cannot read"},
        {{"--text"}, "--text takes a RECORDS file"},
    };
    for (const Case& c : cases) {
        const std::string out = path("out.txt");
        std::vector<std::string> args = c.args;
        // A bare --text must stay without a value; adding the output name would make it the file
        // to read.
        if (args.size() > 1) args.push_back(out);
        std::string errors;
        EXPECT_EQ(runDatagen(args, &errors), 1) << c.message;
        EXPECT_EQ(errors.rfind("datagen: " + c.message, 0), 0u) << errors;
        EXPECT_EQ(occurrences(errors, "\n"), 1u) << errors;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

// Each refused command line gets one line naming what is wrong and a failure status.
TEST_F(Datagen, RefusesBadValuesWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string out = path("never.bin");
    // Status 2 goes with a command line that is wrong in itself, status 1 with a well-formed one
    // whose network, tables or openings cannot be used.
    const Case cases[] = {
        {{"--games", "0"}, 2, "--games takes a whole number from 1, not '0'"},
        {{"--games", "-5"}, 2, "--games takes a whole number from 1, not '-5'"},
        {{"--threads", "0"}, 2, "--threads takes a whole number from 1 to 1024, not '0'"},
        {{"--nodes", "5k"}, 2, "--nodes takes a whole number from 1, not '5k'"},
        {{"--depth", ""}, 2, "--depth takes a whole number from 1 to 100, not ''"},
        {{"--hash", "-1"}, 2, "--hash takes a whole number from 1 to 1048576, not '-1'"},
        {{"--random-plies", "x"}, 2, "--random-plies takes a whole number from 0 to 100, not 'x'"},
        {{"--chess960-percent", "101"},
         2,
         "--chess960-percent takes a whole number from 0 to 100, not '101'"},
        {{"--bogus", "1"}, 2, "unknown option --bogus"},
        {{"--seed"}, 2, "--seed needs a value"},
        {{"--eval", path("none.nnue")}, 1, "cannot load the network " + path("none.nnue")},
        {{"--syzygy", path("no-tables")}, 1, "no tablebase files in " + path("no-tables")},
        {{"--openings", path("none.epd")}, 1, "cannot read openings from " + path("none.epd")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The output option goes in front so that the tested option stays last; after a bare
        // --seed, a following --out would stand where its value belongs.
        args.insert(args.begin(), {"--out", out});
        std::string errors;
        EXPECT_EQ(runDatagen(args, &errors), c.status) << c.message;
        EXPECT_EQ(errors.rfind("datagen: " + c.message, 0), 0u) << errors;
        EXPECT_EQ(occurrences(errors, "\n"), 1u) << errors;
        // The refusal has to come before the output is opened, so not even an empty file is left
        // behind.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

TEST_F(Datagen, RejectsBadCommandLines) {
    std::string errors;
    // Without --out there is nowhere to write, so the usage text is printed with status 2.
    EXPECT_EQ(runDatagen({"--games", "1"}, &errors), 2);
    EXPECT_NE(errors.find("usage: datagen"), std::string::npos);
    EXPECT_EQ(runDatagen({"--bogus", "1", "--out", path("x.bin")}), 2);
    // The option itself is well formed and only opening the file fails, hence status 1 and not 2.
    EXPECT_EQ(runDatagen({"--games", "1", "--out", "/nonexistent/dir/x.bin"}, &errors), 1);
    EXPECT_NE(errors.find("cannot append"), std::string::npos) << errors;
    EXPECT_EQ(runDatagen({"--openings", path("none.epd"), "--out", path("y.bin")}, &errors), 1);
    EXPECT_NE(errors.find("cannot read openings"), std::string::npos) << errors;
}

}  // namespace
