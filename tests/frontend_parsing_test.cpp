// SPDX-License-Identifier: GPL-3.0-or-later
// Go-command words into SearchLimits, the best-move line, and the key history kept by the
// position command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"

namespace {

// Checks the text side of the engine without starting it as a program: go commands become search
// limits, moves become the best-move line, and position commands become a board with its key
// history. The go tests share one path: a FEN is set up, its legal moves are collected, the
// command's words are matched against that list, and the limits are filled from the words. The
// position tests call handlePosition instead and read the global frontBoard, which outlives a
// single test. initEngine runs once, before the first of them.
class FrontendParsing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(); }

    // Parses the command on the position as the go thread does.
    SearchLimits limitsOf(const char* fen, const char* command, int pvOption = 1) {
        Board board;
        // The ASSERT macros need a function that returns void, so a bad FEN is reported here with
        // EXPECT and the helper runs on.
        EXPECT_TRUE(setupFromFen(board, fen, 0));
        Move legal[MAX_MOVES];
        int count = collectLegalMoves(board, legal);
        GoWords words;
        readGoWords(command, legal, count, board.chess960, words);
        SearchLimits limits;
        // The number of legal moves caps pvLines: the start position has 20, so a pvOption of 50
        // gives 20 lines.
        fillSearchLimits(words, board.sideToMove, count, pvOption, limits);
        return limits;
    }

    static std::vector<std::string> allowedTexts(const SearchLimits& limits) {
        std::vector<std::string> texts;
        // A zero entry ends the list; the index bound ends the walk if there is none.
        for (int i = 0; i < 256 && limits.allowedMoves[i]; i++) {
            char text[8];
            moveToText(limits.allowedMoves[i], text, 0);
            texts.push_back(text);
        }
        return texts;
    }
};

// In each row exactly one of isInfinite, fixedTime, managedTime and fixedDepth is 1. A limiting
// word whose value is zero or unreadable still counts as a limit, so "go movetime 0" and "go depth
// x" end in managedTime, while "go movestogo 0" limits nothing and stays infinite. When a word is
// repeated the last value wins: "depth 3 depth 7" gives 7.
TEST_F(FrontendParsing, GoWordsBecomeSearchLimits) {
    struct Case {
        const char* command;
        bool blackToMove;
        int pvOption;
        double clockMs, incrementMs, movesToGo, moveTimeMs;
        int maxDepth, isInfinite, fixedTime, managedTime, fixedDepth, restrictMoves, pvLines;
        std::vector<std::string> allowed;
    };
    const Case cases[] = {
        // Without a word that limits it the search waits for stop.
        {"go", false, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1, {}},
        {"go", false, 50, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 20, {}},
        {"go wtime 60000 btime 55000 winc 1000 binc 500 movestogo 20",
         true,
         1,
         55000,
         500,
         20,
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         1,
         {}},
        {"go wtime 60000 btime 55000 winc 1000 binc 500",
         false,
         1,
         60000,
         1000,
         -1,
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         1,
         {}},
        {"go depth 5", false, 1, 0, 0, -1, 0, 5, 0, 0, 0, 1, 0, 1, {}},
        {"go movetime 0", false, 1, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, {}},
        {"go movetime 300", false, 1, 0, 0, -1, 300, 0, 0, 1, 0, 0, 0, 1, {}},
        {"go infinite", false, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1, {}},
        {"go movestogo 0", false, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, {}},
        {"go depth 3 depth 7", false, 1, 0, 0, -1, 0, 7, 0, 0, 0, 1, 0, 1, {}},
        {"go   depth    4  ", false, 1, 0, 0, -1, 0, 4, 0, 0, 0, 1, 0, 1, {}},
        {"go depth x", false, 1, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, {}},
        // A value word at the end of the line has no value: it counts as absent.
        {"go depth", false, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1, {}},
        {"go movestogo", false, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1, {}},
        {"go searchmoves e2e4 d2d4", false, 3, 0, 0, -1, 0, 0, 1, 0, 0, 0, 1, 2, {"e2e4", "d2d4"}},
        // A list that names no legal move restricts nothing: all moves are searched.
        {"go searchmoves e2e5 e7e5", false, 3, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 3, {}},
        {"go e2e4 searchmoves g1f3 e2e4",
         false,
         5,
         0,
         0,
         -1,
         0,
         0,
         1,
         0,
         0,
         0,
         1,
         3,
         {"e2e4", "g1f3", "e2e4"}},
        // A word taken as a value is not a move; moves count without searchmoves too.
        {"go depth e2e4 d2d4", false, 4, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 4, {"d2d4"}},
        {"go ponder wtime 1000 btime 2000", false, 1, 1000, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, {}},
    };
    const char* start = START_FEN;
    const char* blackStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1";
    for (const Case& c : cases) {
        // The side to move picks the clock: Black gets btime 55000 with binc 500, White gets wtime
        // 60000 with winc 1000.
        SearchLimits l = limitsOf(c.blackToMove ? blackStart : start, c.command, c.pvOption);
        SCOPED_TRACE(c.command);
        EXPECT_EQ(l.clockMs, c.clockMs);
        EXPECT_EQ(l.incrementMs, c.incrementMs);
        EXPECT_EQ(l.movesToGo, c.movesToGo);
        EXPECT_EQ(l.moveTimeMs, c.moveTimeMs);
        EXPECT_EQ(l.maxDepth, c.maxDepth);
        EXPECT_EQ(l.isInfinite, c.isInfinite);
        EXPECT_EQ(l.fixedTime, c.fixedTime);
        EXPECT_EQ(l.managedTime, c.managedTime);
        EXPECT_EQ(l.fixedDepth, c.fixedDepth);
        EXPECT_EQ(l.restrictMoves, c.restrictMoves);
        EXPECT_EQ(l.pvLines, c.pvLines);
        EXPECT_EQ(allowedTexts(l), c.allowed);
        EXPECT_EQ(l.skipMoves[0], NO_MOVE);
    }
}

