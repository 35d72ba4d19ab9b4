// SPDX-License-Identifier: GPL-3.0-or-later
#include <emmintrin.h>

#include <cstring>

#include "board/makemove.h"
#include "board/see.h"
#include "search/internal.h"

namespace {

// Added to a capture-history entry that can reach 16384 either way, so history can outweigh the
// captured piece: a well-rated capture worth 2400 may be tried before a badly rated one worth
// 9600.
constexpr int CAPTURE_ORDER_VALUE[7] = {0, 2400, 2400, 4800, 9600, 0, 0};

bool isSpecial(const MoveSelector& p, Move m) {
    return m == p.ttMove || m == p.killer1 || m == p.killer2 || m == p.counterMove;
}

using ScoreVector = int __attribute__((vector_size(16)));

// Goes through memcpy because scores + first need not lie on a 16-byte boundary.
ScoreVector loadScores(const int* scores) {
    ScoreVector v;
    memcpy(&v, scores, sizeof v);
    return v;
}

// The vector comparison selects lane by lane, so the result holds four independent maxima.
ScoreVector higher(ScoreVector a, ScoreVector b) { return a > b ? a : b; }

// Index of the highest score in [first, first + count), the first of equals. A long list is
// scanned four scores at a time: for the highest score, then for its first place.
int bestIndex(const MoveSelector& p, int first, int count) {
    const int* s = p.scores + first;
    if (count < 8) {
        int best = 0;
        for (int i = 1; i < count; i++)
            if (s[i] > s[best]) best = i;
        return first + best;
    }
    // Starting from the last four scores covers the tail that whole blocks miss. With count 10
    // this loads 6..9 and the loop adds 0..3 and 4..7; the overlap does no harm to a maximum.
    ScoreVector top = loadScores(s + count - 4);
    for (int i = 0; i < count - 4; i += 4) top = higher(top, loadScores(s + i));
    // Swapping halves, then neighbours, spreads the maximum to all four lanes, so any block can be
    // compared with top directly.
    top = higher(top, __builtin_shuffle(top, ScoreVector{2, 3, 0, 1}));
    top = higher(top, __builtin_shuffle(top, ScoreVector{1, 0, 3, 2}));
    int i = 0;
    for (; i + 4 <= count; i += 4)
        if (int hits = _mm_movemask_ps(__m128(loadScores(s + i) == top)))
            return first + i + __builtin_ctz(hits);
    while (s[i] != top[0]) i++;
    return first + i;
}

// Takes slot i out of the list ending at last; the last entry moves into it.
Move takeSlot(MoveSelector& p, int i, int last) {
    Move m = p.moves[i];
    p.moves[i] = p.moves[last];
    p.scores[i] = p.scores[last];
    return m;
}

void generateNoisy(MoveSelector& p) {
    Thread& t = *p.thread;
    const Board& b = t.board;
    // Loops run to a local count: a count in the record would be read again after each score.
    const int count = collectNoisyMoves(b, p.moves);
    // noisyCount stays fixed as the start of the quiet moves, while noisyLeft shrinks as moves are
    // taken.
    p.noisyCount = p.noisyLeft = count;
    for (int i = 0; i < count; i++) {
        Move m = p.moves[i];
        int captured = capturedIndex(b, m);
        int order = (m & 0x2000) ? 0 : CAPTURE_ORDER_VALUE[captured];
        // The bases keep queen promotions in front: at least 128000 - 16384 = 111616 against at
        // most 64000 + 16384 + 9600 = 89984. Every score starts positive, which leaves -1 free as
        // the mark of a failed exchange.
        p.scores[i] = t.captureHistory[movedType(b, m)][moveTo(m)][captured] + order +
                      (isQueenPromotion(m) ? 128000 : 64000);
    }
}

// Scoring reads a row of zeros where a continuation row is missing.
const ContinuationRow ZERO_ROW = {};
const ContinuationRow& rowOrZeros(const ContinuationRow* row) { return row ? *row : ZERO_ROW; }

void generateQuiet(MoveSelector& p) {
    Thread& t = *p.thread;
    const Board& b = t.board;
    // Quiet moves go behind all noisy slots, because losing captures still wait at the front for
    // the last stage.
    Move* list = p.moves + p.noisyCount;
    int* scores = p.scores + p.noisyCount;
    const int count = collectQuietMoves(b, list);
    p.quietLeft = count;
    const ContinuationRow& counter = rowOrZeros(counterRow(t));
    const ContinuationRow& followup = rowOrZeros(followupRow(t));
    const int16_t(*butterfly)[64] = t.butterflyHistory[b.sideToMove];
    for (int i = 0; i < count; i++) {
        Move m = list[i];
        int type = movedType(b, m), to = moveTo(m);
        scores[i] = butterfly[moveFrom(m)][to] + counter[type][to] + followup[type][to];
    }
}

// Good noisy moves, best first; failures of the exchange test are marked -1 and kept.
Move nextWinningNoisy(MoveSelector& p) {
    const Board& b = p.thread->board;
    while (p.noisyLeft > 0) {
        int i = bestIndex(p, 0, p.noisyLeft);
        // The highest score left is a failure mark, so every remaining move has failed the
        // exchange test.
        if (p.scores[i] < 0) return NO_MOVE;
        Move m = p.moves[i];
        // The exchange test runs only when a move reaches the top of the order, so a cut-off saves
        // testing the rest.
        if (!exchangeAtLeast(b, m, p.threshold)) {
            p.scores[i] = -1;
            continue;
        }
        takeSlot(p, i, --p.noisyLeft);
        // Dropped after leaving the list. A selector started at PICK_GEN_NOISY with a ttMove
        // therefore never returns that move, which is how singularExtension sees only its rivals.
        if (m == p.ttMove) continue;
        // A killer or counter move can be a capture in this position; forgetting it here keeps the
        // later stages from offering it twice.
        if (m == p.killer1) p.killer1 = NO_MOVE;
        if (m == p.killer2) p.killer2 = NO_MOVE;
        if (m == p.counterMove) p.counterMove = NO_MOVE;
        return m;
    }
    return NO_MOVE;
}

Move nextQuiet(MoveSelector& p) {
    while (p.quietLeft > 0) {
        int i = bestIndex(p, p.noisyCount, p.quietLeft);
        Move m = takeSlot(p, i, p.noisyCount + --p.quietLeft);
        // Special moves belong to stages of their own and are dropped here.
        if (!isSpecial(p, m)) return m;
    }
    return NO_MOVE;
}

// Bad noisy moves in list order from the front, the last one refilling the front slot.
Move nextLosingNoisy(MoveSelector& p) {
    // The captures that failed the threshold stay unreturned in this mode, as probCut and qsearch
    // want only those that pass.
    if (p.mode == PICK_NOISY_ONLY) return NO_MOVE;
    while (p.noisyLeft > 0) {
        Move m = takeSlot(p, 0, --p.noisyLeft);
        if (!isSpecial(p, m)) return m;
    }
    return NO_MOVE;
}

// Remembered moves come from other positions, so they are checked against this board. Legality is
// left to the caller's tryMove.
bool usable(const MoveSelector& p, Move m) { return isPseudoLegal(p.thread->board, m); }

// A killer or the counter move, when it is still to be offered.
bool offered(MoveSelector& p, Move m, bool skipQuiets) {
    return usable(p, m) && (!skipQuiets || givesCheck(p, m));
}

// The next quiet move that gives check, in list order.
Move nextCheckingQuiet(MoveSelector& p) {
    for (int i = p.noisyCount; i < p.noisyCount + p.quietLeft; i++) {
        Move m = p.moves[i];
        if (isSpecial(p, m) || !givesCheck(p, m)) continue;
        takeSlot(p, i, p.noisyCount + --p.quietLeft);
        return m;
    }
    return NO_MOVE;
}

// Moves a history entry by 32 * delta and decays it by bonus / 512: stays within +-16384.
void updateEntry(int16_t& h, int delta, int bonus) {
    // With delta equal to +-bonus and bonus at most 400, the entry moves towards +-16384 without
    // crossing it. At bonus 400 an entry of 16384 gains 12800 and loses 12800; from 0, bonus 16
    // gives 512, then 1008.
    h = int16_t(h + 32 * delta - h * bonus / 512);
}

}  // namespace

