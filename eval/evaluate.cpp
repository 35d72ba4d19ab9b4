// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation entry with its cache, the assembly of the hand-written terms, and the
// term table of the "eval" command.
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "eval/networks/textnet.h"
#include "eval/nnue/nnue.h"
#include "eval/tables.h"
#include "eval/terms.h"
#include "platform/platform.h"

namespace {

// Both tables are indexed by PawnFigures.closedness, which runs from 0 (open) to 8 (closed).
const PackedScore ClosedKnightBonus[9] = {S(-7, 10), S(-7, 29), S(-9, 37),  S(-5, 37), S(-3, 44),
                                          S(-1, 36), S(1, 33),  S(-10, 51), S(-7, 30)};
const PackedScore ClosedRookBonus[9] = {S(42, 43), S(-6, 80), S(3, 59),   S(-5, 47),  S(-7, 41),
                                        S(-3, 23), S(-6, 11), S(-17, 11), S(-34, -12)};

// The low four bits of each byte are files a to d, the high four files e to h.
constexpr Bitboard QUEENSIDE_FILES = 0x0f0f0f0f0f0f0f0fULL;
constexpr Bitboard KINGSIDE_FILES = 0xf0f0f0f0f0f0f0f0ULL;

// A position and the same placement with the other side to move share one entry.
uint64_t evalCacheKey(const Board& board) {
    // Removing the side-to-move key for Black gives both positions the same key. This works
    // because the cache holds White's view without the tempo, which fromSideToMove adds back.
    return board.sideToMove == BLACK ? board.key ^ SideToMoveKey : board.key;
}

// The tempo goes to whoever is to move: a white value of 30 becomes 30 + TEMPO for White and TEMPO
// - 30 for Black.
int fromSideToMove(const Board& board, int whiteValue) {
    return board.sideToMove == WHITE ? whiteValue + TEMPO : TEMPO - whiteValue;
}

// The network evaluates positions whose material is not lopsided, given an entry to update.
bool passesGate(const Board& board, const Accumulator* accumulator) {
    // Judged by the endgame half of the running material and square sum alone, so the test costs
    // next to nothing. Without a loaded network or an accumulator the hand-written terms are used.
    const int eg = egOf(board.psqtSum);
    return networkName && accumulator && eg <= NNUE_GATE && eg >= -NNUE_GATE;
}

// The fields that the terms add into; every other field is set before it is read.
void clearTallies(EvalScratch& s) {
    for (int c = WHITE; c <= BLACK; c++) {
        for (int type = KNIGHT; type <= QUEEN; type++) s.attackMapByType[c][type] = 0;
        s.kingZoneHits[c] = s.kingZoneAttackers[c] = 0;
        s.kingZoneWeight[c] = s.pawnKingScore[c] = s.pawnKingDanger[c] = 0;
    }
    s.passers = 0;
}

void prepareScratch(EvalScratch& s, const Board& board) {
    // Must come before takePawnKingEntry, which fills some of the cleared fields from the cache.
    clearTallies(s);
    const Bitboard occ = occupied(board);
    const Bitboard sliders[2] = {board.typeSets[BISHOP] | board.typeSets[QUEEN],
                                 board.typeSets[ROOK] | board.typeSets[QUEEN]};
    for (int c = WHITE; c <= BLACK; c++) {
        const Bitboard pawns = piecesOf(board, c, PAWN);
        const Bitboard west = pawnCapturesWest(pawns, c);
        const Bitboard east = pawnCapturesEast(pawns, c);
        s.pawnAttackMap[c] = west | east;
        s.pawnDoubleAttackMap[c] = west & east;
        s.kingSquares[c] = kingSquare(board, c);
        s.kingZones[c] = KingZoneMask[c][s.kingSquares[c]];
        s.attackMap[c] = s.attackMapByType[c][KING] = KingStep[s.kingSquares[c]];
        // Own bishops and queens are taken out of the occupancy, so a diagonal lookup with this
        // set passes through them; the next line does the same with rooks and queens.
        s.diagonalSeeThrough[c] = occ ^ (board.colourSets[c] & sliders[0]);
        s.straightSeeThrough[c] = occ ^ (board.colourSets[c] & sliders[1]);
    }
    s.minorCount = countSquares(board.typeSets[KNIGHT] | board.typeSets[BISHOP]);
    s.rookCount = countSquares(board.typeSets[ROOK]);
    s.queenCount = countSquares(board.typeSets[QUEEN]);
    // A pawn is obstructed by a piece of either colour right in front of it: shifting the
    // occupancy back one rank puts a piece on e5 over a white pawn on e4.
    s.obstructedPawns[WHITE] = (occ >> 8) & piecesOf(board, WHITE, PAWN);
    s.obstructedPawns[BLACK] = (occ << 8) & piecesOf(board, BLACK, PAWN);
    // A second loop, because each zone needs the other colour's pawn attacks, which the first loop
    // has set for both sides only once it ends.
    for (int c = WHITE; c <= BLACK; c++)
        s.mobilityZones[c] =
            ~(s.pawnAttackMap[c ^ 1] | s.obstructedPawns[c] | squareBit(s.kingSquares[c]));
}

// Counted on a pawn-king cache miss; a hit takes them from the entry.
PawnFigures pawnFigures(const Board& board) {
    const Bitboard pawns = board.typeSets[PAWN];
    // White pawns with a black pawn directly ahead. Each locked pair is counted once, by the
    // colour of the white pawn's square.
    const Bitboard locked = (piecesOf(board, BLACK, PAWN) >> 8) & piecesOf(board, WHITE, PAWN);
    const int onDark = countSquares(locked & DARK_SQUARES);
    const int onLight = countSquares(locked & LIGHT_SQUARES);
    const int emptyFiles = 8 - countSquares(Bitboard(pawnFileSet(pawns)));
    // Locked pairs and pawns raise the figure and files without pawns lower it; clamped to 0..26
    // and divided by 3 it fits the nine-entry tables. Sixteen pawns, none locked and no empty
    // file, give 16 / 3 = 5; fourteen with three locked pairs and one empty file give (9 + 14 - 4)
    // / 3 = 6.
    const int c = 3 * (onDark + onLight) + countSquares(pawns) - 4 * emptyFiles;
    return {{uint8_t(onDark), uint8_t(onLight)}, uint8_t((c < 0 ? 0 : c > 26 ? 26 : c) / 3)};
}

void takePawnKingEntry(EvalScratch& s, const Board& board, const PawnKingEntry* entry) {
    // Kept as a flag too: when it is null, evaluateHandWritten scores the shelter and the
    // pawn-king network and stores a new entry.
    s.pawnKingHit = entry;
    if (!entry) {
        s.pawnFigures = pawnFigures(board);
        return;
    }
    s.pawnFigures = entry->figures;
    s.passers = entry->passed;
    // The cached value is already White's less Black's and includes the pawn-king network, so it
    // goes to White whole and Black's score stays at the zero set by clearTallies.
    s.pawnKingScore[WHITE] = entry->eval;
    s.pawnKingDanger[WHITE] = entry->safety[WHITE];
    s.pawnKingDanger[BLACK] = entry->safety[BLACK];
}

// Rewards knights and rooks by how closed the pawn structure is.
void scoreClosedness(const EvalScratch& s, const Board& board, PackedScore (&out)[2]) {
    const int i = s.pawnFigures.closedness;
    for (int colour = WHITE; colour <= BLACK; colour++)
        out[colour] = ClosedKnightBonus[i] * countSquares(piecesOf(board, colour, KNIGHT)) +
                      ClosedRookBonus[i] * countSquares(piecesOf(board, colour, ROOK));
}

}  // namespace

