// SPDX-License-Identifier: GPL-3.0-or-later
// The search's apply and revert: legality, the null move, the per-ply records and the
// accumulator entry each move pushes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "search/apply.h"
#include "support/board_equal.h"
#include "support/fen.h"
#include "support/move_text.h"
#include "support/random_play.h"
#include "support/start_tables.h"

using namespace testsupport;

namespace {

// Records of neighbouring threads share no cache line; each has its own index and stacks.
TEST(ThreadRecords, StartOnTheirOwnCacheLinesWithTheirOwnStacks) {
    // A count of 1 has no neighbour, so the stack comparison below runs only for 3 and 14.
    for (int count : {1, 3, 14}) {
        Thread* threads = createThreads(count);
        ASSERT_NE(threads, nullptr) << count;
        for (int i = 0; i < count; i++) {
            const Thread& t = threads[i];
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&t) % 64, 0u) << count << " " << i;
            EXPECT_EQ(t.threadIndex, i);
            EXPECT_EQ(t.threadCount, count);
            EXPECT_EQ(t.threads, threads);
            EXPECT_EQ(t.nodes.load(), 0u);
            EXPECT_EQ(t.accumulator, t.accumulatorRoot);
            if (i > 0) {
                EXPECT_NE(t.accumulatorStack, threads[i - 1].accumulatorStack);
            }
        }
        freeThreads(threads);
    }
}

// One thread record is created for the whole suite and shared by its tests. SetUp resets only the
// ply and the accumulator pointer; computed flags, dirty counts and sums carry over from the test
// before, so a test that depends on them sets them itself.
class ThreadFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { threads = createThreads(1); }
    static void TearDownTestSuite() { freeThreads(threads); }
    void SetUp() override {
        // A fatal failure here keeps the test body from running on a null record.
        ASSERT_NE(threads, nullptr);
        threads->ply = 0;
        threads->accumulator = threads->accumulatorRoot;
    }
    static Thread* threads;
};
Thread* ThreadFixture::threads = nullptr;

TEST_F(ThreadFixture, TryMoveAcceptsExactlyTheLegalMoves) {
    int index = 0;
    randomPlay(60, 120, 0x5eed2, [&](const Board& start, Move) {
        // Keeps positions 0, 4, 8 and so on, counted across the whole run of games.
        if (index++ % 4) return;
        Board board, saved;
        copyBoard(board, start);
        copyBoard(saved, start);
        Move legal[MAX_MOVES], pseudo[MAX_MOVES];
        const int legalCount = collectLegalMoves(board, legal);
        // The set's count() is 0 or 1, which compares directly with what tryMove returns.
        const std::set<Move> legalSet(legal, legal + legalCount);
        int count = collectNoisyMoves(board, pseudo);
        // Quiet moves go in behind the noisy ones: after 5 noisy moves they start at pseudo[5].
        count += collectQuietMoves(board, pseudo + count);
        Thread& t = *threads;
        // Starting at ply 3 rather than 0 shows that the records are written at the current ply
        // and not at a fixed slot.
        t.ply = 3;
        for (int i = 0; i < count; i++) {
            const Move m = pseudo[i];
            // Read before the move changes the board; for a promotion the piece recorded is
            // therefore the pawn.
            const int piece = typeOf(board.squares[moveFrom(m)]);
            const int accepted = tryMove(t, board, m);
            ASSERT_EQ(accepted, int(legalSet.count(m))) << fenOf(start) << " " << textOf(m);
            // The move is recorded even when it is refused.
            ASSERT_EQ(t.moveAtPly[3], m);
            if (accepted) {
                ASSERT_EQ(t.ply, 4);
                ASSERT_EQ(t.pieceAtPly[3], piece);
                // Only an accepted move is retracted. A refused one must have undone itself, so
                // the ply and board checks below hold for both.
                retractMove(t, board, m);
            }
            ASSERT_EQ(t.ply, 3);
            ASSERT_TRUE(sameBoard(board, saved)) << fenOf(start) << " " << textOf(m);
        }
    });
}