// A flag word can be used up as a value: in "go wtime ponder" the second word belongs to wtime, so
// ponder stays 0, and wtime is enough to make the search finite. An increment is not enough: "go
// winc 100" is still infinite.
TEST_F(FrontendParsing, PonderAndInfiniteWordsAreSeenWithoutMoves) {
    struct Case {
        const char* command;
        int ponder;
        int isInfinite;
    };
    // A go without a limit (and not pondering) counts as infinite.
    const Case cases[] = {
        {"go ponder", 1, 0},       {"go infinite", 0, 1},  {"go ponder infinite", 1, 1},
        {"go wtime ponder", 0, 0}, {"go ponderx", 0, 1},   {"goponder", 0, 1},
        {"go depth 3", 0, 0},      {"go", 0, 1},           {"go mate 3", 0, 0},
        {"go nodes 5", 0, 0},      {"go btime 100", 0, 0}, {"go winc 100", 0, 1},
    };
    for (const Case& c : cases) {
        GoWords words;
        // With a null list and a count of 0 no word can match a move, so the flags must come from
        // the words alone.
        readGoWords(c.command, nullptr, 0, 0, words);
        EXPECT_EQ(words.ponder, c.ponder) << c.command;
        EXPECT_EQ(words.isInfinite, c.isInfinite) << c.command;
    }
}

// Two texts are given but one move is read: with chess960 set, castling answers to e1h1, the
// king's square and the rook's, and e1g1 matches no legal move.
TEST_F(FrontendParsing, Chess960CastlingInSearchmovesIsKingTakesRook) {
    const char* fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    Board board;
    ASSERT_TRUE(setupFromFen(board, fen, 1));
    Move legal[MAX_MOVES];
    int count = collectLegalMoves(board, legal);
    GoWords words;
    readGoWords("go searchmoves e1g1 e1h1", legal, count, board.chess960, words);
    ASSERT_EQ(words.moveCount, 1);
    EXPECT_EQ(moveKind(words.moves[0]), CASTLE);
}

// The level rises with the Elo over the whole range and stays put outside it; a weakened
// search keeps the go command's smaller node limit and shows at least four lines.
TEST_F(FrontendParsing, EloSetsTheStrengthLevel) {
    double previous = strengthLevel(ELO_LOWEST);
    EXPECT_EQ(strengthLevel(ELO_LOWEST - 500), previous);
    // The steps of 10 must land on ELO_HIGHEST, so that previous holds the top level for the
    // checks after the loop; a range that is not a multiple of 10 would end below it.
    for (int elo = ELO_LOWEST + 10; elo <= ELO_HIGHEST; elo += 10) {
        const double level = strengthLevel(elo);
        EXPECT_GT(level, previous) << elo;
        previous = level;
    }
    EXPECT_LE(previous, 1.0);
    EXPECT_EQ(strengthLevel(ELO_HIGHEST + 500), previous);

    struct Case {
        const char* command;
        int pvOption;
        int candidates;
        uint64_t nodes;
        int lines;
    };
    const double top = strengthLevel(ELO_HIGHEST);
    SearchLimits full = limitsOf(START_FEN, "go wtime 1000 btime 1000");
    weakenLimits(top, 20, 1, full);
    const uint64_t budget = full.maxNodes;
    // The budget is measured, not written down, so retuning the levels does not break the table.
    // It must exceed 1000, or "go nodes 1000" would not be the smaller limit in its row.
    ASSERT_GT(budget, 1000u);
    const Case cases[] = {
        {"go wtime 1000 btime 1000", 1, 20, budget, 4},
        {"go nodes 1000", 1, 20, 1000, 4},
        {"go nodes 100000000", 1, 20, budget, 4},
        {"go depth 5", 6, 20, budget, 6},
        {"go depth 5 searchmoves e2e4 d2d4", 1, 2, budget, 2},
    };
    // The line count is the larger of 4 and pvOption, cut to the number of candidates: pvOption 1
    // gives 4, 6 gives 6, and two candidates give 2. The node limit is the smaller of the budget
    // and the command's own.
    for (const Case& c : cases) {
        SearchLimits limits = limitsOf(START_FEN, c.command, c.pvOption);
        weakenLimits(top, c.candidates, 1, limits);
        EXPECT_EQ(limits.maxNodes, c.nodes) << c.command;
        EXPECT_EQ(limits.pvLines, c.lines) << c.command;
    }
    SearchLimits weakest = limitsOf(START_FEN, "go wtime 1000 btime 1000");
    weakenLimits(strengthLevel(ELO_LOWEST), 20, 1, weakest);
    EXPECT_LT(weakest.maxNodes, budget);
    EXPECT_GT(weakest.choiceNoise, full.choiceNoise);
}