// Rook endings: at least one rook of either colour and otherwise just kings and pawns.
bool hasRookNetworkMaterial(const Board& board) {
    const Bitboard* t = board.typeSets;
    return !(t[QUEEN] | t[BISHOP] | t[KNIGHT]) && t[ROOK];
}

// Moves the endgame half towards or away from zero, never past it.
PackedScore complexityAdjustment(const Board& board, int eg) {
    const Bitboard* t = board.typeSets;
    // Pawns on both wings, many pawns and a pure pawn ending raise the figure. Sixteen pawns on
    // both wings with pieces left give 82 + 128 - 157 = 53; four pawns on one wing with pieces
    // left give 32 - 157 = -125.
    int complexity = 82 * ((t[PAWN] & QUEENSIDE_FILES) && (t[PAWN] & KINGSIDE_FILES)) +
                     8 * countSquares(t[PAWN]) +
                     76 * !(t[KNIGHT] | t[BISHOP] | t[ROOK] | t[QUEEN]) - 157;
    int size = eg < 0 ? -eg : eg;
    // A reduction stops at zero: with eg = 40 and complexity -125 the adjustment is -40. With eg =
    // 0 the sign is 0 and nothing changes.
    if (complexity < -size) complexity = -size;
    int sign = (eg > 0) - (eg < 0);
    return S(0, sign * complexity);
}

