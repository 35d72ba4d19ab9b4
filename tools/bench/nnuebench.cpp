// SPDX-License-Identifier: GPL-3.0-or-later
// Speed with a network: the bench positions searched without and with the network file, then
// full refreshes, incremental updates and evaluations per second over positions from seeded
// random play, with the network code that the processor runs (TARVOLIN_BASELINE set: the
// build's own). Usage: nnuebench NETWORK [depth]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
#include "platform/platform.h"
#include "tests/support/random_play.h"
#include "tools/lib/arguments.h"

namespace {

struct Timing {
    double count;
    double ms;
    // Returns 0 when no time was measured. Main subtracts a baseline from some timings, so ms can
    // even come out negative.
    double perSecond() const { return ms > 0 ? count * 1000.0 / ms : 0.0; }
};

template <typename Body>
Timing timed(Body body) {
    const double start = nowMs();
    // The body returns how many operations it did, and has to finish before the clock is read
    // again.
    const double count = body();
    return {count, nowMs() - start};
}

// The bench's last report line; the search lines and the per-position lines are dropped.
void search(int depth, const char* label) {
    std::string depthText = std::to_string(depth);
    char* argv[] = {const_cast<char*>("nnuebench"), const_cast<char*>("bench"), depthText.data()};
    // Text still buffered for the real output has to leave now, or it would end up in the
    // temporary file after the redirection.
    fflush(stdout);
    FILE* report = tmpfile();
    if (!report) return;
    // Keeps a second descriptor for the real output, so that it can be restored once the bench has
    // written its report to the file.
    const int saved = dup(fileno(stdout));
    dup2(fileno(report), fileno(stdout));
    runBench(3, argv);
    // The bench's last buffered lines must reach the file before the descriptor is switched back;
    // otherwise they would be printed and missing from the report.
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    rewind(report);
    // Both buffers have the same size, so a matching line can be copied whole with its terminator.
    // If no line matches, the preset text is printed.
    char line[256], overall[256] = "no report\n";
    while (fgets(line, sizeof line, report))
        if (strncmp(line, "OVERALL:", 8) == 0) memcpy(overall, line, sizeof line);
    fclose(report);
    printf("bench %d, %s\n%s", depth, label, overall);
}

Timing refreshes(Thread& thread, const std::vector<Board>& boards, int rounds) {
    return timed([&] {
        for (int r = 0; r < rounds; r++)
            for (const Board& board : boards) {
                // Attaching the board is part of the time measured here; main times it separately
                // and subtracts it.
                attachBoard(thread, board);
                updateAccumulator(thread.board, thread.accumulator);
            }
        return double(rounds) * double(boards.size());
    });
}

// The non-king moves of every position, each applied, updated from its parent and taken
// back; with update false only applied and taken back.
Timing moves(Thread& thread, const std::vector<Board>& boards, bool update) {
    return timed([&] {
        double count = 0;
        for (const Board& start : boards) {
            attachBoard(thread, start);
            Board& board = thread.board;
            // The root's accumulator is computed first, because the entry after it is updated from
            // this parent.
            updateAccumulator(board, thread.accumulator);
            Move list[MAX_MOVES];
            const int legal = collectLegalMoves(board, list);
            for (int i = 0; i < legal; i++) {
                if (typeOf(board.squares[moveFrom(list[i])]) == KING) continue;
                UndoRecord undo;
                // The slot after the root is reused for each move, so its computed mark is cleared
                // before playMove records the changes in dirty.
                Accumulator* entry = thread.accumulator + 1;
                entry->computed = 0;
                playMove(board, list[i], undo, &entry->dirty);
                // The update belongs between playing and taking back, while the board still
                // matches the entry. Skipping it leaves the same loop, which gives the baseline.
                if (update) updateAccumulator(board, entry);
                takeBackMove(board, list[i], undo);
                count++;
            }
        }
        return count;
    });
}

// The layers after the feature transform, on accumulators computed beforehand.
Timing outputs(Thread& thread, const std::vector<Board>& boards, int rounds) {
    // The accumulators are copied out, since the thread's own entry is overwritten by the next
    // board. The timed loop then runs the output layers alone.
    std::vector<Accumulator> entries;
    for (const Board& board : boards) {
        attachBoard(thread, board);
        updateAccumulator(thread.board, thread.accumulator);
        entries.push_back(*thread.accumulator);
    }
    // Printing the sum keeps the outputs in use, so the calls cannot be optimised away.
    int64_t checksum = 0;
    Timing t = timed([&] {
        for (int r = 0; r < rounds; r++)
            for (const Accumulator& entry : entries)
                checksum += networkOutput(entry.sums[0], entry.sums[1]);
        return double(rounds) * double(entries.size());
    });
    printf("network output checksum %lld\n", static_cast<long long>(checksum));
    return t;
}

#if defined(TARVOLIN_NNUE_COUNTS)
// The accumulator work of the search with the network, per evaluation (the counting build).
void printCounts() {
    const double evaluations = double(nnueCounts.evaluations.load());
    const double king = double(nnueCounts.kingRefreshes.load());
    const double far = double(nnueCounts.farRefreshes.load());
    const double updates = double(nnueCounts.updates.load());
    // A run without evaluations yields 0 instead of a division by zero.
    const auto perEvaluation = [&](double count) {
        return evaluations ? count / evaluations : 0.0;
    };
    printf(
        "evaluations %.0f; per evaluation, perspectives refreshed %.4f (king moved %.4f, no\n"
        "computed entry in reach %.4f), refreshed from the biases %.6f, updated %.4f\n",
        evaluations, perEvaluation(king + far), perEvaluation(king), perEvaluation(far),
        perEvaluation(double(nnueCounts.biasRefreshes.load())), perEvaluation(updates));
    // These averages are per perspective, not per evaluation: 600 rows over 200 refreshed
    // perspectives print as 3.00.
    printf("feature rows per refreshed perspective %.2f, per updated perspective %.2f\n",
           king + far ? double(nnueCounts.refreshRows.load()) / (king + far) : 0.0,
           updates ? double(nnueCounts.updateRows.load()) / updates : 0.0);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: nnuebench NETWORK [depth]\n", stderr);
        return 2;
    }
    uint64_t depthValue;
    if (!readPlacedWhole("nnuebench", argc, argv, 2, {"depth", 1, 100, 13}, depthValue)) return 2;
    const int depth = int(depthValue);
    initEngine();
    // Runs before EvalFile is set, to give the figure that the network's search is compared with.
    search(depth, "hand-written evaluation");
    handleSetOption((std::string("setoption name EvalFile value ") + argv[1]).c_str());
    // Without a network the remaining figures would measure nothing, so the program stops with
    // status 1.
    if (!networkName) return 1;
    search(depth, (std::string("network ") + argv[1] + ", " + nnueCodeName() + " code").c_str());
#if defined(TARVOLIN_NNUE_COUNTS)
    // Printed before the timings below, whose refreshes and updates would otherwise be mixed into
    // the search's counts.
    printCounts();
#endif

