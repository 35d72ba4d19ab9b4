// SPDX-License-Identifier: GPL-3.0-or-later
// Applying and reverting moves: incremental fields, exact restoration, changed-piece
// records, the key history limit and pseudo-legality.
#include <gtest/gtest.h>

#include <set>

#include "board/attacks.h"
#include "support/board_equal.h"
#include "support/fen.h"
#include "support/move_text.h"
#include "support/random_play.h"
#include "support/start_tables.h"

using namespace testsupport;

namespace {

// Every square agrees with exactly one type set and one colour set.
::testing::AssertionResult consistentSquares(const Board& b) {
    // The position is stored twice, as a code per square and as bit sets, and a move has to update
    // both. Comparing in both directions catches a missing bit as well as a stale one.
    for (int s = 0; s < 64; s++) {
        const int code = b.squares[s];
        // The EMPTY test comes before typeOf, so an empty square expects false for each type, and
        // a bit left behind on a vacated square fails here.
        for (int type = PAWN; type <= KING; type++)
            if (bool(b.typeSets[type] & squareBit(s)) != (code != EMPTY && typeOf(code) == type))
                return ::testing::AssertionFailure() << "type set " << type << " at " << s;
        for (int colour = WHITE; colour <= BLACK; colour++)
            if (bool(b.colourSets[colour] & squareBit(s)) !=
                (code != EMPTY && colourOf(code) == colour))
                return ::testing::AssertionFailure() << "colour set " << colour << " at " << s;
    }
    return ::testing::AssertionSuccess();
}

// Finds the checkers from scratch, without the stored field. After a move sideToMove is the
// opponent, so the result is the pieces of the side that just moved that attack the other king.
// The mask removes the king's own side from the attackers.
Bitboard expectedCheckers(const Board& b) {
    const int us = b.sideToMove;
    return attackersOf(b, occupied(b), kingSquare(b, us)) & b.colourSets[us ^ 1];
}

// The en passant square a move should leave: only after a double push next to an enemy pawn.
int expectedEnPassant(const Board& before, Move move) {
    const int from = moveFrom(move), to = moveTo(move), us = before.sideToMove;
    // Squares count from a1 = 0 in rows of eight, so a double push changes only bit 4: e2e4 is 12
    // ^ 28 = 16 and e7e5 is 52 ^ 36 = 16. A single push such as e2e3 gives 12 ^ 20 = 24, and a
    // capture changes the file bits as well.
    if (typeOf(before.squares[from]) != PAWN || (from ^ to) != 16) return -1;
    // The square passed over is the midpoint, for e2e4 (12 + 28) / 2 = 20, which is e3.
    const int passed = (from + to) / 2;
    // Pawn captures are symmetric: the squares a pawn of the mover would attack from the passed
    // square are those an enemy pawn must stand on to capture there. For e3 these are d4 and f4.
    // Only the presence of such a pawn counts, so a pinned one also sets the square.
    return (PawnCapture[us][passed] & piecesOf(before, us ^ 1, PAWN)) ? passed : -1;
}

TEST(PlayMove, IncrementalFieldsMatchRecomputationAndTakeBackRestores) {
    int positions = 0;
    // The ASSERT macros return from the enclosing void function, which here is the lambda and not
    // the test body.
    randomPlay(240, 160, 0x5eed1, [&](const Board& start, Move move) {
        // One copy is played on and the other stays untouched as the reference for the comparison
        // after the move is taken back.
        Board board, saved;
        copyBoard(board, start);
        copyBoard(saved, start);
        const std::string where = fenOf(start) + " " + textOf(move, start.chess960);
        // Captures, pawn moves and special kinds count as resetting. Castling lands here too, by
        // its kind and because its target is the square of the own rook, so the clock check below
        // has to take it out again.
        const bool resets = start.squares[moveTo(move)] != EMPTY || moveKind(move) != NORMAL ||
                            typeOf(start.squares[moveFrom(move)]) == PAWN;
        UndoRecord undo;
        playMove(board, move, undo);
        ASSERT_EQ(board.key, computeKey(board)) << where;
        ASSERT_EQ(board.pawnKingKey, computePawnKingKey(board)) << where;
        ASSERT_EQ(board.psqtSum, computePsqtSum(board)) << where;
        ASSERT_EQ(board.checkers, expectedCheckers(board)) << where;
        ASSERT_TRUE(consistentSquares(board)) << where;
        ASSERT_EQ(board.enPassantSquare, expectedEnPassant(start, move)) << where;
        ASSERT_EQ(board.sideToMove, start.sideToMove ^ 1) << where;
        // WHITE is 0 and BLACK is 1, so adding the side that moved raises the number only after a
        // Black move.
        ASSERT_EQ(board.fullMoveNumber, start.fullMoveNumber + start.sideToMove) << where;
        const bool castle = moveKind(move) == CASTLE;
        // Castling counts as a quiet move for the clock: a clock of 3 becomes 4.
        ASSERT_EQ(board.halfMoveClock, resets && !castle ? 0 : start.halfMoveClock + 1) << where;
        ASSERT_EQ(board.historyCount, start.historyCount + 1) << where;
        // The key of the position before the move goes into the slot at the old count, so the
        // newest entry is one ply behind the board.
        ASSERT_EQ(board.keyHistory[start.historyCount], start.key) << where;
        // The key for fetching ahead is exact for an ordinary move that leaves the castling
        // rights and the en passant square as they were (none).
        if (moveKind(move) == NORMAL && start.enPassantSquare < 0 && board.enPassantSquare < 0 &&
            board.castlingRookSet == start.castlingRookSet) {
            ASSERT_EQ(likelyKeyAfter(start, move), board.key) << where;
        }
        takeBackMove(board, move, undo);
        ASSERT_TRUE(sameBoard(board, saved)) << where;
        positions++;
    });
    // The checks run only inside the callback. Without this lower bound the test would also pass
    // if few or no positions were visited.
    EXPECT_GT(positions, 20000);
}

// The checkers of every legal move, a discovered check (a checker other than the moved piece)
// and a double check among them, against the attackers of the king found from scratch.
TEST(PlayMove, CheckersAfterEveryLegalMoveMatchTheFullScan) {
    int discovered = 0, doubled = 0;
    randomPlay(120, 160, 0x5eed4, [&](const Board& start, Move) {
        Board board;
        copyBoard(board, start);
        Move legal[MAX_MOVES];
        const int count = collectLegalMoves(board, legal);
        // The list is collected once and stays valid for the whole loop because each move is taken
        // back before the next is played.
        for (int i = 0; i < count; i++) {
            UndoRecord undo;
            playMove(board, legal[i], undo);
            ASSERT_EQ(board.checkers, expectedCheckers(board))
                << fenOf(start) << " " << textOf(legal[i], start.chess960);
            // A checker off the target square was uncovered by the move. For castling the target
            // is the old rook square, so a check by the castled rook counts here as well: after
            // e1g1 the target is h1 but the rook stands on f1.
            discovered += (board.checkers & ~squareBit(moveTo(legal[i]))) != 0;
            // A double check is also counted as discovered, since at most one of the two checkers
            // can be the piece that moved.
            doubled += hasSeveral(board.checkers);
            takeBackMove(board, legal[i], undo);
        }
    });
    EXPECT_GT(discovered, 500);
    EXPECT_GT(doubled, 40);
}

// Positions after a sequence of moves, written back as FEN.
struct SequenceCase {
    // Becomes the last part of the test name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* fen;
    // Moves in long algebraic text, separated by spaces. In the chess960 rows a castle is written
    // as the king moving onto its own rook.
    const char* moves;
    // The complete FEN is compared, so castling rights, en passant square and both move counters
    // matter as much as the placement.
    const char* after;
};

// The castling rows cover king and rook squares that overlap. With the king on f1 and the rook on
// g1 the two change places, so placing one before the other has left would lose a piece. The rook
// rows show that a capture can end rights on both sides: a1a8 turns KQkq into Kk.
const SequenceCase SEQUENCES[] = {
    {"doublePushWithoutCapturer", START_FEN, "e2e4",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    {"doublePushNextToPawn", START_FEN, "e2e4 d7d5 e4e5 f7f5",
     "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"},
    {"enPassantSquareLastsOnePly", START_FEN, "e2e4 d7d5 e4e5 f7f5 g1f3",
     "rnbqkbnr/ppp1p1pp/8/3pPp2/8/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 3"},
    {"enPassantCapture", START_FEN, "e2e4 d7d5 e4e5 f7f5 e5f6",
     "rnbqkbnr/ppp1p1pp/5P2/3p4/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3"},
    {"fullMoveCountsBlackMoves", START_FEN, "e2e4 e7e5 g1f3",
     "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2"},
    {"kingMoveClearsBothRights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1e2",
     "r3k2r/8/8/8/8/8/4K3/R6R b kq - 1 1"},
    {"rookMoveClearsItsRight", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a2",
     "r3k2r/8/8/8/8/8/R7/4K2R b Kkq - 1 1"},
    {"rookCaptureClearsBothRooks", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8",
     "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1"},
    {"promotionCaptureOnRookSquare", "r3k2r/8/8/8/8/8/6p1/R3K2R b KQkq - 0 1", "g2h1q",
     "r3k2r/8/8/8/8/8/8/R3K2q w Qkq - 0 2"},
    {"shortCastle", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 1", "e1g1",
     "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 4 1"},
    {"longCastleBlack", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8",
     "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 1 2"},
    {"chess960KingStays", "k7/8/8/8/8/8/8/4R1KR w HE - 0 1", "g1h1",
     "k7/8/8/8/8/8/8/4RRK1 b - - 1 1"},
    {"chess960RookStays", "4k3/8/8/8/8/8/8/4KR2 w F - 0 1", "e1f1",
     "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    {"chess960KingPassesRook", "4k3/8/8/8/8/8/8/1K1R4 w D - 0 1", "b1d1",
     "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    {"chess960KingOntoRookSquare", "4k3/8/8/8/8/8/8/4K1R1 w G - 0 1", "e1g1",
     "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    {"chess960KingAndRookSwap", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1",
     "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    {"chess960Swap", "4k3/8/8/8/8/8/8/5RK1 w F - 0 1", "g1f1", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, GivesThePosition) {
    const SequenceCase& c = GetParam();
    Board board = boardFrom(c.fen);
    Board saved;
    copyBoard(saved, board);
    // The two vectors run in parallel: entry i of undos belongs to entry i of moves.
    std::vector<Move> moves;
    std::vector<UndoRecord> undos;
    ASSERT_TRUE(playTexts(board, c.moves, moves, undos));
    const int chess960 = board.chess960;
    // The flag is 0 only while the FEN is written, so every row is written under the same setting.
    // It gets its value back before the moves are reverted and the board is compared with the
    // saved one.
    board.chess960 = 0;
    EXPECT_EQ(fenOf(board), c.after);
    board.chess960 = chess960;
    EXPECT_EQ(board.key, computeKey(board));
    EXPECT_EQ(board.pawnKingKey, computePawnKingKey(board));
    EXPECT_EQ(board.psqtSum, computePsqtSum(board));
    EXPECT_TRUE(consistentSquares(board));
    // Undo records only fit the position right after their own move, so they are used last to
    // first. The test with i-- lets the unsigned index reach 0 without wrapping: three moves give
    // 2, 1, 0.
    for (size_t i = moves.size(); i-- > 0;) takeBackMove(board, moves[i], undos[i]);
    EXPECT_TRUE(sameBoard(board, saved));
}

INSTANTIATE_TEST_SUITE_P(Moves, SequenceTest, ::testing::ValuesIn(SEQUENCES),
                         [](const auto& info) { return std::string(info.param.name); });

// The changed-piece record of a move.
struct DirtyCase {
    const char* name;
    const char* fen;
    const char* move;
    // Number of entries in use. The arrays below run in parallel, and entries from this index on
    // are not compared.
    int count;
    // Piece codes as the board stores them. In these rows White has the even code and Black the
    // next odd one, such as 12 and 13 for the rooks or 20 and 21 for the kings.
    int piece[3];
    int from[3];
    // 64 is one past the last square and stands for off the board: a captured piece goes to 64,
    // and a promoted piece comes from 64.
    int to[3];
};

// In a7b8n the pawn goes 48 to 64, the captured rook 57 to 64 and the new knight 64 to 57, which
// fills all three entries. En passant removes the pawn from 35, not from the target 43. A castling
// king that stays on its square is still listed, as 6 to 6.
const DirtyCase DIRTY_CASES[] = {
    {"quiet", START_FEN, "g1f3", 1, {4}, {6}, {21}},
    {"capture", "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 2, {0, 1}, {28, 35}, {35, 64}},
    {"castle", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 2, {20, 12}, {4, 7}, {6, 5}},
    {"castleBlack",
     "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
     "e8c8",
     2,
     {21, 13},
     {60, 56},
     {58, 59}},
    {"castleKingStays", "k7/8/8/8/8/8/8/4R1KR w HE - 0 1", "g1h1", 2, {20, 12}, {6, 7}, {6, 5}},
    {"enPassant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 2, {0, 1}, {36, 35}, {43, 64}},
    {"promotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 2, {0, 16}, {48, 64}, {64, 56}},
    {"promotionCapture",
     "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1",
     "a7b8n",
     3,
     {0, 13, 4},
     {48, 57, 64},
     {64, 64, 57}},
};

class DirtyTest : public ::testing::TestWithParam<DirtyCase> {};

TEST_P(DirtyTest, ListsTheMovedPieceFirst) {
    const DirtyCase& c = GetParam();
    Board board = boardFrom(c.fen), saved;
    copyBoard(saved, board);
    const Move move = findMove(board, c.move);
    // Stops before playing when the text names no legal move, since the rest of the test needs a
    // real one.
    ASSERT_NE(move, NO_MOVE);
    UndoRecord undo;
    DirtyPiece d{};
    // A count of 3 is set beforehand so that rows expecting 1 or 2 fail unless playMove writes the
    // count itself.
    d.count = 3;
    playMove(board, move, undo, &d);
    ASSERT_EQ(d.count, c.count);
    // Entries are compared by position, so their order is part of the contract: the moved piece
    // first, then the castling rook or the captured piece, and a promoted piece last.
    for (int i = 0; i < c.count; i++) {
        EXPECT_EQ(d.piece[i], c.piece[i]) << i;
        EXPECT_EQ(d.from[i], c.from[i]) << i;
        EXPECT_EQ(d.to[i], c.to[i]) << i;
    }
    takeBackMove(board, move, undo);
    EXPECT_TRUE(sameBoard(board, saved));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirtyTest, ::testing::ValuesIn(DIRTY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyHistory, LongGamesStayWithinTheHistory) {
    Board board = boardFrom(START_FEN);
    // Both knights go out and come back, so the position repeats every four plies. No pawn moves
    // and nothing is captured, so the half move clock is never reset during the game.
    const char* cycle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    std::vector<Move> moves;
    std::vector<UndoRecord> undos;
    for (int ply = 0; ply < 1500; ply++) {
        const uint64_t before = board.key;
        ASSERT_TRUE(playTexts(board, cycle[ply % 4], moves, undos));
        ASSERT_GT(board.historyCount, 0);
        // Strictly below the size, because the next move writes its key at index historyCount.
        ASSERT_LT(board.historyCount, KEY_HISTORY_SIZE);
        ASSERT_EQ(board.keyHistory[board.historyCount - 1], before);
        if (board.historyCount >= 4) {
            // Four plies earlier the same position stood on the board, so its key must equal the
            // current one although both move counters have advanced. The newest keys must
            // therefore stay in order when the history is kept within its size.
            ASSERT_EQ(board.keyHistory[board.historyCount - 4], board.key);
        }
    }
}

struct PseudoLegalCase {
    const char* name;
    const char* fen;
    // Given as a word and not as text, so that a row can hold combinations no generator would
    // write.
    Move move;
    bool expected;
};

// Turns a square name into its index: e4 is 4 + 8 * 3 = 28. The name is not checked, so it must be
// a letter from a to h and a digit from 1 to 8.
constexpr int sq(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

// The kind has to fit the board and the promotion field has to be 0 unless the kind is PROMOTION.
// Of the three rook rows for e1h1, a rook on e2 gives check and one on f2 attacks f1, which the
// king crosses, while one on d2 attacks neither e1, f1 nor g1.
const PseudoLegalCase PSEUDO_LEGAL_CASES[] = {
    {"noMove", START_FEN, NO_MOVE, false},
    {"nullMove", START_FEN, NULL_MOVE, false},
    {"push", START_FEN, makeMove(sq("e2"), sq("e4")), true},
    {"opponentPiece", START_FEN, makeMove(sq("e7"), sq("e5")), false},
    {"emptySquare", START_FEN, makeMove(sq("e4"), sq("e5")), false},
    {"promotionWordOnSecondRank", START_FEN, makeMove(sq("e2"), sq("e3"), PROMOTION, 3), false},
    {"promotionFieldOnNormalMove", START_FEN, makeMove(sq("g1"), sq("f3"), NORMAL, 2), false},
    {"doublePushOverPiece", "4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", makeMove(sq("e2"), sq("e4")),
     false},
    {"doublePushOntoPiece", "4k3/8/8/8/4n3/8/4P3/4K3 w - - 0 1", makeMove(sq("e2"), sq("e4")),
     false},
    {"pushToLastRankAsNormal", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", makeMove(sq("a7"), sq("a8")),
     false},
    {"pushToLastRankAsPromotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
     makeMove(sq("a7"), sq("a8"), PROMOTION, 0), true},
    {"enPassantWithoutSquare", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1",
     makeMove(sq("e5"), sq("d6"), EN_PASSANT), false},
    {"enPassantWithSquare", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
     makeMove(sq("e5"), sq("d6"), EN_PASSANT), true},
    {"enPassantAsNormal", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", makeMove(sq("e5"), sq("d6")), false},
    {"castleInCheck", "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1",
     makeMove(sq("e1"), sq("h1"), CASTLE), false},
    {"castleNotInCheck", "r3k2r/8/8/8/8/8/3r4/R3K2R w KQkq - 0 1",
     makeMove(sq("e1"), sq("h1"), CASTLE), true},
    {"castleThroughAttack", "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1",
     makeMove(sq("e1"), sq("h1"), CASTLE), false},
    {"castleWithoutRight", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1",
     makeMove(sq("e1"), sq("h1"), CASTLE), false},
    {"castleWithPromotionBits", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
     makeMove(sq("e1"), sq("h1"), CASTLE, 1), false},
    {"sliderThroughPiece", START_FEN, makeMove(sq("a1"), sq("a3")), false},
    {"knightOntoOwnPiece", START_FEN, makeMove(sq("g1"), sq("e2")), false},
};

class PseudoLegalTest : public ::testing::TestWithParam<PseudoLegalCase> {};

TEST_P(PseudoLegalTest, Answers) {
    const PseudoLegalCase& c = GetParam();
    Board board = boardFrom(c.fen);
    EXPECT_EQ(isPseudoLegal(board, c.move), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Words, PseudoLegalTest, ::testing::ValuesIn(PSEUDO_LEGAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside check the test accepts exactly the generated moves; in check it accepts at
// least them (it ignores the evasion restriction).
TEST(PseudoLegal, AgreesWithGenerationOverAllWords) {
    int index = 0, compared = 0;
    randomPlay(40, 120, 0x5eed4, [&](const Board& board, Move) {
        // Only calls 0, 12, 24 and so on are examined, as each full comparison runs through 65536
        // words.
        if (index++ % 12) return;
        Move list[MAX_MOVES];
        int count = collectNoisyMoves(board, list);
        // The quiet moves are appended behind the noisy ones, so one array of MAX_MOVES has to
        // hold both lists.
        count += collectQuietMoves(board, list + count);
        const std::set<Move> generated(list, list + count);
        for (Move m : generated) ASSERT_TRUE(isPseudoLegal(board, m)) << fenOf(board) << " " << m;
        if (board.checkers) return;
        compared++;
        // The counter is an int because a 16-bit one would wrap to 0 and never reach 65536.
        for (int word = 0; word < 65536; word++) {
            const Move m = Move(word);
            ASSERT_EQ(isPseudoLegal(board, m), generated.count(m) == 1)
                << fenOf(board) << " word " << word << " " << textOf(m);
        }
    });
    // Counts only the positions out of check, where the full comparison was made.
    EXPECT_GT(compared, 250);
}

}  // namespace