int gamePhase(const EvalScratch& s) {
    // Phase 0 is the full set of pieces and 256 none: at the start 8 minors, 4 rooks and 2 queens
    // make 8 + 8 + 8 = 24. Adding 12 rounds to the nearest. A third queen makes 28 and the phase
    // -42.
    const int material = s.minorCount + 2 * s.rookCount + 4 * s.queenCount;
    return (256 * (24 - material) + 12) / 24;
}

// Endgame scale in 128ths for the side ahead in the endgame.
int scaleFactor(const Board& board, int strong) {
    const Bitboard* t = board.typeSets;
    const Bitboard* sides = board.colourSets;
    const int weak = strong ^ 1;
    const Bitboard minors = t[KNIGHT] | t[BISHOP];
    const Bitboard officers = minors | t[ROOK];
    auto eachSideOne = [&](Bitboard set) {
        return isSingle(set & sides[WHITE]) && isSingle(set & sides[BLACK]);
    };
    // Two pieces: one is left once the lowest is taken away.
    const bool loneMinor =
        isSingle(sides[strong] & (sides[strong] - 1)) && isSingle(sides[strong] & minors);

    // One bishop each and exactly one of the two on a light square means bishops of opposite
    // colours. Piece mixes not listed here fall through to the general rules.
    if (eachSideOne(t[BISHOP]) && isSingle(t[BISHOP] & LIGHT_SQUARES)) {
        if (!t[QUEEN] && !t[ROOK] && !t[KNIGHT]) return 64;
        if (!t[QUEEN] && !t[ROOK] && eachSideOne(t[KNIGHT])) return 106;
        if (!t[QUEEN] && !t[KNIGHT] && eachSideOne(t[ROOK])) return 96;
    }
    if (t[QUEEN]) {
        // A single queen on the board against two or more officers, none of them on the strong
        // side.
        if (isSingle(t[QUEEN]) && hasSeveral(officers) && !(officers & sides[strong])) return 88;
        return loneMinor ? 0 : 128;
    }
    if (loneMinor) return 0;
    // No queens are left here and neither side has more than one officer. A lead of three pawns or
    // more raises the endgame value by an eighth.
    if (!hasSeveral(officers & sides[WHITE]) && !hasSeveral(officers & sides[BLACK])) {
        int lead = countSquares(t[PAWN] & sides[strong]) - countSquares(t[PAWN] & sides[weak]);
        return lead > 2 ? 144 : 128;
    }
    return 128;
}