TEST_F(ThreadFixture, NullMoveFlipsTheSideAndRetractRestores) {
    randomPlay(60, 120, 0x5eed3, [&](const Board& start, Move) {
        // Passing while in check would leave the king attacked, so these positions are skipped.
        if (start.checkers) return;
        Board board, saved;
        copyBoard(board, start);
        copyBoard(saved, start);
        Thread& t = *threads;
        t.ply = 0;
        ASSERT_EQ(tryMove(t, board, NULL_MOVE), 1);
        ASSERT_EQ(t.ply, 1);
        ASSERT_EQ(t.moveAtPly[0], NULL_MOVE);
        ASSERT_EQ(board.sideToMove, start.sideToMove ^ 1);
        ASSERT_EQ(board.enPassantSquare, -1);
        // The key updated by the move must equal one computed from scratch.
        ASSERT_EQ(board.key, computeKey(board));
        // The clock advances as for a quiet move, but the full move number stays even when Black
        // passes.
        ASSERT_EQ(board.halfMoveClock, start.halfMoveClock + 1);
        ASSERT_EQ(board.fullMoveNumber, start.fullMoveNumber);
        ASSERT_EQ(board.keyHistory[start.historyCount], start.key);
        retractMove(t, board, NULL_MOVE);
        ASSERT_EQ(t.ply, 0);
        ASSERT_TRUE(sameBoard(board, saved)) << fenOf(start);
    });
}

TEST_F(ThreadFixture, NullMoveRemovesAndRestoresTheEnPassantKey) {
    Board board = boardFrom("rnbqkbnr/ppppp1pp/8/4Pp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
    const uint64_t key = board.key;
    ASSERT_EQ(tryMove(*threads, board, NULL_MOVE), 1);
    // The en passant square f6 is on file 5 and has index 5 * 8 + 5 = 45. Passing gives up the
    // capture, so that file's key leaves the hash as the side key changes.
    EXPECT_EQ(board.key, key ^ SideToMoveKey ^ EnPassantFileKey[5]);
    retractMove(*threads, board, NULL_MOVE);
    EXPECT_EQ(board.key, key);
    EXPECT_EQ(board.enPassantSquare, 45);
}

// A move pushes an entry to be computed that holds the move's changed pieces; a move that
// leaves the king attacked, and the retraction, leave the stack where it was.
TEST_F(ThreadFixture, TryMovePushesAnEntryToBeComputed) {
    Board board = boardFrom("1r2k3/P7/8/8/8/8/7r/4K3 w - - 0 1");
    Accumulator* root = threads->accumulatorRoot;
    root[0].computed = 1;
    // Stale values in the next entry make the reset visible: appending to the old count of 3 would
    // give 6.
    root[1].computed = 1;
    root[1].dirty.count = 3;
    // The king steps from e1 to e2, which the rook on h2 attacks along the rank.
    ASSERT_EQ(tryMove(*threads, board, makeMove(4, 12)), 0);
    EXPECT_EQ(threads->accumulator, root);
    const Move move = findMove(board, "a7b8n");
    ASSERT_EQ(tryMove(*threads, board, move), 1);
    ASSERT_EQ(threads->accumulator, root + 1);
    EXPECT_EQ(root[0].computed, 1);
    EXPECT_EQ(root[1].computed, 0);
    const DirtyPiece& d = root[1].dirty;
    // A capturing promotion changes three pieces: the pawn leaves a7, the rook leaves b8 and the
    // knight appears there.
    ASSERT_EQ(d.count, 3);
    EXPECT_EQ(d.piece[0], pieceCode(PAWN, WHITE));
    EXPECT_EQ(d.piece[1], pieceCode(ROOK, BLACK));
    EXPECT_EQ(d.piece[2], pieceCode(KNIGHT, WHITE));
    retractMove(*threads, board, move);
    EXPECT_EQ(threads->accumulator, root);
}

TEST_F(ThreadFixture, NullMoveCopiesAComputedAccumulator) {
    Board board = boardFrom(START_FEN);
    Accumulator* root = threads->accumulatorRoot;
    // Varied values, from -300 through 1 at i = 43, let the comparison of the whole sums array
    // notice a partial or shifted copy.
    for (int i = 0; i < NNUE_HIDDEN; i++) root[0].sums[1][i] = int16_t(i * 7 - 300);
    root[0].computed = 1;
    root[1].computed = 0;
    ASSERT_EQ(tryMove(*threads, board, NULL_MOVE), 1);
    ASSERT_EQ(threads->accumulator, root + 1);
    EXPECT_EQ(root[1].computed, 1);
    EXPECT_EQ(0, std::memcmp(root[1].sums, root[0].sums, sizeof root[0].sums));
    retractMove(*threads, board, NULL_MOVE);
    EXPECT_EQ(threads->accumulator, root);

    // With the parent not computed there are no sums to take over, so the new entry must be left
    // to be computed, with no changed pieces. The stale flag and count would show if either were
    // not reset.
    root[0].computed = 0;
    root[1].computed = 1;
    root[1].dirty.count = 2;
    ASSERT_EQ(tryMove(*threads, board, NULL_MOVE), 1);
    EXPECT_EQ(root[1].computed, 0);
    EXPECT_EQ(root[1].dirty.count, 0);
    retractMove(*threads, board, NULL_MOVE);
    EXPECT_EQ(threads->accumulator, root);
}

}  // namespace