// Move lists stay unfilled until their stage is reached. The selector reads thread.board on each
// call, so a caller must take its move back before asking for the next. keepChecks is reset here
// and has to be set afterwards.
void startSelector(MoveSelector& picker, Thread& thread, Move ttMove, Move killer1, Move killer2,
                   Move counterMove, int threshold, int mode, int firstStage) {
    picker.noisyCount = picker.noisyLeft = picker.quietLeft = 0;
    picker.stage = firstStage;
    picker.mode = mode;
    picker.threshold = threshold;
    picker.ttMove = ttMove;
    picker.killer1 = killer1;
    picker.killer2 = killer2;
    picker.counterMove = counterMove;
    picker.thread = &thread;
    picker.keepChecks = picker.checksFound = false;
}

bool givesCheck(MoveSelector& p, Move move) {
    const Board& b = p.thread->board;
    // The check squares are found once, on first need, and hold only for the position the selector
    // was started in.
    if (!p.checksFound) findCheckSquares(b, p.checks);
    p.checksFound = true;
    return quietMoveChecks(b, p.checks, move);
}

// Runs through the stages, falling through when one has nothing to offer. The stage is set before
// a move is returned, so the caller can read from it where the move came from, as search does for
// pruning and reductions.
Move nextMove(MoveSelector& p, bool skipQuiets) {
    switch (p.stage) {
        case PICK_TABLE_MOVE:
            p.stage = PICK_GEN_NOISY;
            if (usable(p, p.ttMove)) return p.ttMove;
            [[fallthrough]];
        case PICK_GEN_NOISY:
            generateNoisy(p);
            p.stage = PICK_WINNING_NOISY;
            [[fallthrough]];
        case PICK_WINNING_NOISY:
            if (Move m = nextWinningNoisy(p)) return m;
            // Without quiet moves or checks to offer, control leaves the switch for the losing
            // captures. The test recurs in later stages because skipQuiets may change between
            // calls.
            if (skipQuiets && !p.keepChecks) break;
            p.stage = PICK_FIRST_KILLER;
            if (p.killer1 != p.ttMove && offered(p, p.killer1, skipQuiets)) return p.killer1;
            [[fallthrough]];
        case PICK_FIRST_KILLER:
            if (skipQuiets && !p.keepChecks) break;
            p.stage = PICK_SECOND_KILLER;
            // No comparison with killer1 is needed, since updateKillers never stores the same move
            // in both slots.
            if (p.killer2 != p.ttMove && offered(p, p.killer2, skipQuiets)) return p.killer2;
            [[fallthrough]];
        case PICK_SECOND_KILLER:
            if (skipQuiets && !p.keepChecks) break;
            p.stage = PICK_COUNTER;
            if (p.counterMove != p.ttMove && p.counterMove != p.killer1 &&
                p.counterMove != p.killer2 && offered(p, p.counterMove, skipQuiets))
                return p.counterMove;
            [[fallthrough]];
        case PICK_COUNTER:
            if (skipQuiets && !p.keepChecks) break;
            generateQuiet(p);
            p.stage = PICK_QUIETS;
            [[fallthrough]];
        case PICK_QUIETS:
            // Both branches draw from the same remaining list, so a switch to skipQuiets midway
            // repeats nothing already returned.
            if (!skipQuiets) {
                if (Move m = nextQuiet(p)) return m;
            } else if (p.keepChecks) {
                if (Move m = nextCheckingQuiet(p)) return m;
            }
            break;
        case PICK_LOSING_NOISY:
            break;
        default:
            return NO_MOVE;
    }
    // Set before the call so that a returned move reports this stage; quiet moves are not resumed
    // from here.
    p.stage = PICK_LOSING_NOISY;
    if (Move m = nextLosingNoisy(p)) return m;
    p.stage = PICK_FINISHED;
    return NO_MOVE;
}

