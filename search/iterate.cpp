// SPDX-License-Identifier: GPL-3.0-or-later
// Iterative deepening with aspiration windows, MultiPV lines and the info line.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "search/internal.h"

void printInfoLine(const InfoLine& info) {
    int v = std::min(std::max(info.value, info.alpha), info.beta);
    const char* kind = "cp";
    int shown = v;
    if (v >= 32000) {
        kind = "mate";
        shown = (32129 - v) / 2;
    } else if (v <= -32000) {
        kind = "mate";
        shown = (-32128 - v) / 2;
    }
    char wdl[32] = "";
    if (showWdlSetting) {
        WinDrawLoss expected = expectedResult(v, info.material);
        snprintf(wdl, sizeof wdl, " wdl %d %d %d", expected.win, expected.draw, expected.loss);
    }
    const char* bound = v >= info.beta ? " lowerbound " : v <= info.alpha ? " upperbound " : " ";
    int nps = int(info.nodes / uint64_t(info.timeMs + 1) * 1000);
    // One write per line, so that output of the command reader never lands inside it.
    char line[256 + MAX_PLY * 6];
    int length = snprintf(
        line, 256,
        "info depth %d seldepth %d multipv %d score %s %d%s%stime %d nodes %llu nps %d tbhits "
        "%llu hashfull %d pv ",
        info.depth, info.seldepth, info.multipv, kind, shown, wdl, bound, info.timeMs,
        (unsigned long long)info.nodes, nps, (unsigned long long)info.tbhits, ttHashfull());
    for (int i = 0; i < info.pv->length; i++) {
        moveToText(info.pv->moves[i], line + length, info.chess960);
        length += int(strlen(line + length));
        line[length++] = ' ';
    }
    line[length++] = '\n';
    line[length] = '\0';
    fputs(line, stdout);
    fflush(stdout);
}

namespace {

void printInfo(const Thread& t, int value, int alpha, int beta) {
    // The deepest ply of this root search can fall short of the iteration's depth where the
    // table cuts lines short; the selective depth reported never does.
    InfoLine info{t.depth,
                  std::max(t.seldepth, t.depth),
                  t.pvIndex + 1,
                  value,
                  alpha,
                  beta,
                  int(elapsedMs(*t.timer)),
                  totalNodes(t.threads),
                  totalTbhits(t.threads),
                  &t.rootPv,
                  t.board.chess960,
                  materialCount(t.board)};
    printInfoLine(info);
}

// One principal variation of the current iteration inside a widening aspiration window.
void searchLine(Thread& t) {
    int alpha = -SCORE_MATE, beta = SCORE_MATE, delta = 10, searchDepth = t.depth;
    if (t.depth > 4) {
        alpha = std::max(t.pvValues[0] - 10, -SCORE_MATE);
        beta = std::min(t.pvValues[0] + 10, SCORE_MATE);
    }
    int value;
    while (true) {
        value = search(t, t.rootPv, alpha, beta, std::max(searchDepth, 1));
        // A result at the edge of the full window cannot be widened any further.
        bool done = (alpha < value || alpha == -SCORE_MATE) && (value < beta || beta == SCORE_MATE);
        // A fail low has no move to show: only lines with a variation are reported.
        if (t.threadIndex == 0 && t.rootPv.length > 0 && (done || elapsedMs(*t.timer) >= 2500))
            printInfo(t, value, alpha, beta);
        if (done) break;
        if (value <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(alpha - delta, -SCORE_MATE);
            searchDepth = t.depth;
        } else {
            beta = std::min(beta + delta, SCORE_MATE);
            if (value >= -16064 && value <= 16064) searchDepth--;
        }
        // Past the whole score range a wider step changes nothing; the cap keeps it finite.
        delta = std::min(delta + delta / 2, 2 * SCORE_MATE);
    }
    const PVLine& pv = t.rootPv;
    t.pvValues[t.pvIndex] = value;
    t.pvBestMoves[t.pvIndex] = pv.length > 0 ? pv.moves[0] : NO_MOVE;
    t.pvPonderMoves[t.pvIndex] = pv.length > 1 ? pv.moves[1] : NO_MOVE;
    t.pvIndex++;
}

}  // namespace

// Above this many threads each one is bound to a processor node.
constexpr int BINDING_THRESHOLD = 8;

void iterativeDeepening(Thread& t) {
    if (t.threadCount > BINDING_THRESHOLD) bindToProcessorNode(t.threadIndex);
    for (t.depth = 1; t.depth <= MAX_DEPTH; t.depth++) {
        if (setjmp(t.jumpBuffer)) return;
        t.pvIndex = 0;
        while (t.pvIndex < t.limits->pvLines) searchLine(t);
        if (t.threadIndex == 0 && finishIteration(t)) return;
    }
}
