// SPDX-License-Identifier: GPL-3.0-or-later
// Registration of the tablebase files (counts, summary line, directory lists, release) and
// the handling of truncated and damaged files, on copies in a temporary directory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/search_setup.h"
#include "support/tablebase_setup.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::captureStdout;
using testsupport::probeFromFen;
using testsupport::syzygyDir;

namespace {

const std::string SHARED_SUMMARY =
    "info string Found 46 WDL, 0 DTM and 44 DTZ tablebase files. Largest 5-men\n";

// Positions of KQvK, KRvK and KPvK with their WDL values, both sides to move.
struct Known {
    const char* fen;
    int wdl;
};
const Known KNOWN[] = {
    {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 2},   {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", -2},
    {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", 2},   {"8/8/8/4k3/8/8/8/KR6 b - - 0 1", -2},
    {"8/8/8/8/8/4k3/4P3/4K3 w - - 0 1", 0}, {"8/8/8/8/8/8/1k2P3/7K w - - 0 1", 2},
};

int wdlOf(const char* fen, int& status) { return probeWdl(probeFromFen(fen), status); }

class TablebaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SYZYGY();
        temp_ = testsupport::makeTempDirectory("tarvolin-tb-").string();
    }
    void TearDown() override {
        setTablebasePath("<empty>");
        if (!temp_.empty()) fs::remove_all(temp_);
    }

    // A directory under the temporary one holding the shared files chosen by the filter.
    template <typename Filter>
    std::string copyShared(const std::string& name, Filter keep) {
        fs::path dir = fs::path(temp_) / name;
        fs::create_directories(dir);
        for (const auto& f : fs::directory_iterator(syzygyDir()))
            if (keep(f.path())) testsupport::linkOrCopy(f.path(), dir / f.path().filename());
        return dir.string();
    }

    std::string register_(const std::string& path) {
        return captureStdout([&] { setTablebasePath(path.c_str()); });
    }

    std::string temp_;
};

bool isTable(const fs::path& p) { return p.extension() == ".rtbw" || p.extension() == ".rtbz"; }

std::vector<unsigned char> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::vector<unsigned char>& bytes) {
    fs::remove(p);
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(TablebaseFiles, SummaryLineOfTheSharedFolder) {
    EXPECT_EQ(register_(syzygyDir()), SHARED_SUMMARY);
    for (const Known& k : KNOWN) {
        int status;
        EXPECT_EQ(wdlOf(k.fen, status), k.wdl) << k.fen;
        EXPECT_NE(status, PROBE_FAILED) << k.fen;
    }
}

// Separators are ';' and, on Linux, ':'; on Windows the directories themselves begin with a
// drive letter and a colon.
TEST_F(TablebaseFiles, DirectoryListsSplitAtTheSeparatorsSkippingEmptyEntries) {
    std::string wdl = copyShared("wdl", [](const fs::path& p) { return p.extension() == ".rtbw"; });
    std::string dtz = copyShared("dtz", [](const fs::path& p) { return p.extension() == ".rtbz"; });
    std::vector<std::string> lists = {";" + wdl + ";;" + dtz + ";"};
    for (const char* separator = PATH_LIST_SEPARATORS; *separator; separator++)
        lists.push_back(wdl + *separator + dtz);
    for (const std::string& list : lists) {
        EXPECT_EQ(register_(list), SHARED_SUMMARY) << list;
        int status;
        EXPECT_EQ(probeDtz(probeFromFen("8/8/8/6k1/8/8/8/K6Q w - - 0 1"), status), 17);
        EXPECT_EQ(status, PROBE_OK) << list;
    }
    EXPECT_EQ(register_(wdl),
              "info string Found 46 WDL, 0 DTM and 0 DTZ tablebase files. "
              "Largest 5-men\n");
    EXPECT_EQ(register_(dtz),
              "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. "
              "Largest 0-men\n");
    EXPECT_EQ(tablebaseLargest, 0);
}

TEST_F(TablebaseFiles, EmptyReleasesEverythingWithoutOutput) {
    register_(syzygyDir());
    int status;
    wdlOf(KNOWN[0].fen, status);
    ASSERT_EQ(status, PROBE_OK);
    EXPECT_EQ(tablebaseLargest, 5);
    for (const char* off : {"<empty>", ""}) {
        EXPECT_EQ(register_(off), "");
        EXPECT_EQ(tablebaseLargest, 0);
        wdlOf(KNOWN[0].fen, status);
        EXPECT_EQ(status, PROBE_FAILED);
        register_(syzygyDir());
    }
}

TEST_F(TablebaseFiles, BareKingsNeedNoFile) {
    register_(copyShared("none", [](const fs::path&) { return false; }));
    int status;
    EXPECT_EQ(wdlOf("8/8/8/4k3/8/8/8/K7 w - - 0 1", status), 0);
    EXPECT_EQ(status, PROBE_OK);
    wdlOf(KNOWN[0].fen, status);
    EXPECT_EQ(status, PROBE_FAILED);
}

TEST_F(TablebaseFiles, IncompleteSizeIsReportedAndNotCounted) {
    std::string dir =
        copyShared("cut", [](const fs::path& p) { return isTable(p) && p.stem() != "KQvK"; });
    std::vector<unsigned char> bytes = readFile(fs::path(syzygyDir()) / "KQvK.rtbw");
    bytes.resize(bytes.size() - 1);
    writeFile(fs::path(dir) / "KQvK.rtbw", bytes);
    EXPECT_EQ(register_(dir),
              "info string Incomplete tablebase file KQvK.rtbw\n"
              "info string Found 45 WDL, 0 DTM and 43 DTZ tablebase files. "
              "Largest 5-men\n");
    int status;
    wdlOf(KNOWN[0].fen, status);
    EXPECT_EQ(status, PROBE_FAILED);
}

// Names of tables that are no regular files are passed over: a FIFO never blocks the
// registration or a probe, and a directory never hides the table of a later directory.
TEST_F(TablebaseFiles, OnlyRegularFilesCountAndLaterDirectoriesFillIn) {
    fs::path odd = fs::path(temp_) / "odd";
    fs::create_directories(odd / "KRvK.rtbw");
    fs::create_directories(odd / "KQvK.rtbz");
#ifndef _WIN32
    ASSERT_EQ(mkfifo((odd / "KQvK.rtbw").c_str(), 0600), 0);
#endif
    EXPECT_EQ(register_(odd.string() + ";" + syzygyDir()), SHARED_SUMMARY);
    for (const Known& k : KNOWN) {
        int status;
        EXPECT_EQ(wdlOf(k.fen, status), k.wdl) << k.fen;
        EXPECT_NE(status, PROBE_FAILED) << k.fen;
    }
    int status;
    EXPECT_EQ(probeDtz(probeFromFen("8/8/8/6k1/8/8/8/K6Q w - - 0 1"), status), 17);
    EXPECT_EQ(status, PROBE_OK);
}

// Lists of any number of directories and any length are searched to their end; a directory
// too long to hold a table's path is dropped whole, with a message.
TEST_F(TablebaseFiles, LongDirectoryListsAreSearchedToTheEnd) {
    auto missing = [&](int i, size_t padding) {
        return (fs::path(temp_) / std::to_string(i)).string() + std::string(padding, 'd');
    };
    std::string many, longOnes;
    for (int i = 0; i < 70; i++) many += missing(i, 10) + ";";
    for (int i = 0; i < 10; i++) longOnes += missing(i, 450) + ";";
    ASSERT_GT(longOnes.size(), 4500u);
    EXPECT_EQ(register_(many + syzygyDir()), SHARED_SUMMARY);
    EXPECT_EQ(register_(longOnes + syzygyDir()), SHARED_SUMMARY);
    const std::string tooLong = missing(0, 5000);
    EXPECT_EQ(register_(tooLong + ";" + syzygyDir()),
              "info string SyzygyPath directory of " + std::to_string(tooLong.size()) +
                  " characters dropped (at most 4184)\n" + SHARED_SUMMARY);
}

// KQvK.rtbw, black to move: a two-leaf table whose symbol pairs start at byte 38 and whose
// only index entry is bytes 90-95.
constexpr size_t KQVK_DRAW_LEAF = 38 + 3 * 13;
constexpr size_t KQVK_BLACK_INDEX = 90;
const char* const KQVK_BLACK_DRAWS[] = {"k7/2Q5/1K6/8/8/8/8/8 b - - 0 1",  // stalemate
                                        "8/8/8/8/8/8/k7/1Q5K b - - 0 1"};  // the queen falls
const char* const KQVK_BLACK_LOSS = "8/8/8/4k3/8/8/8/KQ6 b - - 0 1";

class DamagedKqvk : public TablebaseFiles {
protected:
    // Registers the shared tables with KQvK.rtbw changed by the edit.
    template <typename Edit>
    void registerWith(Edit edit) {
        std::string dir = copyShared(
            "edited", [](const fs::path& p) { return isTable(p) && p.stem() != "KQvK"; });
        std::vector<unsigned char> bytes = readFile(fs::path(syzygyDir()) / "KQvK.rtbw");
        ASSERT_EQ(bytes.size(), 272u);
        ASSERT_EQ(bytes[KQVK_DRAW_LEAF + 1], 0xF0);  // a leaf: right half 0xFFF
        edit(bytes);
        writeFile(fs::path(dir) / "KQvK.rtbw", bytes);
        register_(dir);
    }
};

// A WDL leaf holds its value in its first byte; the bits beside it never reach the value.
TEST_F(DamagedKqvk, WdlLeavesHoldTheirValueInTheFirstByte) {
    registerWith([](std::vector<unsigned char>& b) { b[KQVK_DRAW_LEAF + 1] |= 1; });
    for (const char* fen : KQVK_BLACK_DRAWS) {
        int status;
        EXPECT_EQ(wdlOf(fen, status), 0) << fen;
        EXPECT_NE(status, PROBE_FAILED) << fen;
        EXPECT_EQ(probeDtz(probeFromFen(fen), status), 0) << fen;
    }
}

// An index entry that names a block the table does not have: the first probe that reads it
// reports the file, which is not probed again, also not for the side whose values are
// still sound.
TEST_F(DamagedKqvk, TableFoundDamagedByAProbeIsReportedOnceAndSetAside) {
    registerWith([](std::vector<unsigned char>& b) {
        for (size_t i = 0; i < 4; i++) b[KQVK_BLACK_INDEX + i] = 0xFF;
    });
    int status;
    EXPECT_EQ(wdlOf(KNOWN[0].fen, status), 2);  // white to move: one value, no index
    EXPECT_EQ(status, PROBE_OK);
    std::string output = captureStdout([&] {
        for (int i = 0; i < 3; i++) {
            wdlOf(KQVK_BLACK_LOSS, status);
            EXPECT_EQ(status, PROBE_FAILED);
            wdlOf(KNOWN[0].fen, status);
            EXPECT_EQ(status, PROBE_FAILED);
        }
    });
    EXPECT_EQ(output, "info string Damaged tablebase file KQvK.rtbw, not used\n");
    EXPECT_EQ(wdlOf(KNOWN[2].fen, status), 2);  // KRvK is still probed
    EXPECT_EQ(status, PROBE_OK);
}

// Copies of small tables, cut short by multiples of 64 bytes or with one byte changed: the
// cut ones and those with a damaged magic are refused, the others answer within the value
// range; none is read outside its file.
TEST_F(TablebaseFiles, TruncatedAndDamagedCopiesFailCleanly) {
#ifdef _WIN32
    // About a thousand registrations of 1511 names: minutes of file look-ups under Wine.
    if (!getenv("TARVOLIN_SLOW_TESTS")) GTEST_SKIP() << "slow under Wine: set TARVOLIN_SLOW_TESTS";
#endif
    const char* names[] = {"KQvK", "KRvK", "KPvK"};
    for (int n = 0; n < 3; n++) {
        const char* name = names[n];
        fs::path source = fs::path(syzygyDir()) / (std::string(name) + ".rtbw");
        std::vector<unsigned char> good = readFile(source);
        std::string dir =
            copyShared(name, [&](const fs::path& p) { return isTable(p) && p.stem() != name; });
        struct Variant {
            std::vector<unsigned char> bytes;
            bool refused;
        };
        std::vector<Variant> variants;
        for (size_t cut = 64; cut < good.size(); cut *= 2)
            variants.push_back({{good.begin(), good.end() - long(cut)}, true});
        for (size_t at = 0; at < good.size(); at += at < 128 ? 1 : 251) {
            variants.push_back({good, at < 4});
            variants.back().bytes[at] ^= 0x5A;
        }
        for (const Variant& variant : variants) {
            writeFile(fs::path(dir) / source.filename(), variant.bytes);
            register_(dir);
            for (int k = 2 * n; k < 2 * n + 2; k++) {
                int status;
                int v = wdlOf(KNOWN[k].fen, status);
                if (variant.refused) {
                    EXPECT_EQ(status, PROBE_FAILED) << name;
                }
                if (status != PROBE_FAILED) {
                    EXPECT_TRUE(v >= -2 && v <= 2) << name;
                }
            }
            register_("<empty>");
        }
    }
}

}  // namespace
