// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the slider lookups, the attack test and FEN reading/writing in this build.
// Usage: attackbench [millions of lookups, default 100]
#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "board/board.h"
#include "eval/tables.h"
#include "platform/platform.h"
#include "tests/support/random_play.h"
#include "tools/lib/arguments.h"

namespace {

const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
};

void report(const char* what, long count, double ms, uint64_t checksum) {
    printf("%-26s %11ld calls %7.3f s %8.1f Mcalls/s (checksum %016llx)\n", what, count, ms / 1000,
           count / (ms * 1000), (unsigned long long)checksum);
}

void benchSliders(long count) {
    // The tables of occupancies are filled before the clock starts. Combining two random words
    // with & leaves about a quarter of the bits set, some 16 occupied squares.
    static Bitboard occupancies[4096];
    uint64_t state = 0x5eed;
    for (Bitboard& o : occupancies)
        o = testsupport::nextRandom(state) & testsupport::nextRandom(state);
    // Summing the results, and printing the sum, keeps the compiler from dropping the lookups as
    // unused.
    uint64_t checksum = 0;
    double start = nowMs();
    // The low six bits of i pick the bishop's square and the next six the rook's: i = 130 gives 2
    // and 2.
    for (long i = 0; i < count; i++) {
        Bitboard o = occupancies[i & 4095];
        checksum += bishopAttacks(int(i & 63), o) ^ rookAttacks(int((i >> 6) & 63), o);
    }
    report("bishop+rook lookup pairs", count, nowMs() - start, checksum);
}

void benchAttackTest(long count) {
    Board boards[4];
    for (int i = 0; i < 4; i++) setupFromFen(boards[i], FENS[i], 0);
    uint64_t checksum = 0;
    double start = nowMs();
    // Bits 0-1 pick the board, bit 2 the side and bits 3-8 the square, so the arguments repeat
    // after 512 calls; i = 13 gives board 1, side 1, square 1.
    for (long i = 0; i < count; i++)
        checksum += attackedByOpponent(boards[i & 3], int((i >> 2) & 1), int((i >> 3) & 63));
    report("attackedByOpponent", count, nowMs() - start, checksum);
}

void benchFen(long count) {
    static Board board;
    char text[128];
    uint64_t checksum = 0;
    double start = nowMs();
    for (long i = 0; i < count; i++) {
        setupFromFen(board, FENS[i & 3], 0);
        writeFen(board, text);
        checksum += board.key + uint8_t(text[i & 15]);
    }
    report("setupFromFen+writeFen", count, nowMs() - start, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t millions;
    if (!readPlacedWhole("attackbench", argc, argv, 1, {"millions", 1, 1000000, 100}, millions))
        return 2;
    double start = nowMs();
    // The tables and keys are filled before any benchmark, as the lookups and FEN setup use them.
    initAttackTables();
    initEvalTables();
    initZobristKeys();
    printf("attackbench%s: tables filled in %.1f ms\n", BUILD_SUFFIX, nowMs() - start);
    benchSliders(millions * 1000000);
    benchAttackTest(millions * 1000000);
    // FEN round trips run a hundredth as often as the lookups: 1 million for the default of 100.
    benchFen(millions * 10000);
    fflush(stdout);
    return 0;
}
