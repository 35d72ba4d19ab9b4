// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tablebase folder for the tests, and positions made from FEN text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "board/board.h"
#include "tablebase/tablebase.h"

namespace testsupport {

inline std::string syzygyDir() { return std::string(TARVOLIN_SHARED_DIR) + "/syzygy"; }

// Looks for vectors.txt alone, so a folder with that file but no tables still counts as present.
inline bool haveSyzygy() {
    struct stat st;
    return stat((syzygyDir() + "/vectors.txt").c_str(), &st) == 0;
}

// A macro because GTEST_SKIP returns from the function it is expanded in; use it directly in a
// void SetUp or test body.
#define REQUIRE_SYZYGY()                                                 \
    if (!testsupport::haveSyzygy())                                      \
    GTEST_SKIP() << "no tablebase files in " << testsupport::syzygyDir() \
                 << " (set up ../shared next to the project root)"

inline ProbePosition probeFromFen(const std::string& fen) {
    Board board;
    // A rejected FEN is recorded as a failure but the conversion still runs, as ASSERT_TRUE needs
    // a void function.
    EXPECT_TRUE(setupFromFen(board, fen.c_str(), 0)) << fen;
    return probePositionOf(board);
}

}  // namespace testsupport