void updateKillers(Thread& t, Move move) {
    Move* killers = t.killers[t.ply];
    if (killers[0] == move) return;
    killers[1] = killers[0];
    killers[0] = move;
}

// Expects the board with the best move taken back, since the side to move and the moved and
// captured pieces are read from it.
void updateHistories(Thread& t, int depth, Move bestMove, const Move* quiets, int quietCount,
                     const Move* noisies, int noisyCount) {
    const Board& b = t.board;
    int d = depth > 0 ? depth : 0;
    // Grows with the square of depth up to 400, reached at depth 20; the cap keeps updateEntry
    // within its range. Depth 0 or less gives 0 and leaves history entries unchanged.
    int bonus = d * d < 400 ? d * d : 400;
    if (!isNoisy(b, bestMove)) {
        updateKillers(t, bestMove);
        if (Move* slot = counterSlot(t)) *slot = bestMove;
        // A lone quiet move at depth 3 or less becomes killer and counter move but earns no
        // history.
        if (!(depth <= 3 && quietCount == 1)) {
            ContinuationRow* counter = counterRow(t);
            ContinuationRow* followup = followupRow(t);
            for (int i = 0; i < quietCount; i++) {
                Move m = quiets[i];
                int delta = m == bestMove ? bonus : -bonus;
                int type = movedType(b, m), to = moveTo(m);
                updateEntry(t.butterflyHistory[b.sideToMove][moveFrom(m)][to], delta, bonus);
                if (counter) updateEntry((*counter)[type][to], delta, bonus);
                if (followup) updateEntry((*followup)[type][to], delta, bonus);
            }
        }
    }
    // Runs for a quiet best move too: the captures tried without success are then all marked down.
    for (int i = 0; i < noisyCount; i++) {
        Move m = noisies[i];
        int delta = m == bestMove ? bonus : -bonus;
        updateEntry(t.captureHistory[movedType(b, m)][moveTo(m)][capturedIndex(b, m)], delta,
                    bonus);
    }
}
