// SPDX-License-Identifier: GPL-3.0-or-later
// Move generation: exact lists and order, check evasions, castling rules, move text, and
// the legal list against a brute-force search over all move words.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "board/attacks.h"
#include "support/board_equal.h"
#include "support/fen.h"
#include "support/move_text.h"
#include "support/random_play.h"
#include "support/start_tables.h"

using namespace testsupport;

namespace {

std::string joined(const Move* list, int count, int chess960) {
    std::string text;
    for (int i = 0; i < count; i++) {
        // The separator goes in front of each move but the first, so no trailing space disturbs
        // the exact string comparisons.
        if (i) text += ' ';
        text += textOf(list[i], chess960);
    }
    return text;
}

std::string noisyText(const Board& board) {
    Move list[MAX_MOVES];
    // The list is filled while the arguments are evaluated, and joined reads it only afterwards,
    // so the order of the arguments does not matter.
    return joined(list, collectNoisyMoves(board, list), board.chess960);
}

std::string quietText(const Board& board) {
    Move list[MAX_MOVES];
    return joined(list, collectQuietMoves(board, list), board.chess960);
}

// Compares whole words. A plain substring search would find e7e8 inside e7e8q.
bool contains(const std::string& list, const std::string& move) {
    std::istringstream words(list);
    for (std::string word; words >> word;)
        if (word == move) return true;
    return false;
}

struct ListCase {
    const char* name;
    const char* fen;
    // Both texts fix the order of the moves as well as the set.
    const char* noisy;
    const char* quiet;
};

// These lists are pseudo-legal. In enPassantInCheck the rook on a1 attacks along the a file, yet
// b5c6 and the king steps to a4 and a6 are listed and left to the legality test. Promotions
// without a capture count as noisy. White pawns list the capture towards the a file first and
// Black pawns the one towards the h file: d7c8 before d7e8, but b2c1 before b2a1.
const ListCase LIST_CASES[] = {
    {"start", START_FEN, "",
     "a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 "
     "b1a3 b1c3 g1f3 g1h3"},
    // Rook and knight check: only king steps and king captures, never a capture of a checker
    // by another piece.
    {"doubleCheck", "4k3/8/8/8/8/R4n2/5n2/r3K3 w - - 0 1", "e1f2", "e1d1 e1f1 e1d2 e1e2"},
    // A distant rook check: blocks, the capture of the checker, and all promotions.
    {"singleCheck", "2b1r2k/1P6/8/8/B6n/6N1/8/4K2R w - - 0 1",
     "b7b8q b7b8r b7b8b b7b8n b7c8q b7c8r b7c8b b7c8n a4e8", "g3e2 g3e4 e1d1 e1f1 e1d2 e1e2 e1f2"},
    {"enPassantInCheck", "7k/8/8/KPp5/8/8/8/r7 w - c6 0 1", "b5c6", "a5a4 a5b4 a5a6 a5b6"},
    {"twelvePromotions", "2n1n3/3P4/8/8/8/8/8/k3K3 w - - 0 1",
     "d7d8q d7d8r d7d8b d7d8n d7c8q d7c8r d7c8b d7c8n d7e8q d7e8r d7e8b d7e8n",
     "e1d1 e1f1 e1d2 e1e2 e1f2"},
    {"blackPawnDirections", "4k3/8/8/8/8/8/1p6/R1N1K3 b - - 0 1",
     "b2b1q b2b1r b2b1b b2b1n b2c1q b2c1r b2c1b b2c1n b2a1q b2a1r b2a1b b2a1n",
     "e8d7 e8e7 e8f7 e8d8 e8f8"},
    {"pawnCaptureOrder", "4k3/8/8/2p1p3/3P4/8/8/4K3 w - - 0 1", "d4c5 d4e5",
     "d4d5 e1d1 e1f1 e1d2 e1e2 e1f2"},
    {"castlingBothSides", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8 h1h8",
     "a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 "
     "e1d1 e1f1 e1d2 e1e2 e1f2 e1c1 e1g1"},
    {"castlingBlocked", "r3k2r/p6p/8/8/8/8/P6P/RN2K1NR w KQkq - 0 1", "",
     "a2a3 h2h3 a2a4 h2h4 b1d2 b1a3 b1c3 g1e2 g1f3 g1h3 e1d1 e1f1 e1d2 e1e2 e1f2"},
};

class ListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListTest, GivesTheMovesInOrder) {
    const ListCase& c = GetParam();
    const Board board = boardFrom(c.fen);
    // A generator change that only reorders moves fails here, even when the set of moves stays the
    // same.
    EXPECT_EQ(noisyText(board), c.noisy);
    EXPECT_EQ(quietText(board), c.quiet);
}

