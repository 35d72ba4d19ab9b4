// SPDX-License-Identifier: GPL-3.0-or-later
// Draw detection: fifty moves, repetitions inside the tree and before the root, material.
#include <gtest/gtest.h>

#include <sstream>

#include "board/makemove.h"
#include "search/search.h"
#include "support/search_setup.h"

namespace {

using testsupport::boardFrom;

void playMoves(Board& board, const std::string& moves) {
    std::istringstream words(moves);
    std::string word;
    while (words >> word) {
        Move list[MAX_MOVES];
        int count = collectLegalMoves(board, list);
        Move found = NO_MOVE;
        for (int i = 0; i < count; i++)
            if (testsupport::moveText(list[i]) == word) found = list[i];
        ASSERT_NE(found, NO_MOVE) << word;
        UndoRecord undo;
        playMove(board, found, undo);
    }
}

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* const CYCLE = "g1f3 g8f6 f3g1 f6g8";

TEST(DrawDetection, RepetitionsInsideTheTreeCountOnceAndBeforeTheRootTwice) {
    const struct {
        std::string moves;
        int ply;
        bool draw;
    } cases[] = {
        {"", 0, false},
        // The start position comes back once: before the root it is not yet a draw...
        {CYCLE, 0, false},
        {CYCLE, 3, false},
        // ...nor when the root itself is the repeated position.
        {CYCLE, 4, false},
        // Twice before the root.
        {std::string(CYCLE) + " " + CYCLE, 0, true},
        {std::string(CYCLE) + " " + CYCLE, 5, true},
        // The position after e2e4 repeats four plies later; the root is the start position,
        // so the first occurrence lies inside the tree.
        {"e2e4 g8f6 g1f3 f6g8 f3g1", 5, true},
        {"e2e4 g8f6 g1f3 f6g8 f3g1", 4, false},
        // A pawn move in between cuts the history that can repeat.
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8", 10, true},
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", 0, true},
        {"g1f3 g8f6 f3g1 f6g8 e2e4 e7e5 g1f3 g8f6 f3g1 f6g8", 0, false},
    };
    for (const auto& c : cases) {
        Board board = boardFrom(START);
        playMoves(board, c.moves);
        EXPECT_EQ(isDraw(board, c.ply), c.draw) << c.moves << " at ply " << c.ply;
    }
}

TEST(DrawDetection, FiftyMovesAndInsufficientMaterial) {
    const struct {
        const char* fen;
        bool draw;
    } cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", true},  // mated, but the clock decides first
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 99 80", false},
        {"8/8/8/4k3/8/8/8/K7 w - - 0 1", true},      // bare kings
        {"8/8/8/4k3/8/8/8/KN6 w - - 0 1", true},     // one knight
        {"8/8/8/4k3/8/8/8/KB6 b - - 0 1", true},     // one bishop
        {"8/8/8/4k3/8/8/8/KNN5 w - - 0 1", true},    // two knights against the bare king
        {"8/8/8/4k3/8/8/8/KNNN4 w - - 0 1", false},  // three knights
        {"8/8/8/4k3/8/8/8/KBN5 w - - 0 1", false},   // bishop and knight
        {"8/8/8/4k3/8/8/8/KBB5 w - - 0 1", false},   // two bishops
        {"8/8/8/4k3/8/2b5/8/KB6 w - - 0 1", false},  // a piece on each side
        {"8/8/8/4k3/8/2n5/8/KN6 w - - 0 1", false},
        {"8/8/8/4k3/8/8/P7/K7 w - - 0 1", false},   // a pawn
        {"8/8/8/4k3/8/8/8/KR6 w - - 0 1", false},   // a rook
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", false},   // a queen
        {"8/8/8/4k3/8/8/8/K1nn4 w - - 0 1", true},  // two knights for the other side
    };
    for (const auto& c : cases) EXPECT_EQ(isDraw(boardFrom(c.fen), 1), c.draw) << c.fen;
}

}  // namespace
