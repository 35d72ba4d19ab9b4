// SPDX-License-Identifier: GPL-3.0-or-later
// Boards from FEN text and back, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"

namespace testsupport {

// The board of a FEN the test expects to be valid; a refusal fails the test with its reason.
inline Board boardFrom(const std::string& fen, int chess960 = 0) {
    Board board;
    const char* reason = "";
    EXPECT_TRUE(setupFromFen(board, fen.c_str(), chess960, &reason)) << fen << ": " << reason;
    return board;
}

inline std::string fenOf(const Board& board) {
    char fen[128];
    writeFen(board, fen);
    return fen;
}

}  // namespace testsupport
