// SPDX-License-Identifier: GPL-3.0-or-later
// The probes: table values combined with a search over captures, distance to zeroing with
// a one-ply search where the file stores the other side, and the ranking of root moves.
// They work on their own position record and move generator.
#include <climits>

#include "board/attacks.h"
#include "tablebase/internal.h"

namespace {

// The codes double as offsets: makeProbeMove finds the promoted piece's bitboard at 2 + code in
// its array, so a new numbering must match that array's order. Code 0 means no promotion.
constexpr int PROMOTE_QUEEN = 1, PROMOTE_ROOK = 2, PROMOTE_BISHOP = 3, PROMOTE_KNIGHT = 4;
constexpr int PROMOTION_ORDER[4] = {PROMOTE_QUEEN, PROMOTE_KNIGHT, PROMOTE_ROOK, PROMOTE_BISHOP};
constexpr int MAX_PROBE_MOVES = 256;
// Marks the slots of illegal moves in probeRootTables, so that its distances keep the same indexes
// as its moves.
constexpr int NO_MOVES_DTZ = 0x7FFF;

// Target in bits 0-5, origin in bits 6-11, promotion code from bit 12. Square 12 to square 28
// gives 28 + 12 * 64 = 796; a queen promotion adds 4096.
constexpr ProbeMove probeMove(int from, int to, int promotion = 0) {
    return ProbeMove(to | from << 6 | promotion << 12);
}
constexpr int probeTo(ProbeMove m) { return m & 63; }
constexpr int probeFrom(ProbeMove m) { return (m >> 6) & 63; }
constexpr int probePromotion(ProbeMove m) { return (m >> 12) & 7; }

Bitboard ownPieces(const ProbePosition& p) { return p.whiteToMove ? p.white : p.black; }
Bitboard theirPieces(const ProbePosition& p) { return p.whiteToMove ? p.black : p.white; }

// Square 0 stands for no en passant right, which is unambiguous because a double push cannot skip
// a corner square. The origin's file needs no test: the square a straight push would come from
// holds the pawn that has just advanced.
bool isEnPassant(const ProbePosition& p, ProbeMove m) {
    return p.enPassantSquare && probeTo(m) == p.enPassantSquare &&
           (p.pawns & squareBit(probeFrom(m)));
}
bool isCapture(const ProbePosition& p, ProbeMove m) {
    return (theirPieces(p) & squareBit(probeTo(m))) || isEnPassant(p, m);
}
bool isPawnMove(const ProbePosition& p, ProbeMove m) { return p.pawns & squareBit(probeFrom(m)); }

// True when a piece of the colour attacks the square.
bool attackedBy(const ProbePosition& p, int colour, int square) {
    Bitboard them = colour == WHITE ? p.white : p.black, occupancy = p.white | p.black;
    // Looks outward from the square: a pawn of the other colour standing there would capture
    // towards exactly the squares from which this colour's pawns attack it. Both colours' pieces
    // are collected here and the mask on return keeps one side's.
    Bitboard attackers = (PawnCapture[colour ^ 1][square] & p.pawns) |
                         (KnightJump[square] & p.knights) | (KingStep[square] & p.kings) |
                         (bishopAttacks(square, occupancy) & (p.bishops | p.queens)) |
                         (rookAttacks(square, occupancy) & (p.rooks | p.queens));
    return attackers & them;
}

bool inCheck(const ProbePosition& p) {
    int us = p.whiteToMove ? WHITE : BLACK;
    return attackedBy(p, us ^ 1, lowestSquare(p.kings & ownPieces(p)));
}

int addTargets(ProbeMove* list, int n, int from, Bitboard targets) {
    while (targets) list[n++] = probeMove(from, popLowest(targets));
    return n;
}

// Testing both end ranks serves both colours, as a pawn cannot move back to its own first rank. A
// promotion adds four entries, one for each piece.
int addPawnMove(ProbeMove* list, int n, int from, int to) {
    if (rankOf(to) != 0 && rankOf(to) != 7) {
        list[n++] = probeMove(from, to);
        return n;
    }
    for (int promotion : PROMOTION_ORDER) list[n++] = probeMove(from, to, promotion);
    return n;
}

// Pseudo-legal moves in a fixed order; captures and en passant captures only when asked.
int generateMoves(const ProbePosition& p, ProbeMove* list, bool capturesOnly) {
    int us = p.whiteToMove ? WHITE : BLACK, n = 0;
    Bitboard own = ownPieces(p), them = theirPieces(p), occupancy = own | them;
    Bitboard targets = capturesOnly ? them : ~own;
    int king = lowestSquare(p.kings & own);
    n = addTargets(list, n, king, KingStep[king] & targets);
    // Queens take part in this loop and in the bishop loop; the two sets of rays are disjoint, so
    // no move is listed twice.
    for (Bitboard b = own & (p.rooks | p.queens); b;) {
        int from = popLowest(b);
        n = addTargets(list, n, from, rookAttacks(from, occupancy) & targets);
    }
    for (Bitboard b = own & (p.bishops | p.queens); b;) {
        int from = popLowest(b);
        n = addTargets(list, n, from, bishopAttacks(from, occupancy) & targets);
    }
    for (Bitboard b = own & p.knights; b;) {
        int from = popLowest(b);
        n = addTargets(list, n, from, KnightJump[from] & targets);
    }
    int forward = us == WHITE ? 8 : -8, secondRank = us == WHITE ? 1 : 6;
    for (Bitboard b = own & p.pawns; b;) {
        int from = popLowest(b);
        // The en passant square is empty, so the ordinary captures below cannot produce this move.
        // It is added in both modes because it is a capture.
        if (p.enPassantSquare && (PawnCapture[us][from] & squareBit(p.enPassantSquare)))
            list[n++] = probeMove(from, p.enPassantSquare);
        int push = from + forward;
        if (!capturesOnly && !(occupancy & squareBit(push))) {
            n = addPawnMove(list, n, from, push);
            // Nested in the single push test, so a double push needs both squares empty.
            if (rankOf(from) == secondRank && !(occupancy & squareBit(push + forward)))
                list[n++] = probeMove(from, push + forward);
        }
        for (Bitboard c = PawnCapture[us][from] & them; c;)
            n = addPawnMove(list, n, from, popLowest(c));
    }
    return n;
}

// The position after the move in child; false when it leaves the mover's king attacked.
bool makeProbeMove(ProbePosition& child, const ProbePosition& p, ProbeMove m) {
    int from = probeFrom(m), to = probeTo(m), us = p.whiteToMove ? WHITE : BLACK;
    Bitboard fromBit = squareBit(from), toBit = squareBit(to);
    bool capture = (p.white | p.black) & toBit, pawn = p.pawns & fromBit;
    child = p;
    // The promoted piece's set is at 2 + its promotion code.
    Bitboard* sets[8] = {&child.white, &child.black,   &child.kings,   &child.queens,
                         &child.rooks, &child.bishops, &child.knights, &child.pawns};
    // Clearing both squares in every set removes a captured piece from its colour and type sets
    // without finding out what it was. Membership is read before the clearing, so a rook taking a
    // rook still ends up in the rook set.
    for (Bitboard* set : sets) {
        bool moves = *set & fromBit;
        *set &= ~(fromBit | toBit);
        if (moves) *set |= toBit;
    }
    child.whiteToMove = !p.whiteToMove;
    child.enPassantSquare = 0;
    if (int promotion = probePromotion(m)) {
        // The loop has carried the pawn to the target square, so it is exchanged here for the new
        // piece; the colour set is already right.
        child.pawns &= ~toBit;
        *sets[2 + promotion] |= toBit;
        child.fiftyMoveClock = 0;
    } else if (pawn) {
        child.fiftyMoveClock = 0;
        Bitboard theirPawns = child.pawns & (us == WHITE ? child.black : child.white);
        // An XOR of 16 singles out double pushes: 12 to 28 gives 16, while 12 to 20 gives 24. The
        // square between, 20, is recorded when an enemy pawn attacks it, without testing whether
        // that capture would be legal.
        if ((to ^ from) == 16 && (PawnCapture[us][(from + to) / 2] & theirPawns))
            child.enPassantSquare = uint8_t((from + to) / 2);
        if (p.enPassantSquare && to == p.enPassantSquare) {
            // The pawn taken en passant is not on the target square, so the loop above has left it
            // in place.
            Bitboard behind = squareBit(us == WHITE ? to - 8 : to + 8);
            child.pawns &= ~behind;
            child.white &= ~behind;
            child.black &= ~behind;
        }
    } else {
        // The clock saturates at 255; wrapping to 0 would make rootMoveDtz take a quiet move for a
        // zeroing one.
        child.fiftyMoveClock =
            capture ? 0 : uint8_t(p.fiftyMoveClock < 255 ? p.fiftyMoveClock + 1 : 255);
    }
    return !attackedBy(child, us ^ 1,
                       lowestSquare(child.kings & (us == WHITE ? child.white : child.black)));
}

bool hasLegalMove(const ProbePosition& p) {
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(p, moves, false);
    for (int i = 0; i < n; i++)
        if (makeProbeMove(child, p, moves[i])) return true;
    return false;
}

bool isMate(const ProbePosition& p) { return inCheck(p) && !hasLegalMove(p); }

// The returned value means something only when status allows it: failures also return 0, the value
// of a draw. The wdl argument is passed on to the table reader, and WDL probes give 0 for it.
int probeTable(const ProbePosition& p, int kind, int wdl, int& status) {
    uint64_t key = materialKey(p, false);
    if (kind == WDL_TABLE && key == 0) {
        status = PROBE_OK;
        return 0;
    }
    TablebaseEntry* e = lookupTablebase(key);
    if (!e) {
        status = PROBE_FAILED;
        return 0;
    }
    return readTableValue(*e, kind, p, wdl, status);
}

// Negamax over captures with the table value as one more candidate, standing for the moves not
// searched. The result is the larger of the two, or a capture's value as soon as it reaches beta.
// Each capture removes a piece, so the recursion ends. After a failure the result is 0 and must be
// ignored.
int captureSearch(const ProbePosition& p, int alpha, int beta, int& status) {
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(p, moves, true);
    for (int i = 0; i < n; i++) {
        if (!makeProbeMove(child, p, moves[i])) continue;
        int v = -captureSearch(child, -beta, -alpha, status);
        if (status == PROBE_FAILED) return 0;
        if (v > alpha) {
            if (v >= beta) return v;
            alpha = v;
        }
    }
    int v = probeTable(p, WDL_TABLE, 0, status);
    return alpha > v ? alpha : v;
}

// Only an en passant capture is legal and the side is not in check: without it the
// position would be stalemate.
bool onlyEnPassantLegal(const ProbePosition& p) {
    if (inCheck(p)) return false;
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(p, moves, false);
    for (int i = 0; i < n; i++)
        if (!isEnPassant(p, moves[i]) && makeProbeMove(child, p, moves[i])) return false;
    return true;
}

// The distance to zeroing of a zeroing move that reaches the value.
int zeroingDtz(int wdl) {
    // Indexed by wdl + 2, so -2 gives -1 and 1 gives 101. The extra 100 puts wins and losses
    // spoilt by the fifty-move rule beyond the limit even with a clock of 0.
    constexpr int DTZ_OF[5] = {-1, -101, 0, 101, 1};
    return DTZ_OF[wdl + 2];
}

// Expects w > 0 and a probeWdl status other than PROBE_ZEROING: captures that reach w are then
// ruled out, which leaves pawn pushes, the table and, as a last resort, the quiet moves.
int winningDtz(const ProbePosition& p, int w, int z, int& status) {
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition children[MAX_PROBE_MOVES];
    int n = generateMoves(p, moves, false), legal = 0;
    // Compacts the legal moves in place so that moves[i] and children[i] match; legal cannot pass
    // i, so no unread move is overwritten.
    for (int i = 0; i < n; i++)
        if (makeProbeMove(children[legal], p, moves[i])) moves[legal++] = moves[i];
    for (int i = 0; i < legal; i++) {
        if (!isPawnMove(p, moves[i]) || isCapture(p, moves[i])) continue;
        int v = -probeWdl(children[i], status);
        if (status == PROBE_FAILED) return 0;
        if (v == w) return z;
    }
    int d = probeTable(p, DTZ_TABLE, w, status);
    // The table distance is counted on top of z: 7 becomes 8 for a win and 108 for one beyond the
    // fifty-move limit. A failed read leaves here too, with its status intact for the caller.
    if (status != PROBE_OTHER_SIDE) return d + z;
    int best = INT_MAX;
    for (int i = 0; i < legal; i++) {
        if (isPawnMove(p, moves[i]) || isCapture(p, moves[i])) continue;
        int v = probeDtz(children[i], status);
        if (status == PROBE_FAILED) return 0;
        // A mated child also reports -1, which would count as 2; mate ends the game, so the
        // distance is 1. Otherwise a child at -5 gives 6, and the shortest win is kept.
        if (v == -1 && isMate(children[i]))
            best = 1;
        else if (v < 0 && 1 - v < best)
            best = 1 - v;
    }
    // A won position without a winning quiet move here contradicts the tables, so it is reported
    // as a failure.
    status = best == INT_MAX ? PROBE_FAILED : PROBE_OK;
    return best;
}

// The mirror of winningDtz for w < 0: the table distance is subtracted, so 7 with z = -1 gives -8.
// When the file stores the other side, the quiet moves are searched for the longest resistance,
// the most negative distance: a child at 5 gives -6. Starting from z covers positions where
// nothing but zeroing moves, or no move at all, remains.
int losingDtz(const ProbePosition& p, int w, int z, int& status) {
    int d = probeTable(p, DTZ_TABLE, w, status);
    if (status != PROBE_OTHER_SIDE) return z - d;
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(p, moves, false), best = z;
    for (int i = 0; i < n; i++) {
        if (isPawnMove(p, moves[i]) || isCapture(p, moves[i])) continue;
        if (!makeProbeMove(child, p, moves[i])) continue;
        int v = probeDtz(child, status);
        if (status == PROBE_FAILED) return 0;
        if (v == -1 && isMate(child))
            best = 1;
        else if (-v - 1 < best)
            best = -v - 1;
    }
    status = PROBE_OK;
    return best;
}

// The class of a move or of the root from its distance and the root's clock.
int resultClassOf(int dtz, int clock) {
    // The classes run from 4, a win within the limit, down to 0, a loss within it. With distance
    // 20, a clock of 80 totals exactly 100 and still gives 4, while 81 gives 3; for -20 the same
    // clocks give 0 and 1.
    if (dtz > 0) return clock + dtz <= 100 ? 4 : 3;
    if (dtz < 0) return clock - dtz > 100 ? 1 : 0;
    return 2;
}

// Needs the position before the move, for the en passant bit. The distance loses its sign, which
// the class still conveys, and has the 12 bits from bit 20. Class 4, square 12 to 28, distance 1
// packs to 4 + 448 + 12288 + 1048576 = 1061316.
uint32_t resultWord(const ProbePosition& p, ProbeMove m, int cls, int dtz) {
    return uint32_t(cls) | uint32_t(probeTo(m)) << 4 | uint32_t(probeFrom(m)) << 10 |
           uint32_t(probePromotion(m)) << 16 | uint32_t(isEnPassant(p, m)) << 19 |
           uint32_t(dtz < 0 ? -dtz : dtz) << 20;
}

// The distance to zeroing of the root move that leads to the child.
int rootMoveDtz(const ProbePosition& child, int t, int& status) {
    if (t > 0 && isMate(child)) {
        status = PROBE_OK;
        return 1;
    }
    // A clock of 0 shows that the move was a capture or pawn move, so the negated WDL value of the
    // child settles the distance. For other moves the child's distance is negated and grows by one
    // ply: -5 becomes 6, and 5 becomes -6.
    if (child.fiftyMoveClock == 0) return zeroingDtz(-probeWdl(child, status));
    int v = probeDtz(child, status);
    return v < 0 ? 1 - v : v > 0 ? -v - 1 : 0;
}

}  // namespace