INSTANTIATE_TEST_SUITE_P(Positions, ListTest, ::testing::ValuesIn(LIST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Castling moves: whether the generator writes them and whether they are legal.
struct CastleCase {
    const char* name;
    const char* fen;
    const char* move;
    // Looked up in the quiet list, which is where castling moves are written.
    bool generated;
    // Legal implies generated in these rows, but not the reverse.
    bool legal;
};

// The generator rejects a castle whose king crosses an attacked square, but leaves an attacked
// destination to the legality test. A rook on f8 attacks f1 and e1g1 is not written, while a rook
// on g8 attacks g1 and e1g1 is written but not legal. Squares crossed by the rook alone may be
// attacked, as b1 is in rookPassesAttackedSquare.
const CastleCase CASTLE_CASES[] = {
    {"free", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", true, true},
    {"throughAttack", "r3kr2/8/8/8/8/8/8/R3K2R w KQq - 0 1", "e1g1", false, false},
    {"otherSideUnaffected", "r3kr2/8/8/8/8/8/8/R3K2R w KQq - 0 1", "e1c1", true, true},
    {"intoAttack", "r3k1r1/8/8/8/8/8/8/R3K2R w KQq - 0 1", "e1g1", true, false},
    {"rookPassesAttackedSquare", "1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", true, true},
    {"inCheck", "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", "e1g1", false, false},
    {"chess960KingStays", "k7/8/8/8/8/8/8/4R1KR w HE - 0 1", "g1h1", true, true},
    {"chess960QueenSideOverRook", "k7/8/8/8/8/8/8/4R1KR w HE - 0 1", "g1e1", true, true},
    {"chess960RookStays", "4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "e1f1", true, true},
    {"chess960KingPathBlocked", "4k3/8/8/8/8/8/8/1K1N1R2 w F - 0 1", "b1f1", false, false},
    {"chess960RookDestinationTaken", "k7/8/8/8/8/8/8/5NKR w H - 0 1", "g1h1", false, false},
    {"chess960KingPathAttacked", "4kr2/8/8/8/8/8/8/1K5R w H - 0 1", "b1h1", false, false},
};

class CastleTest : public ::testing::TestWithParam<CastleCase> {};

TEST_P(CastleTest, IsGeneratedAndLegalAsExpected) {
    const CastleCase& c = GetParam();
    Board board = boardFrom(c.fen);
    // The text follows the chess960 flag of the board, so ordinary rows name the king's
    // destination and chess960 rows the rook's square.
    EXPECT_EQ(contains(quietText(board), c.move), c.generated);
    EXPECT_EQ(findMove(board, c.move) != NO_MOVE, c.legal);
}

INSTANTIATE_TEST_SUITE_P(Castling, CastleTest, ::testing::ValuesIn(CASTLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    Move move;
    int chess960;
    const char* text;
};

// A castle is stored as king square and rook square. With the flag at 0 the text shows where the
// king lands, on the g file if the rook is to its right and on the c file otherwise: 1 to 3 gives
// b1g1 and 6 to 5 gives g1c1. With the flag at 1 the stored squares are written. The promotion
// field runs from 0 for a knight to 3 for a queen.
const TextCase TEXT_CASES[] = {
    {NO_MOVE, 0, "a1a1"},
    {NULL_MOVE, 0, "d2a1"},
    {makeMove(12, 28), 0, "e2e4"},
    {makeMove(4, 7, CASTLE), 0, "e1g1"},
    {makeMove(4, 7, CASTLE), 1, "e1h1"},
    {makeMove(60, 56, CASTLE), 0, "e8c8"},
    {makeMove(60, 56, CASTLE), 1, "e8a8"},
    {makeMove(1, 3, CASTLE), 0, "b1g1"},
    {makeMove(6, 5, CASTLE), 0, "g1c1"},
    {makeMove(52, 60, PROMOTION, 3), 0, "e7e8q"},
    {makeMove(52, 61, PROMOTION, 2), 0, "e7f8r"},
    {makeMove(11, 2, PROMOTION, 1), 0, "d2c1b"},
    {makeMove(11, 3, PROMOTION, 0), 1, "d2d1n"},
    {makeMove(36, 43, EN_PASSANT), 0, "e5d6"},
};

TEST(MoveText, WritesLongAlgebraic) {
    for (const TextCase& c : TEXT_CASES) EXPECT_EQ(textOf(c.move, c.chess960), c.text) << c.move;
}

// Random positions: the lists hold no duplicates, noisy and quiet moves are told apart as the
// search does, the one-pass list holds the same moves, the legality test without making a move
// agrees with making it for every pseudo-legal word, and the legal list equals the legal moves
// among all 65536 words (so the evasion restrictions lose nothing), in generation order.
TEST(Generation, LegalListEqualsBruteForce) {
    int index = 0, inCheck = 0;
    randomPlay(60, 140, 0x6e11, [&](const Board& start, Move) {
        // Samples every sixteenth call, since each one tries nearly all move words.
        if (index++ % 16) return;
        Board board = start;
        Move noisy[MAX_MOVES], quiet[MAX_MOVES], legal[MAX_MOVES];
        const int noisyCount = collectNoisyMoves(board, noisy);
        const int quietCount = collectQuietMoves(board, quiet);
        std::set<Move> all(noisy, noisy + noisyCount);
        all.insert(quiet, quiet + quietCount);
        // The set is as large as both counts together only if no move occurs twice, either within
        // one list or in both.
        ASSERT_EQ(all.size(), size_t(noisyCount + quietCount));
        for (int i = 0; i < noisyCount; i++) ASSERT_TRUE(isNoisy(board, noisy[i]));
        for (int i = 0; i < quietCount; i++) ASSERT_FALSE(isNoisy(board, quiet[i]));
        Move both[MAX_MOVES];
        const int bothCount = collectAllMoves(board, both);
        ASSERT_EQ(bothCount, noisyCount + quietCount);
        // Equal counts and equal sets together also rule out duplicates in the one-pass list.
        ASSERT_EQ(std::set<Move>(both, both + bothCount), all);

        std::vector<Move> expected;
        // Kept before the loop because playMove hands the turn to the other side, while the king
        // to test is that of the side that moved.
        const int mover = board.sideToMove;
        // Computed once from the position before any move. It stays valid because each word is
        // taken back before the next one is tried.
        const Bitboard pinned = pinnedPieces(board);
        for (int word = 1; word < 65536; word++) {
            const Move m = Move(word);
            if (!isPseudoLegal(board, m)) continue;
            UndoRecord undo;
            playMove(board, m, undo);
            // The king square is read after the move, since the move may have been made by the
            // king itself.
            const bool safe = !attackedByOpponent(board, mover, kingSquare(board, mover));
            takeBackMove(board, m, undo);
            ASSERT_EQ(isLegalMove(board, m, pinned), safe) << textOf(m, board.chess960);
            if (safe) expected.push_back(m);
        }
        const int legalCount = collectLegalMoves(board, legal);
        ASSERT_EQ(std::set<Move>(legal, legal + legalCount),
                  std::set<Move>(expected.begin(), expected.end()))
            << joined(legal, legalCount, board.chess960);
        // Walks through the generated moves and advances in the legal list at each match. With A B
        // C D generated, the legal list A C ends at 2, while C A stops at 1 because A has already
        // gone by. This also exposes a duplicate in the legal list, which the set comparison would
        // hide.
        int next = 0;
        for (int i = 0; i < noisyCount + quietCount; i++) {
            const Move m = i < noisyCount ? noisy[i] : quiet[i - noisyCount];
            if (next < legalCount && legal[next] == m) next++;
        }
        ASSERT_EQ(next, legalCount) << "legal list out of generation order";
        inCheck += board.checkers != 0;
    });
    // Makes sure the evasion restrictions were exercised, as they apply only to positions in
    // check.
    EXPECT_GT(inCheck, 10);
}

// Random positions: the check test of legal quiet moves agrees with the checkers after the move,
// for direct and uncovered checks and for castling.
TEST(Generation, QuietCheckTestAgreesWithTheMove) {
    int checks = 0, uncovered = 0, castles = 0;
    randomPlay(200, 140, 0x5c4e, [&](const Board& start, Move) {
        Board board = start;
        CheckSquares squares;
        // Prepared once per position and used for all its moves. It describes the board before a
        // move, so quietMoveChecks is called only after the move has been taken back.
        findCheckSquares(board, squares);
        char fen[128];
        // Written before the loop, so that a failure message shows the position the move starts
        // from.
        writeFen(board, fen);
        Move legal[MAX_MOVES];
        const int count = collectLegalMoves(board, legal);
        for (int i = 0; i < count; i++) {
            const Move m = legal[i];
            if (isNoisy(board, m)) continue;
            // Read before the move is played, while the piece still stands on its from square.
            const int type = typeOf(board.squares[moveFrom(m)]);
            UndoRecord undo;
            playMove(board, m, undo);
            const bool check = board.checkers != 0;
            // True when a checker stands on the target square, so the moved piece itself gives
            // check.
            const bool byMover = (board.checkers & squareBit(moveTo(m))) != 0;
            takeBackMove(board, m, undo);
            ASSERT_EQ(quietMoveChecks(board, squares, m), check)
                << textOf(m, board.chess960) << " " << fen;
            checks += check;
            // King moves are left out, which also removes castling: its target is the old rook
            // square, so a check by the castled rook would otherwise look uncovered.
            uncovered += check && !byMover && type != KING;
            castles += check && moveKind(m) == CASTLE;
        }
    });
    // The lower bounds make sure that direct, uncovered and castling checks all came up, since
    // random play does not promise any of them.
    EXPECT_GT(checks, 1000);
    EXPECT_GT(uncovered, 20);
    EXPECT_GT(castles, 0);
}

TEST(Generation, LegalListLeavesTheBoardUnchanged) {
    Board board = boardFrom("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    Board saved;
    copyBoard(saved, board);
    Move list[MAX_MOVES];
    // The position has 48 legal moves, both castles among them. The count comes first, so the
    // comparison below looks at the board after a complete run of the generator.
    EXPECT_EQ(collectLegalMoves(board, list), 48);
    EXPECT_TRUE(sameBoard(board, saved));
}

}  // namespace