namespace {

// The two halves of a sum of terms, each in a full int: with many promoted pieces a
// 16-bit half of a packed sum would wrap.
struct Halves {
    int mg;
    int eg;
};

// The pawn structure, shelter and pawn-king network: the value the pawn-king cache keeps.
PackedScore pawnKingValue(const PackedScore (&terms)[TERM_COUNT][2]) {
    // Unsigned arithmetic, because the packed sum may overflow and must then wrap rather than be
    // undefined. The network's score is kept in White's slot alone.
    return PackedScore(uint32_t(terms[TERM_PAWNS][WHITE]) - uint32_t(terms[TERM_PAWNS][BLACK]) +
                       uint32_t(terms[TERM_PAWN_KING_NETWORK][WHITE]));
}

using TermVector = int32_t __attribute__((vector_size(16)));
using WordVector = uint32_t __attribute__((vector_size(16)));
// The loop in sumTerms copies whole vectors of two terms; with an odd number of terms the last
// copy would run past the array.
static_assert(sizeof(PackedScore[TERM_COUNT][2]) % sizeof(TermVector) == 0);

Halves halvesOf(const PackedScore (&pair)[2]) {
    return {mgOf(pair[WHITE]) - mgOf(pair[BLACK]), egOf(pair[WHITE]) - egOf(pair[BLACK])};
}

// White's halves less Black's over all terms, two terms to a vector (White, Black, White,
// Black). The pawn-king terms enter as their cached value, so that a cache hit gives the same
// sum. A term not yet scored is zero.
Halves sumTerms(const PackedScore (&terms)[TERM_COUNT][2]) {
    TermVector mg{}, eg{};
    for (size_t i = 0; i < sizeof terms; i += sizeof(TermVector)) {
        TermVector v;
        memcpy(&v, reinterpret_cast<const char*>(terms) + i, sizeof v);
        // The same unpacking as mgOf and egOf, on four scores at once. The added 32768 undoes the
        // borrow a negative middlegame half takes from the upper one: S(-7, 10) is 655353, which
        // shifted alone would give 9 instead of 10.
        mg += (v << 16) >> 16;
        eg += TermVector(WordVector(v) + 32768u) >> 16;
    }
    const PackedScore pawn = pawnKingValue(terms);
    const Halves pawns = halvesOf(terms[TERM_PAWNS]);
    const Halves network = halvesOf(terms[TERM_PAWN_KING_NETWORK]);
    // Lanes 0 and 2 are White's, 1 and 3 Black's. The two pawn-king terms were summed unpacked in
    // the loop, so they are taken out again and replaced by the halves of their packed value.
    return {mg[0] - mg[1] + mg[2] - mg[3] + mgOf(pawn) - pawns.mg - network.mg,
            eg[0] - eg[1] + eg[2] - eg[3] + egOf(pawn) - pawns.eg - network.eg};
}

}  // namespace

