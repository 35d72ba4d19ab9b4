// The root tablebase step of the search entry: the tables choose the move, or name the
// moves that lose against the best result so that the search leaves them out.
#include <cstdio>
#include <cstring>

#include "search/internal.h"
#include "tablebase/tablebase.h"

namespace {

Move engineMove(const Board& b, uint32_t result) {
    int from = resultFrom(result), to = resultTo(result), promotion = resultPromotion(result);
    if (resultEnPassant(result)) return makeMove(from, b.enPassantSquare, EN_PASSANT);
    if (promotion) return makeMove(from, to, PROMOTION, 4 - promotion);
    return makeMove(from, to);
}

}  // namespace

bool settleRootFromTables(const Board& board, SearchLimits& limits, Move& bestMove) {
    memset(limits.skipMoves, 0, sizeof limits.skipMoves);
    if (limits.restrictMoves || limits.pvLines != 1 || board.castlingRookSet ||
        countSquares(occupied(board)) > TablebaseLargest)
        return false;
    uint32_t results[MAX_MOVES];
    uint32_t chosen = probeRootTables(probePositionOf(board), results);
    if (chosen == ROOT_NO_RESULT) return false;
    if (!AnalysisMode) {
        bestMove = engineMove(board, chosen);
        return true;
    }
    for (int i = 0, skipped = 0; results[i] != ROOT_RESULT_END; i++) {
        if (resultClass(results[i]) == resultClass(chosen)) continue;
        const Move m = limits.skipMoves[skipped++] = engineMove(board, results[i]);
        char text[8];
        moveToText(m, text, board.chess960);
        printf("info string ignoring %s as per Syzygy\n", text);
    }
    return false;
}
