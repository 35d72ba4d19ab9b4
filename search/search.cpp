// SPDX-License-Identifier: GPL-3.0-or-later
// The alpha-beta search with its pruning, reductions and singular extension, the
// quiescence search, the draw test and the reduction table.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/see.h"
#include "platform/platform.h"
#include "search/apply.h"
#include "search/internal.h"
#include "tablebase/tablebase.h"

// Finds the value of a position by negamax: each child is searched with the window negated and
// swapped, and its result negated. A node first tries to finish without moves, through draws,
// stored results, tablebases and pruneNode; then search takes moves from a MoveSelector, filters
// them with pruneMove and hands the made ones to searchMove, which recurses. When depth runs out
// and the side to move is not in check, qsearch resolves the captures. Everything works on the
// thread's one board and its arrays indexed by ply, so each made move must be taken back before
// the node goes on.
int LmrTable[64][64];

// Must run before the first search. Row and column 0 stay zero, as the logarithm has no value
// there. Depth 8 and move 8 give 0.75 + 2.08 * 2.08 / 2.25 = 2.67, stored as 2.
void initLmrTable() {
    for (int d = 1; d < 64; d++)
        for (int m = 1; m < 64; m++)
            LmrTable[d][m] = int(0.75 + std::log(double(d)) * std::log(double(m)) / 2.25);
}

int staticEvaluation(Thread& t) {
    if (t.moveAtPly[t.ply - 1] == NULL_MOVE) return 2 * TEMPO - t.evalAtPly[t.ply - 1];
    return evaluate(t.evalCaches, t.board, t.accumulator);
}

