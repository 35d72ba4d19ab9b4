// SPDX-License-Identifier: GPL-3.0-or-later
// Evaluation speed over a fixed set of positions from seeded random play: with both
// per-thread caches emptied before each evaluation, with only the pawn-king cache kept, and
// with both caches kept. Usage: evalbench [rounds]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/attacks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "platform/platform.h"
#include "search/thread.h"
#include "tests/support/random_play.h"
#include "tools/lib/arguments.h"

namespace {

enum Mode { CACHES_EMPTY, PAWN_KING_KEPT, CACHES_KEPT };

const char* const MODE_NAMES[3] = {"caches emptied", "pawn-king cache kept", "caches kept"};

// Empties the two cache slots an evaluation of the board would read.
void forget(Thread& thread, const Board& board, bool pawnKingToo) {
    uint64_t key = board.sideToMove == BLACK ? board.key ^ SideToMoveKey : board.key;
    thread.evalCaches.evalCache[key & (EVAL_CACHE_SIZE - 1)] = 0;
    if (pawnKingToo)
        thread.evalCaches.pawnKingCache[board.pawnKingKey & (PAWN_KING_CACHE_SIZE - 1)] =
            PawnKingEntry{};
}

void run(Thread& thread, std::vector<Board>& boards, int rounds, Mode mode) {
    resetThreadTables(&thread);
    int64_t checksum = 0;
    double start = nowMs();
    for (int r = 0; r < rounds; r++)
        for (Board& board : boards) {
            if (mode != CACHES_KEPT) forget(thread, board, mode == CACHES_EMPTY);
            checksum += evaluate(thread.evalCaches, board);
        }
    double elapsed = nowMs() - start;
    double count = double(rounds) * double(boards.size());
    printf("%-22s %10.0f evaluations/s  (%.0f evaluations, %.0f ms, checksum %lld)\n",
           MODE_NAMES[mode], elapsed > 0 ? count * 1000.0 / elapsed : 0.0, count, elapsed,
           static_cast<long long>(checksum));
}

}  // namespace

int main(int argc, char** argv) {
    initAttackTables();
    initEvalTables();
    initZobristKeys();
    initTextNetworks();
    Thread* thread = createThreads(1);
    if (!thread) {
        fputs("Out of memory.\n", stderr);
        return 1;
    }
    uint64_t roundCount;
    if (!readPlacedWhole("evalbench", argc, argv, 1, {"rounds", 1, 1000000, 100}, roundCount))
        return 2;
    const int rounds = int(roundCount);

    std::vector<Board> boards;
    for (const std::string& fen : testsupport::randomFens(40, 100, 0x0e7a1))
        if (!setupFromFen(boards.emplace_back(), fen.c_str(), 0)) boards.pop_back();
    printf("%zu positions, %d rounds%s\n", boards.size(), rounds, BUILD_SUFFIX);
    for (Mode mode : {CACHES_EMPTY, PAWN_KING_KEPT, CACHES_KEPT})
        run(*thread, boards, rounds, mode);
    fflush(stdout);
    return 0;
}