// Squares count from a1 = 0 along the ranks, so 12 is e2 and 28 is e4. Castling is stored as king
// square to rook square, 4 to 7, and written e1g1 or, with chess960, e1h1. Without a ponder move
// the space after the best move stays.
TEST_F(FrontendParsing, BestMoveLine) {
    struct Case {
        Move best;
        Move ponder;
        int chess960;
        const char* line;
    };
    const Case cases[] = {
        {makeMove(12, 28), makeMove(52, 36), 0, "bestmove e2e4 ponder e7e5\n"},
        {makeMove(12, 28), NO_MOVE, 0, "bestmove e2e4 \n"},
        {NO_MOVE, NO_MOVE, 0, "bestmove 0000 \n"},
        {makeMove(52, 60, PROMOTION, 3), NO_MOVE, 0, "bestmove e7e8q \n"},
        {makeMove(4, 7, CASTLE), NO_MOVE, 0, "bestmove e1g1 \n"},
        {makeMove(4, 7, CASTLE), makeMove(60, 56, CASTLE), 1, "bestmove e1h1 ponder e8a8\n"},
    };
    for (const Case& c : cases) {
        // The longest line, two promotions with a ponder move, takes 28 characters and the
        // terminating zero.
        char line[32];
        formatBestMove(c.best, c.ponder, c.chess960, line);
        EXPECT_STREQ(line, c.line);
    }
}

TEST_F(FrontendParsing, PositionKeepsTheKeyHistoryOfTheReversiblePlies) {
    handlePosition("position startpos moves e2e4 e7e5 g1f3");
    // The pawn moves cannot be undone, so the keys before them are dropped; what remains is the
    // key of the position before g1f3.
    EXPECT_EQ(frontBoard.historyCount, 1);
    handlePosition("position startpos moves g1f3 g8f6 f3g1 f6g8");
    // The history holds the position before each ply and not the current one: four knight moves
    // leave four keys, the oldest being the start position's.
    ASSERT_EQ(frontBoard.historyCount, 4);
    EXPECT_EQ(frontBoard.keyHistory[0], frontBoard.key);  // the start position again
}

TEST_F(FrontendParsing, LongReversibleGamesKeepTheNewestKeysWithRoomForTheSearch) {
    Board start;
    setupFromFen(start, START_FEN, 0);
    // Knight moves without a capture or pawn move, up to more than the history can hold.
    for (int plies : {76, 300, 420, 500, 640, 800}) {
        std::string line = "position startpos moves";
        for (int i = 0; i < plies / 4; i++) line += " g1f3 g8f6 f3g1 f6g8";
        // At 20 bytes per cycle the 800-ply line is 4023 bytes long; past MAX_LINE_BYTES it would
        // not be a command the engine accepts.
        ASSERT_LE(line.size(), MAX_LINE_BYTES);
        handlePosition(line.c_str());
        SCOPED_TRACE(plies);
        int count = frontBoard.historyCount;
        // The clock counts the whole game even where the oldest keys had to go.
        EXPECT_EQ(frontBoard.halfMoveClock, plies);
        EXPECT_EQ(frontBoard.key, start.key);
        ASSERT_GE(count, 76);
        // The search appends one key per ply of its path.
        EXPECT_LE(count + MAX_PLY, KEY_HISTORY_SIZE);
        // The kept keys are the newest ones, in order: the four positions of the cycle.
        EXPECT_EQ(frontBoard.keyHistory[count - 4], frontBoard.key);
        for (int i = 4; i < count; i++)
            ASSERT_EQ(frontBoard.keyHistory[i], frontBoard.keyHistory[i - 4]) << i;
    }
}

}  // namespace