// Combines the best capture with the stored value. PROBE_ZEROING tells probeDtz that a capture
// already settles the distance, so no DTZ lookup is needed. En passant captures are scored apart,
// to be weighed against the stored value on their own.
int probeWdl(const ProbePosition& p, int& status) {
    status = PROBE_OK;
    ProbeMove moves[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(p, moves, true);
    if (n == 0) return probeTable(p, WDL_TABLE, 0, status);
    // -3 lies below the lowest value, -2, so it doubles as the mark that no legal capture of that
    // kind was found.
    int best = -3, bestEnPassant = -3;
    for (int i = 0; i < n; i++) {
        if (!makeProbeMove(child, p, moves[i])) continue;
        int v = -captureSearch(child, -2, -best, status);
        if (status == PROBE_FAILED) return 0;
        if (v <= best) continue;
        if (v == 2) {
            status = PROBE_ZEROING;
            return 2;
        }
        if (isEnPassant(p, moves[i]))
            bestEnPassant = v > bestEnPassant ? v : bestEnPassant;
        else
            best = v;
    }
    int v = probeTable(p, WDL_TABLE, 0, status);
    if (status == PROBE_FAILED) return 0;
    if (bestEnPassant > best) {
        if (bestEnPassant > v) {
            status = PROBE_ZEROING;
            return bestEnPassant;
        }
        best = bestEnPassant;
    }
    if (best >= v) {
        // A winning capture as good as the table fixes the distance. A drawn or lost one does not:
        // in a loss another move may hold out longer, so losingDtz still has to look.
        status = best > 0 ? PROBE_ZEROING : PROBE_OK;
        return best;
    }
    // Every capture loses here, yet the table says draw. If that draw is a stalemate which the en
    // passant capture breaks, the capture is forced and its losing value holds.
    if (bestEnPassant > -3 && v == 0) {
        if (!onlyEnPassantLegal(p)) return 0;
        status = PROBE_ZEROING;
        return bestEnPassant;
    }
    return v;
}

// Positive for a win, negative for a loss, 0 for a draw or a failure, which the status tells
// apart. The WDL probe comes first because its value chooses the search and is needed to read the
// DTZ table.
int probeDtz(const ProbePosition& p, int& status) {
    int w = probeWdl(p, status);
    if (status == PROBE_FAILED || w == 0) return 0;
    int z = zeroingDtz(w);
    if (status == PROBE_ZEROING) return z;
    return w > 0 ? winningDtz(p, w, z, status) : losingDtz(p, w, z, status);
}

// Lists the legal root moves in results and returns the chosen one. The buffer needs room for a
// word per legal move plus the end mark. The mark is written first, and again when a move fails,
// so a failed probe leaves an empty list and not a partial one.
uint32_t probeRootTables(const ProbePosition& r, uint32_t* results) {
    int status;
    results[0] = ROOT_RESULT_END;
    int t = probeDtz(r, status);
    if (status == PROBE_FAILED) return ROOT_NO_RESULT;
    ProbeMove moves[MAX_PROBE_MOVES];
    int dtz[MAX_PROBE_MOVES];
    ProbePosition child;
    int n = generateMoves(r, moves, false), listed = 0, drawing = 0, clock = r.fiftyMoveClock;
    for (int i = 0; i < n; i++) {
        if (!makeProbeMove(child, r, moves[i])) {
            dtz[i] = NO_MOVES_DTZ;
            continue;
        }
        dtz[i] = rootMoveDtz(child, t, status);
        if (status == PROBE_FAILED) {
            results[0] = ROOT_RESULT_END;
            return ROOT_NO_RESULT;
        }
        results[listed++] = resultWord(r, moves[i], resultClassOf(dtz[i], clock), dtz[i]);
        drawing += dtz[i] == 0;
    }
    results[listed] = ROOT_RESULT_END;

    int chosen = -1;
    // Picks among equal draws by material, so the same position gets the same move: a remainder of
    // 1 out of 3 selects the second drawing move. Testing the count first avoids a division by
    // zero.
    int pick = drawing ? int(materialKey(r, !r.whiteToMove) % uint64_t(drawing)) : -1;
    for (int i = 0; i < n; i++) {
        int d = dtz[i];
        if (d == NO_MOVES_DTZ) continue;
        // A win takes the smallest positive distance and a loss the most negative, so -12 is
        // preferred to -4; ties keep the earlier move. In a draw, pick counts down on drawing
        // moves alone.
        bool better = t > 0   ? d > 0 && (chosen < 0 || d < dtz[chosen])
                      : t < 0 ? d < 0 && (chosen < 0 || d < dtz[chosen])
                              : d == 0 && pick-- == 0;
        if (better) chosen = i;
    }
    // Reached without a choice when there is no legal move or none agrees with the sign of the
    // root's distance; in the second case the list stays filled.
    if (chosen < 0) return ROOT_NO_RESULT;
    // Class and distance come from the root's own probe, not from the chosen move's entry.
    return resultWord(r, moves[chosen], resultClassOf(t, clock), t);
}