    std::vector<Board> boards;
    // The board is set up in place at the end of the vector and taken off again if its FEN is
    // refused.
    for (const std::string& fen : testsupport::randomFens(40, 100, 0x0e7a1))
        if (!setupFromFen(boards.emplace_back(), fen.c_str(), 0)) boards.pop_back();
    Thread& thread = threadArray[0];
    printf("%zu positions from random play%s\n", boards.size(), BUILD_SUFFIX);
    // Makes the same 20 rounds as refreshes, which is what allows the two times to be subtracted:
    // 500 ms with 100 ms of attaching leaves 400 ms of refreshing.
    const Timing attachOnly = timed([&] {
        for (int r = 0; r < 20; r++)
            for (const Board& board : boards) attachBoard(thread, board);
        return 20.0 * double(boards.size());
    });
    Timing full = refreshes(thread, boards, 20);
    full.ms -= attachOnly.ms;
    const Timing applyOnly = moves(thread, boards, false);
    Timing incremental = moves(thread, boards, true);
    // Both runs go through the same moves, so the difference is the time of the updates while the
    // count stays that of the moves.
    incremental.ms -= applyOnly.ms;
    const Timing evaluations = outputs(thread, boards, 20);
    printf("full refreshes      %12.0f /s (both perspectives)\n", full.perSecond());
    printf("incremental updates %12.0f /s (both perspectives, non-king moves)\n",
           incremental.perSecond());
    printf("network outputs     %12.0f /s (accumulator to score)\n", evaluations.perSecond());
    fflush(stdout);
    return 0;
}