int evaluateHandWritten(EvalCaches& caches, const Board& board, bool usePawnKingCache,
                        EvalBreakdown* breakdown) {
    EvalScratch s;
    prepareScratch(s, board);
    takePawnKingEntry(s, board,
                      usePawnKingCache ? probePawnKingCache(caches, board.pawnKingKey) : nullptr);
    // Runs on a cache hit as well, unlike the shelter scoring below.
    scorePawns(s, board, WHITE);
    scorePawns(s, board, BLACK);
    if (!s.pawnKingHit) {
        scoreShelter(s, board, WHITE);
        scoreShelter(s, board, BLACK);
    }

    // The zeros matter: sumTerms reads each slot, including terms that are skipped or have no
    // value for Black.
    PackedScore terms[TERM_COUNT][2] = {};
    // Direct calls, which link-time optimisation can inline; each colour's pieces in this order.
    for (int c = WHITE; c <= BLACK; c++) terms[TERM_KNIGHTS][c] = scoreKnights(s, board, c);
    for (int c = WHITE; c <= BLACK; c++) terms[TERM_BISHOPS][c] = scoreBishops(s, board, c);
    for (int c = WHITE; c <= BLACK; c++) terms[TERM_ROOKS][c] = scoreRooks(s, board, c);
    for (int c = WHITE; c <= BLACK; c++) terms[TERM_QUEENS][c] = scoreQueens(s, board, c);
    // The terms share the scratch and add into its tallies, so keep this order: the pieces of both
    // colours come before king danger, passed pawns, threats and space.
    for (int c = WHITE; c <= BLACK; c++) {
        terms[TERM_KING_SAFETY][c] = scoreKingDanger(s, board, c);
        terms[TERM_PASSED][c] = scorePassedPawns(s, board, c);
        terms[TERM_THREATS][c] = scoreThreats(s, board, c);
        terms[TERM_SPACE][c] = scoreSpace(s, board, c);
        terms[TERM_PAWNS][c] = s.pawnKingScore[c];
    }
    terms[TERM_MATERIAL][WHITE] = board.psqtSum;
    // Skipped on a hit, since the cached pawn-king value already contains it and would count it
    // twice.
    if (!s.pawnKingHit) terms[TERM_PAWN_KING_NETWORK][WHITE] = pawnKingNetwork(board);
    if (hasRookNetworkMaterial(board))
        terms[TERM_ROOK_NETWORK][WHITE] = S(0, int(rookNetwork(board)));
    scoreClosedness(s, board, terms[TERM_CLOSEDNESS]);

    Halves total = sumTerms(terms);
    // Depends on the endgame total of the other terms, so it is computed after the sum and then
    // added to it by hand.
    terms[TERM_COMPLEXITY][WHITE] = complexityAdjustment(board, total.eg);
    total.eg += egOf(terms[TERM_COMPLEXITY][WHITE]);

    // 64 bits: with promoted pieces the phase falls below 0 and the products grow.
    const int phase = gamePhase(s);
    const int scale = scaleFactor(board, total.eg >= 0 ? WHITE : BLACK);
    // The scale touches the endgame part alone. With mg 100, eg 60, phase 64 and scale 128 the
    // result is (60 * 64 + 100 * 192) / 256 = 90.
    const int64_t scaled = int64_t(total.eg) * phase * scale / 128;
    const int64_t mixed = (scaled + int64_t(total.mg) * (256 - phase)) / 256;
    const int v = int(std::clamp<int64_t>(mixed, -EVAL_LIMIT, EVAL_LIMIT));

    // Also stored when the caller asked for no cache lookup, as the value was then computed in
    // full.
    if (!s.pawnKingHit) storePawnKingEntry(caches, board.pawnKingKey, s, pawnKingValue(terms));
    if (breakdown) {
        for (int t = 0; t < TERM_COUNT; t++)
            for (int c = WHITE; c <= BLACK; c++) breakdown->terms[t][c] = terms[t][c];
        breakdown->phase = phase;
        breakdown->scale = scale;
    }
    return v;
}

int cacheEvaluation(EvalCaches& caches, const Board& board, int whiteValue) {
    const int v = std::clamp(whiteValue, -EVAL_LIMIT, EVAL_LIMIT);
    const uint64_t key = evalCacheKey(board);
    // One 64-bit word holds the upper 48 bits of the key for verification and the value in the low
    // 16. The clamp above keeps the value within what is stored, and the index mask needs a table
    // size that is a power of two.
    caches.evalCache[key & (EVAL_CACHE_SIZE - 1)] = (key & ~0xffffULL) | uint16_t(v);
    return fromSideToMove(board, v);
}

int evaluateFully(EvalCaches& caches, const Board& board, Accumulator* accumulator) {
    if (passesGate(board, accumulator)) {
        // The network's value includes the tempo; the cache holds White's view without it.
        const int out = nnueEvaluate(board, accumulator);
        // The tempo taken off here is put back by fromSideToMove, so unless the value is clamped
        // the caller gets the network's output unchanged for either side.
        return cacheEvaluation(caches, board,
                               board.sideToMove == WHITE ? out - TEMPO : TEMPO - out);
    }
    return cacheEvaluation(caches, board, evaluateHandWritten(caches, board, true, nullptr));
}

int evaluate(EvalCaches& caches, const Board& board, Accumulator* accumulator) {
    const uint64_t key = evalCacheKey(board);
    const uint64_t entry = caches.evalCache[key & (EVAL_CACHE_SIZE - 1)];
    // A hit needs equal upper 48 bits; the low 16 are the value, sign-extended by the cast. It
    // returns before the accumulator is used.
    if (((entry ^ key) >> 16) == 0) return fromSideToMove(board, int16_t(uint16_t(entry)));
    return evaluateFully(caches, board, accumulator);
}