namespace {

// In these pairs the second entry applies when the node is improving, and it prunes less.
constexpr int FUTILITY_HISTORY_LIMIT[2] = {12000, 6000};
// Indexed by improving and by depth 0 to 8, so it may be read only at depth 8 or less.
constexpr int LATE_MOVE_COUNT[2][9] = {{0, 3, 4, 6, 10, 14, 19, 25, 31},
                                       {0, 5, 7, 11, 17, 26, 36, 48, 63}};
constexpr int CONTINUATION_PRUNING_DEPTH[2] = {3, 2};
constexpr int COUNTER_HISTORY_LIMIT[2] = {0, -1000};
constexpr int FOLLOWUP_HISTORY_LIMIT[2] = {-2000, -4000};

// Only the owning thread writes its counter; the main thread reads it for the info line.
void countNode(Thread& t) {
    t.nodes.store(t.nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Gives 1 or -1 by the node count, never 0: counts 4 and 5 give 1, counts 6 and 7 give -1.
int drawScore(const Thread& t) { return 1 - int(t.nodes.load(std::memory_order_relaxed) & 2); }

// Table values are stored relative to the node so that mates keep their distance.
int valueToTable(int value, int ply) {
    // A mate 9 plies from the root, seen at ply 5, is 32119 here and is stored as 32124, which is
    // mate in 4 plies from this node. Tablebase wins lie above 30999 too and are shifted the same
    // way.
    return value > 30999 ? value + ply : value < -30999 ? value - ply : value;
}

void extendLine(PVLine& pv, Move move, const PVLine& child) {
    pv.moves[0] = move;
    memcpy(pv.moves + 1, child.moves, sizeof(Move) * size_t(child.length));
    pv.length = child.length + 1;
}

bool contains(const Move* list, int count, Move m) {
    for (int i = 0; i < count; i++)
        if (list[i] == m) return true;
    return false;
}

bool excludedAtRoot(const Thread& t, Move m) {
    // The first pvIndex entries are the best moves of lines already finished, so each further line
    // must find another move.
    return contains(t.pvBestMoves, t.pvIndex, m) || !rootCandidate(*t.limits, m);
}

// With only king and pawns, having to move can be a disadvantage, which breaks the assumption
// behind the null move that passing is never better than the best move.
bool hasPieces(const Board& b) {
    Bitboard own = b.colourSets[b.sideToMove];
    return (own & ~(b.typeSets[PAWN] | b.typeSets[KING])) != 0;
}

// What the node knows from the table.
struct TableHit {
    bool hit;
    int depth;
    int bound;
    int value;
    // SCORE_NONE when the table has no evaluation, which makes the node compute its own.
    int eval;
    Move move;
};

// Everything the move loop and the pruning rules read about the node.
struct Node {
    // Stays at the value the window opened with while the move loop raises its own alpha;
    // resultBound needs the original to tell an exact value from an upper bound.
    int alpha;
    int beta;
    int depth;
    // The depth, but never below zero. The two differ only for nodes in check that are searched
    // after the depth has run out.
    int d;
    bool pvNode;
    bool inCheck;
    bool improving;
    int eval;
    TableHit tt;
    // What the tablebases prove when the node goes on after probing them: the bound
    // (BOUND_NONE without a probe) that the node's result is kept inside.
    int provenBound;
    int provenValue;
    // The continuation-history rows of the moves one and two plies back, null when absent.
    const ContinuationRow* counter;
    const ContinuationRow* followup;
};

int nullMoveSearch(Thread& t, const Node& n) {
    // At depth 12 with eval 450 above beta this is 4 + 2 + 2 = 8, leaving a search of depth 4. At
    // low depth the rest is negative and the search drops into qsearch.
    int r = 4 + n.d / 6 + std::min(3, (n.eval - n.beta) / 200);
    PVLine line;
    tryMove(t, t.board, NULL_MOVE);
    int value = -search(t, line, -n.beta, -n.beta + 1, n.d - r);
    retractMove(t, t.board, NULL_MOVE);
    return value;
}

bool tryNullMove(Thread& t, const Node& n) {
    if (n.eval < n.beta || n.depth < 2) return false;
    // No null move within two plies of another, so the two sides can't pass in turn until the
    // depth is gone.
    if (t.moveAtPly[t.ply - 1] == NULL_MOVE || t.moveAtPly[t.ply - 2] == NULL_MOVE) return false;
    if (!hasPieces(t.board)) return false;
    // The table already says that the node stays below beta, so the null search would most likely
    // be wasted.
    if (n.tt.hit && (n.tt.bound & BOUND_UPPER) && n.tt.value < n.beta) return false;
    return nullMoveSearch(t, n) >= n.beta;
}

// ProbCut: a good capture that beats beta by a margin at reduced depth; SCORE_NONE if none.
int probCut(Thread& t, const Node& n) {
    if (n.depth < 5 || n.beta < -31999 || n.beta > 31999) return SCORE_NONE;
    if (n.eval < n.beta && n.eval + bestGain(t.board) < n.beta + 80) return SCORE_NONE;
    // The cap keeps the raised bound at 31999 or less. With beta 100 and eval 50 it is 180, and
    // the picker then returns only captures that win at least 130 by exchange.
    int rBeta = std::min(n.beta, 31919) + 80;
    MoveSelector picker;
    startSelector(picker, t, NO_MOVE, NO_MOVE, NO_MOVE, NO_MOVE, rBeta - n.eval, PICK_NOISY_ONLY,
                  PICK_GEN_NOISY);
    PVLine line;
    while (Move m = nextMove(picker, true)) {
        if (!tryMove(t, t.board, m)) continue;
        int value = rBeta;
        // Above depth 9 a one-ply search must reach the bound before the costlier one is tried. At
        // lower depth the preset value goes straight to the deeper search.
        if (n.depth > 9) value = -search(t, line, -rBeta, -rBeta + 1, 1);
        if (value >= rBeta) value = -search(t, line, -rBeta, -rBeta + 1, n.d - 4);
        retractMove(t, t.board, m);
        if (value >= rBeta) return value;
    }
    return SCORE_NONE;
}

// Node-level cut-offs before the move loop; SCORE_NONE when the node goes on.
int pruneNode(Thread& t, const Node& n) {
    if (!n.pvNode && !n.inCheck) {
        // At depth 5 the evaluation must be more than 425 above beta.
        if (n.depth <= 8 && n.eval - 85 * n.d > n.beta) return n.eval;
        // Returns beta rather than the null search's own value, which could be a mate score that
        // no real move has shown.
        if (tryNullMove(t, n)) return n.beta;
    }
    return n.pvNode ? SCORE_NONE : probCut(t, n);
}

// The per-move facts the pruning rules, extensions and reductions use.
struct MoveInfo {
    Move move;
    // The picker's stage just after it returned the move, which tells where the move came from.
    int stage;
    bool noisy;
    int type;
    int history;
    int cmHist;
    int fuHist;
};

// Must run before the move is made, because the moving and captured pieces are read from the
// board.
MoveInfo describeMove(Thread& t, const Node& n, Move m, int stage) {
    const Board& b = t.board;
    MoveInfo mi{m, stage, isNoisy(b, m), movedType(b, m), 0, 0, 0};
    int to = moveTo(m);
    if (mi.noisy) {
        mi.history =
            t.captureHistory[mi.type][to][capturedIndex(b, m)] + (isQueenPromotion(m) ? 64000 : 0);
        return mi;
    }
    if (n.counter) mi.cmHist = (*n.counter)[mi.type][to];
    if (n.followup) mi.fuHist = (*n.followup)[mi.type][to];
    mi.history = mi.cmHist + mi.fuHist + t.butterflyHistory[b.sideToMove][moveFrom(m)][to];
    return mi;
}

// Move pruning before the move is made: true skips it; may set skipQuiets.
bool pruneMove(Thread& t, const Node& n, MoveSelector& picker, const MoveInfo& mi, int alpha,
               int played, int quietsSeen, bool& skipQuiets) {
    int d = n.d, imp = n.improving;
    if (mi.noisy)
        return n.depth <= 9 && mi.stage > PICK_WINNING_NOISY &&
               !exchangeAtLeast(t.board, mi.move, -19 * d * d);
    if (n.depth <= 8) {
        if (n.eval + 65 * d <= alpha && mi.history < FUTILITY_HISTORY_LIMIT[imp]) skipQuiets = true;
        if (n.eval + 65 * d + 209 < alpha) skipQuiets = true;
        if (quietsSeen >= LATE_MOVE_COUNT[imp][d]) skipQuiets = true;
    }
    // Checks are spared: after a sacrifice the evaluation sits far below alpha, where a
    // quiet mate would be pruned. (Skipping quiet moves lets them through in the picker.)
    if (mi.stage > PICK_SECOND_KILLER && !givesCheck(picker, mi.move)) {
        int lmrDepth = d - LmrTable[std::min(d, 63)][std::min(played, 63)];
        bool shallow = lmrDepth <= CONTINUATION_PRUNING_DEPTH[imp];
        if (shallow && mi.cmHist < COUNTER_HISTORY_LIMIT[imp]) return true;
        if (shallow && mi.fuHist < FOLLOWUP_HISTORY_LIMIT[imp]) return true;
    }
    return n.depth <= 9 && mi.stage > PICK_WINNING_NOISY &&
           !exchangeAtLeast(t.board, mi.move, -64 * d);
}

bool singularCandidate(const Node& n, Move m) {
    // The table value must be a lower bound from a search at most two plies shallower, or it says
    // too little to measure rivals against.
    return m == n.tt.move && n.depth >= 8 && n.tt.depth >= n.d - 2 && (n.tt.bound & BOUND_LOWER);
}

// Singular test of the table move, which the caller has just made: its extension (1 when
// no rival reaches the margin below its table value, else 0), with the move made again.
// When a rival beats a margin that is itself at least beta, multiCut is set, the move
// stays taken back and the node returns cutValue.
int singularExtension(Thread& t, const Node& n, Move ttMove, bool& multiCut, int& cutValue) {
    Board& b = t.board;
    int sBeta = std::max(n.tt.value - n.d, -SCORE_MATE);
    retractMove(t, b, ttMove);
    Move* killers = t.killers[t.ply];
    Move* counter = counterSlot(t);
    MoveSelector picker;
    startSelector(picker, t, ttMove, killers[0], killers[1], counter ? *counter : NO_MOVE, 0,
                  PICK_NORMAL, PICK_GEN_NOISY);
    bool skipQuiets = false;
    int quiets = 0, noisies = 0;
    Move rival = NO_MOVE;
    PVLine line;
    while (Move m = nextMove(picker, skipQuiets)) {
        bool noisy = isNoisy(b, m);
        if (!tryMove(t, b, m)) continue;
        int value = -search(t, line, -sBeta - 1, -sBeta, n.d / 2 - 1);
        retractMove(t, b, m);
        if (value > sBeta) {
            rival = m;
            break;
        }
        if (noisy)
            noisies++;
        else
            quiets++;
        if (quiets > 5) skipQuiets = true;
        if (noisies > 2 && quiets > 5) break;
    }
    if (rival && sBeta >= n.beta) {
        if (!isNoisy(b, rival)) updateKillers(t, rival);
        multiCut = true;
        cutValue = sBeta;
        return 0;
    }
    tryMove(t, b, ttMove);  // legal: it was made before
    return rival ? 0 : 1;
}

int reduction(const Node& n, const MoveInfo& mi, int played, int e) {
    int d = n.d, r;
    if (mi.noisy) {
        // Runs from 1 to 3: a history of 0 gives 3 - 2 = 1, one of -1000 gives 2, and anything
        // below -5999 gives 3.
        r = mi.history > 1999 ? 1 : mi.history < -5999 ? 3 : 3 - (mi.history + 4000) / 2000;
    } else {
        // For depth 10 and the 20th move the table gives 3; a node neither PV nor improving makes
        // it 5, and a history of 12000 brings it back to 3. Adding e cancels the extension in the
        // reduced search, so only a re-search gets it.
        r = LmrTable[std::min(d, 63)][std::min(played, 63)] + !n.pvNode + !n.improving + e +
            (n.inCheck && mi.type == KING) - (mi.stage <= PICK_COUNTER) -
            std::clamp(mi.history / 5000, -2, 2);
        r = std::max(r, 1);
    }
    // r includes the normal step of one ply, so 1 means no reduction. The cap leaves at least one
    // ply for the reduced search.
    return r >= d ? d - 1 : r;
}

// Searches one made move with late-move reduction and the zero-window/full-window pair.
int searchMove(Thread& t, const Node& n, const MoveInfo& mi, PVLine& line, int alpha, int played,
               int ext, int e) {
    // A late move first has to beat alpha at reduced depth with a zero window, then at full depth,
    // and only then, in a PV node, is it searched with the full window for an exact value. The
    // first move of a PV node goes straight to the full window.
    int newDepth = n.d + ext - 1;
    int value = alpha;
    bool zeroWindowDone = false;
    if (played > 1 && n.depth > 2) {
        int r = reduction(n, mi, played, e);
        value = -search(t, line, -alpha - 1, -alpha, n.d + ext - r);
        // With r equal to 1 the first search already had this depth, so repeating it would add
        // nothing.
        if (r != 1 && value > alpha) value = -search(t, line, -alpha - 1, -alpha, newDepth);
        zeroWindowDone = true;
    } else if (!n.pvNode || played > 1) {
        value = -search(t, line, -alpha - 1, -alpha, newDepth);
        zeroWindowDone = true;
    }
    if (n.pvNode && (!zeroWindowDone || value > alpha))
        value = -search(t, line, -n.beta, -alpha, newDepth);
    return value;
}

void reportCurrentMove(Thread& t, Move m, int number) {
    if (t.threadIndex != 0 || elapsedMs(*t.timer) <= 2500) return;
    char text[8];
    moveToText(m, text, t.board.chess960);
    printf("info depth %d currmove %s currmovenumber %d\n", t.depth, text, number);
    fflush(stdout);
}

void storeResult(Thread& t, const Node& n, Move move, int value, int bound) {
    // A further root line holds only the best of the remaining moves; storing it would replace the
    // first line's result.
    if (t.ply == 0 && t.pvIndex > 0) return;
    ttPrefetch(t.board.key);
    ttStore(t.board.key, move, valueToTable(value, t.ply), n.eval, n.d, bound);
}

TableHit probeTable(const Board& b, int ply) {
    ProbeResult r;
    if (!ttProbe(b.key, ply, r)) return {false, 0, BOUND_NONE, 0, SCORE_NONE, NO_MOVE};
    return {true, r.depth, r.bound, r.value, r.eval, r.move};
}

// Tablebase probe below the root: the proven value when it cuts, else SCORE_NONE with the
// node's table bound replaced by what the tables prove.
int probeTablebases(Thread& t, Node& n) {
    const Board& b = t.board;
    int pieces = countSquares(occupied(b)), largest = probedPieces();
    if (b.castlingRookSet || b.halfMoveClock || pieces > largest) return SCORE_NONE;
    if (n.d < syzygyProbeDepthSetting && pieces >= largest) return SCORE_NONE;
    int status;
    int r = probeWdl(probePositionOf(b), status);
    if (status == PROBE_FAILED) return SCORE_NONE;
    if (!syzygy50MoveRuleSetting) r = r > 0 ? 2 : r < 0 ? -2 : 0;
    t.tbhits.store(t.tbhits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    int value = r == -2 ? t.ply - SCORE_TB_WIN : r == 2 ? SCORE_TB_WIN - t.ply : 0;
    int bound = r == -2 ? BOUND_UPPER : r == 2 ? BOUND_LOWER : BOUND_EXACT;
    if (bound == BOUND_EXACT || (bound == BOUND_UPPER && n.alpha >= value) ||
        (bound == BOUND_LOWER && value >= n.beta)) {
        ttStore(b.key, NO_MOVE, valueToTable(value, t.ply), SCORE_NONE, n.d, bound);
        return value;
    }
    n.tt.bound = n.provenBound = bound;
    n.provenValue = value;
    return SCORE_NONE;
}

// A searched result never contradicts what the tables prove.
int keepProven(const Node& n, int best) {
    if (n.provenBound == BOUND_UPPER) return std::min(best, n.provenValue);
    if (n.provenBound == BOUND_LOWER) return std::max(best, n.provenValue);
    return best;
}

// The bound of a node's result: a value moved to the tables' proof holds only as the proof's
// bound (a proven win is at least its value, a proven loss at most), a searched one as the
// window says.
int resultBound(const Node& n, int searched, int best, int beta) {
    if (best != searched) return n.provenBound;
    return best >= beta ? BOUND_LOWER : best > n.alpha ? BOUND_EXACT : BOUND_UPPER;
}

bool boundCuts(int bound, int value, int alpha, int beta) {
    return bound == BOUND_EXACT || (bound == BOUND_LOWER && value >= beta) ||
           (bound == BOUND_UPPER && value <= alpha);
}

// One thread stops at exactly the limit; several compare their sum with it every 256 nodes
// each, so that they pass it together by at most 256 nodes a thread.
bool nodeLimitReached(const Thread& t, uint64_t nodes) {
    if (t.threadCount == 1) return nodes >= t.limits->maxNodes;
    return (nodes & 255) == 0 && totalNodes(t.threads) >= t.limits->maxNodes;
}

}  // namespace

void pollStop(Thread& t) {
    if (stopFlag.load(std::memory_order_relaxed)) longjmp(t.jumpBuffer, 1);
    if (t.depth <= 1) return;
    const SearchLimits& l = *t.limits;
    const uint64_t nodes = t.nodes.load(std::memory_order_relaxed);
    if (l.maxNodes && nodeLimitReached(t, nodes)) longjmp(t.jumpBuffer, 1);
    if ((nodes & 1023) != 1023 || (!l.fixedTime && !l.managedTime)) return;
    if (elapsedMs(*t.timer) >= t.timer->hardMs && !ponderFlag.load(std::memory_order_relaxed))
        longjmp(t.jumpBuffer, 1);
}

// An optimistic guess of what one move can win: the most valuable enemy piece, plus 1200 with a
// pawn about to promote. A queen and such a pawn give 2500. Callers use it to give up when even
// this falls short.
int bestGain(const Board& b) {
    int them = b.sideToMove ^ 1;
    int gain = piecesOf(b, them, QUEEN)    ? 1300
               : piecesOf(b, them, ROOK)   ? 675
               : piecesOf(b, them, BISHOP) ? 450
               : piecesOf(b, them, KNIGHT) ? 450
                                           : 100;
    Bitboard seventh = b.sideToMove == WHITE ? RankMask[6] : RankMask[1];
    if (piecesOf(b, b.sideToMove, PAWN) & seventh) gain += 1200;
    return gain;
}

bool isDraw(const Board& b, int ply) {
    if (b.halfMoveClock > 99) return true;
    int n = b.historyCount, seen = 0;
    // Steps by two to compare positions with the same side to move, and stops at the last
    // irreversible move, before which nothing can repeat.
    for (int i = n - 2; i >= 0 && i >= n - b.halfMoveClock; i -= 2) {
        if (b.keyHistory[i] != b.key) continue;
        // With n = 40 and ply = 6, one match at index 36 or 38 is enough, while at 34 or below two
        // are needed.
        if (i > n - ply || ++seen == 2) return true;
    }
    if (b.typeSets[PAWN] | b.typeSets[ROOK] | b.typeSets[QUEEN]) return false;
    Bitboard minors = b.typeSets[KNIGHT] | b.typeSets[BISHOP];
    if ((minors & b.colourSets[WHITE]) && (minors & b.colourSets[BLACK])) return false;
    // Bare kings and a single minor piece end here. Of two or more minors on one side, only a pair
    // of knights still counts as a draw.
    if (countSquares(minors) <= 1) return true;
    if (b.typeSets[BISHOP]) return false;
    return countSquares(b.typeSets[KNIGHT]) <= 2;
}

int search(Thread& t, PVLine& pv, int alpha, int beta, int depth) {
    Board& b = t.board;
    Node n{alpha,
           beta,
           depth,
           std::max(depth, 0),
           beta - alpha > 1,
           b.checkers != 0,
           false,
           0,
           {},
           BOUND_NONE,
           0,
           nullptr,
           nullptr};
    if (depth <= 0 && !n.inCheck) return qsearch(t, pv, alpha, beta);

    ttPrefetch(b.key);
    pv.length = 0;
    bool root = t.ply == 0;
    t.seldepth = root ? 0 : std::max(t.seldepth, t.ply);
    countNode(t);
    pollStop(t);

    if (!root) {
        if (isDraw(b, t.ply)) return drawScore(t);
        if (t.ply > MAX_PLY - 1) return staticEvaluation(t);
        alpha = std::max(alpha, t.ply - SCORE_MATE);
        beta = std::min(beta, SCORE_MATE - 1 - t.ply);
        if (alpha >= beta) return alpha;
        n.alpha = alpha;
        n.beta = beta;
    }

    n.tt = probeTable(b, t.ply);
    if (n.tt.hit && n.tt.depth >= n.d && (!n.pvNode || depth <= 0) &&
        boundCuts(n.tt.bound, n.tt.value, alpha, beta))
        return n.tt.value;
    if (!root) {
        int proven = probeTablebases(t, n);
        if (proven != SCORE_NONE) return proven;
    }

    n.eval = n.tt.eval != SCORE_NONE ? n.tt.eval : staticEvaluation(t);
    t.evalAtPly[t.ply] = n.eval;
    n.improving = t.ply > 1 && t.evalAtPly[t.ply - 2] < n.eval;
    t.killers[t.ply + 1][0] = t.killers[t.ply + 1][1] = NO_MOVE;

    int cut = pruneNode(t, n);
    if (cut != SCORE_NONE) return cut;

    n.counter = counterRow(t);
    n.followup = followupRow(t);
    MoveSelector picker;
    Move* counter = counterSlot(t);
    startSelector(picker, t, n.tt.move, t.killers[t.ply][0], t.killers[t.ply][1],
                  counter ? *counter : NO_MOVE, 0, PICK_NORMAL, PICK_TABLE_MOVE);
    picker.keepChecks = true;
    int best = -SCORE_MATE, played = 0, quietsSeen = 0, quietCount = 0, noisyCount = 0;
    Move bestMove = NO_MOVE;
    Move quiets[MAX_MOVES], noisies[MAX_MOVES];
    bool skipQuiets = false;
    PVLine line;

    while (Move m = nextMove(picker, skipQuiets)) {
        if (root && excludedAtRoot(t, m)) continue;
        ttPrefetch(likelyKeyAfter(b, m));
        MoveInfo mi = describeMove(t, n, m, picker.stage);
        if (!mi.noisy) quietsSeen++;
        // The root searches every move: a pruned root move can be a missed mate.
        if (!root && best > -32000 &&
            pruneMove(t, n, picker, mi, alpha, played, quietsSeen, skipQuiets))
            continue;
        if (!tryMove(t, b, m)) continue;
        played++;
        if (mi.noisy)
            noisies[noisyCount++] = m;
        else
            quiets[quietCount++] = m;

        int e = n.inCheck || (n.pvNode && !mi.noisy && mi.cmHist > 10000 && mi.fuHist > 10000);
        int ext = root ? 0 : e;
        // Never at the root: its rivals would ignore searchmoves and the earlier lines, and a
        // multi-cut would leave it without a line.
        if (!root && singularCandidate(n, m)) {
            bool multiCut = false;
            int cutValue = 0;
            ext = e = singularExtension(t, n, m, multiCut, cutValue);
            if (multiCut) return cutValue;
        }
        if (root) reportCurrentMove(t, m, played + t.pvIndex);

        int value = searchMove(t, n, mi, line, alpha, played, ext, e);
        retractMove(t, b, m);

        if (value <= best) continue;
        best = value;
        bestMove = m;
        if (value <= alpha) continue;
        extendLine(pv, m, line);
        if (value >= beta) break;
        alpha = value;
    }

    if (played == 0) return n.inCheck ? t.ply - SCORE_MATE : 0;
    const int searched = best;
    best = keepProven(n, best);
    if (best >= beta) updateHistories(t, depth, bestMove, quiets, quietCount, noisies, noisyCount);
    storeResult(t, n, bestMove, best, resultBound(n, searched, best, beta));
    return best;
}

int qsearch(Thread& t, PVLine& pv, int alpha, int beta) {
    Board& b = t.board;
    ttPrefetch(b.key);
    t.seldepth = std::max(t.seldepth, t.ply);
    pv.length = 0;
    countNode(t);
    pollStop(t);

    if (isDraw(b, t.ply)) return drawScore(t);
    if (t.ply > MAX_PLY - 1) return staticEvaluation(t);

    TableHit tt = probeTable(b, t.ply);
    if (tt.hit && boundCuts(tt.bound, tt.value, alpha, beta)) return tt.value;
    int eval = tt.eval != SCORE_NONE ? tt.eval : staticEvaluation(t);
    t.evalAtPly[t.ply] = eval;

    int best = eval;
    alpha = std::max(alpha, eval);
    if (alpha >= beta) return eval;
    if (alpha - eval > std::max(150, bestGain(b))) return eval;

    MoveSelector picker;
    startSelector(picker, t, NO_MOVE, NO_MOVE, NO_MOVE, NO_MOVE, std::max(1, alpha - eval - 110),
                  PICK_NOISY_ONLY, PICK_GEN_NOISY);
    PVLine line;
    while (Move m = nextMove(picker, true)) {
        if (!tryMove(t, b, m)) continue;
        int value = -qsearch(t, line, -beta, -alpha);
        retractMove(t, b, m);
        if (value > best) {
            best = value;
            if (value > alpha) {
                alpha = value;
                extendLine(pv, m, line);
            }
        }
        if (alpha >= beta) break;
    }
    return best;
}
