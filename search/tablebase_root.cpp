// SPDX-License-Identifier: GPL-3.0-or-later
// The root tablebase step of the search entry: the tables choose the move, or name the
// moves that lose against the best result so that the search leaves them out.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "search/internal.h"
#include "tablebase/tablebase.h"

int probedPieces() { return std::min(tablebaseLargest, syzygyProbeLimitSetting); }

namespace {

// The result class, a win or loss the fifty-move rule spoils counted as one when the rule is off.
int ruledClass(uint32_t result) {
    constexpr int LOSS = 0, SAVED_LOSS = 1, SPOILT_WIN = 3, WIN = 4;
    int kind = resultClass(result);
    if (syzygy50MoveRuleSetting) return kind;
    return kind == SAVED_LOSS ? LOSS : kind == SPOILT_WIN ? WIN : kind;
}

Move engineMove(const Board& b, uint32_t result) {
    int from = resultFrom(result), to = resultTo(result), promotion = resultPromotion(result);
    if (resultEnPassant(result)) return makeMove(from, b.enPassantSquare, EN_PASSANT);
    if (promotion) return makeMove(from, to, PROMOTION, 4 - promotion);
    return makeMove(from, to);
}

// What the search scores a tablebase result one ply below the root: a win or a loss there
// is worth SCORE_TB_WIN - 1, a draw (also a result the fifty-move rule turns) 0.
int tablebaseRootValue(uint32_t result) {
    constexpr int LOSS = 0, WIN = 4;
    int resultKind = ruledClass(result);
    return resultKind == WIN ? SCORE_TB_WIN - 1 : resultKind == LOSS ? 1 - SCORE_TB_WIN : 0;
}

// The info line of a root the tables answer: depth 1 with the chosen move as the variation
// and every ranked root move counted as a tablebase hit.
void reportTableMove(const Board& board, const SearchLimits& limits, uint32_t chosen, Move move,
                     int ranked) {
    PVLine pv;
    pv.moves[0] = move;
    pv.length = 1;
    InfoLine info{1,
                  1,
                  1,
                  tablebaseRootValue(chosen),
                  -SCORE_MATE,
                  SCORE_MATE,
                  int(nowMs() - limits.startMs),
                  0,
                  uint64_t(ranked),
                  &pv,
                  board.chess960,
                  materialCount(board)};
    printInfoLine(info);
}

// The result class of the moves the search keeps: the root's own class, or, when no move's
// own distance gives that class (the distances can differ by one at the fifty-move limit),
// the best class a move has, so that some move is always left to search.
int keptClass(const uint32_t* results, uint32_t chosen) {
    int best = 0;
    for (int i = 0; results[i] != ROOT_RESULT_END; i++) {
        if (ruledClass(results[i]) == ruledClass(chosen)) return ruledClass(chosen);
        best = std::max(best, ruledClass(results[i]));
    }
    printf("info string no move keeps the Syzygy result; searching the best-ranked moves\n");
    return best;
}

}  // namespace

bool settleRootFromTables(const Board& board, SearchLimits& limits, Move& bestMove) {
    memset(limits.skipMoves, 0, sizeof limits.skipMoves);
    if (limits.restrictMoves || limits.pvLines != 1 || board.castlingRookSet ||
        countSquares(occupied(board)) > probedPieces())
        return false;
    uint32_t results[MAX_MOVES];
    uint32_t chosen = probeRootTables(probePositionOf(board), results);
    if (chosen == ROOT_NO_RESULT) return false;
    if (!analysisModeSetting) {
        bestMove = engineMove(board, chosen);
        int ranked = 0;
        while (results[ranked] != ROOT_RESULT_END) ranked++;
        reportTableMove(board, limits, chosen, bestMove, ranked);
        return true;
    }
    const int kept = keptClass(results, chosen);
    for (int i = 0, skipped = 0; results[i] != ROOT_RESULT_END; i++) {
        if (ruledClass(results[i]) == kept) continue;
        const Move m = limits.skipMoves[skipped++] = engineMove(board, results[i]);
        char text[8];
        moveToText(m, text, board.chess960);
        printf("info string ignoring %s as per Syzygy\n", text);
    }
    return false;
}