namespace {

// Indexed by term number in printEvaluation, so the order must follow the TERM_ constants.
const char* const TermNames[TERM_COUNT] = {"Material, squares",
                                           "Pawns, shelter",
                                           "Knights",
                                           "Bishops",
                                           "Rooks",
                                           "Queens",
                                           "King safety",
                                           "Passed pawns",
                                           "Threats",
                                           "Space",
                                           "Pawn-king network",
                                           "Rook network",
                                           "Closedness",
                                           "Complexity"};

// These terms hold one net figure in White's slot. Material does too, but splitMaterial divides it
// before printing.
bool isPerColour(int term) {
    return term != TERM_PAWN_KING_NETWORK && term != TERM_ROOK_NETWORK && term != TERM_COMPLEXITY;
}

// Material and square values of each colour, each from its own side.
void splitMaterial(const Board& board, PackedScore (&out)[2]) {
    // The table holds black's values negated, so subtracting them gives Black's own view. White's
    // sum less Black's still equals the board's running sum, which keeps the printed total right.
    out[WHITE] = out[BLACK] = 0;
    for (Bitboard pieces = occupied(board); pieces;) {
        int s = popLowest(pieces);
        int code = board.squares[s];
        if (colourOf(code) == WHITE)
            out[WHITE] += PieceSquareTable[code][s];
        else
            out[BLACK] -= PieceSquareTable[code][s];
    }
}

// Fifteen characters and a bar, to match the column width of the header and rule lines.
void addPair(TextBlock& text, int mg, int eg) { addText(text, " %6d %6d |", mg, eg); }

// A row with the total only.
void addTotalRow(TextBlock& text, const char* name, int mg, int eg) {
    addText(text, "%-18s|    --     -- |    --     -- |", name);
    addPair(text, mg, eg);
    addText(text, "\n");
}

void addRow(TextBlock& text, const char* name, const PackedScore (&pair)[2], bool perColour) {
    const PackedScore difference = pair[WHITE] - pair[BLACK];
    if (!perColour) return addTotalRow(text, name, mgOf(difference), egOf(difference));
    addText(text, "%-18s|", name);
    for (PackedScore score : {pair[WHITE], pair[BLACK], difference})
        addPair(text, mgOf(score), egOf(score));
    addText(text, "\n");
}

}  // namespace

void printEvaluation(EvalCaches& caches, const Board& board, Accumulator* accumulator) {
    EvalBreakdown b;
    // Without the pawn-king cache, because a hit would give one merged value instead of pawn
    // scores by colour and a separate network score.
    evaluateHandWritten(caches, board, false, &b);
    splitMaterial(board, b.terms[TERM_MATERIAL]);

    // Written in one piece: the command may run while a search prints its lines.
    TextBlock text{};
    const char* rule = "------------------+---------------+---------------+---------------+\n";
    addText(text, "%-18s|     White     |     Black     |     Total     |\n", "Term");
    addText(text, "%-18s|     MG     EG |     MG     EG |     MG     EG |\n", "");
    addText(text, "%s", rule);
    for (int t = 0; t < TERM_COUNT; t++) addRow(text, TermNames[t], b.terms[t], isPerColour(t));
    addText(text, "%s", rule);
    // The complexity term is in the breakdown by now, so this sum includes it; phase and scale are
    // not yet applied.
    const Halves total = sumTerms(b.terms);
    addTotalRow(text, "Total", total.mg, total.eg);
    addText(text, "\nPhase: %d of 256\nScale factor: %d of 128\n", b.phase, b.scale);

    if (passesGate(board, accumulator)) {
        const int out = nnueEvaluate(board, accumulator);
        addText(text, "NNUE evaluation: %d (White's view)\n",
                board.sideToMove == WHITE ? out : -out);
    }
    // May be answered from the evaluation cache. Both this and the network's output are from the
    // side to move, hence the sign change for Black.
    int v = evaluate(caches, board, accumulator);
    addText(text, "Final evaluation: %d (White's view)\n", board.sideToMove == WHITE ? v : -v);
    writeText(text);
}
