// The shared tablebase folder for the tests, and positions made from FEN text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "board/board.h"
#include "tablebase/tablebase.h"

namespace testsupport {

inline std::string syzygyDir() { return std::string(TARVOLIN_SHARED_DIR) + "/syzygy"; }

inline bool haveSyzygy() {
    struct stat st;
    return stat((syzygyDir() + "/vectors.txt").c_str(), &st) == 0;
}

#define REQUIRE_SYZYGY()                                                 \
    if (!testsupport::haveSyzygy())                                      \
    GTEST_SKIP() << "no tablebase files in " << testsupport::syzygyDir() \
                 << " (set up ../shared next to the project root)"

inline ProbePosition probeFromFen(const std::string& fen) {
    Board board;
    EXPECT_TRUE(setupFromFen(board, fen.c_str(), 0)) << fen;
    return probePositionOf(board);
}

// A new empty directory under the system's temporary directory.
inline std::filesystem::path makeTempDir() {
    std::random_device random;
    for (;;) {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("tarvolin-tb-" + std::to_string(random()));
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

// Makes the file appear in the directory: a symbolic link, or a writable copy where links
// fail (so that the directory can be removed again).
inline void linkOrCopy(const std::filesystem::path& file, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_symlink(file, dir / file.filename(), error);
    if (!error) return;
    fs::copy_file(file, dir / file.filename());
    fs::permissions(dir / file.filename(), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace testsupport
