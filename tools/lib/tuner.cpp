// SPDX-License-Identifier: GPL-3.0-or-later
// The tuner: position reduction with the engine's own evaluation, the exact and the smooth
// evaluation of the open terms, the sigmoid scale, and Adam over mini-batches.
#include "tools/lib/tuner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include "eval/tables.h"
#include "eval/terms.h"
#include "platform/platform.h"
#include "search/thread.h"

namespace {

// An entry's index stays below 160 (5 piece types times 32 half-board squares), so bit 15 is free
// to carry the colour. Code that indexes with an entry must mask the bit off first, as squarePair
// does.
constexpr uint16_t BLACK_ENTRY = 0x8000;

// The numbers the engine's networks are given rather than trained.
constexpr float FIRST_PAWN_KING_WEIGHTS[2] = {-0.46548759937286377f, -1.2305964231491089f};
// These stay fixed during training: openWeightMask closes them, and the constant hidden neuron set
// up in buildColourTies adds the opposite value, so the network's output can still be colour
// symmetric.
constexpr float PAWN_KING_OUTPUT_BIASES[2] = {-115.28965759277344f, 11.168551445007324f};
constexpr float ROOK_PAWN_OUTPUT_WEIGHTS[ROOK_PAWN_HIDDEN] = {
    -33.28007507324219f, 13.319887161254883f,  25.2657470703125f,   31.78561019897461f,
    25.03396987915039f,  -31.540775299072266f, -15.05001163482666f, -26.06121063232422f};
constexpr float ROOK_PAWN_OUTPUT_BIAS = -58.63698959350586f;

// Open square bonuses: knight ranks 1 to 7, bishop, rook and queen everywhere, king ranks
// 2 to 7 (rank seen from the piece's own side).
bool isOpenSquare(int type, int rank) {
    // The rank counts from 0, so rank < 7 means the knight's ranks 1 to 7, and 1 to 6 below means
    // the king's ranks 2 to 7. baseTotal and reducePosition must both use this test: a bonus
    // removed from the base but not listed as a feature, or the reverse, would be lost or counted
    // twice.
    if (type == KNIGHT) return rank < 7;
    if (type == KING) return rank > 0 && rank < 7;
    return type != PAWN;
}

int halfSquare(int whiteSquare) {
    int file = fileOf(whiteSquare);
    // Mirror files share one slot: b3 (file 1, rank 2) gives 2 * 4 + 1 = 9, and g3 (file 6) gives
    // 2 * 4 + (7 - 6) = 9 too.
    return rankOf(whiteSquare) * 4 + (file < 4 ? file : 7 - file);
}

float& squareWeight(TunedWeights& w, int type, int whiteSquare, int phase) {
    return w.squares[type - KNIGHT][halfSquare(whiteSquare)][phase];
}

int roundedSquare(const TunedWeights& w, int type, int whiteSquare, int phase) {
    return int(std::lround(w.squares[type - KNIGHT][halfSquare(whiteSquare)][phase]));
}

// The middlegame and endgame weights of a square entry of the features.
const float* squarePair(const TunedWeights& w, uint16_t entry) {
    // Each entry covers two consecutive floats, so the index is doubled. A knight on b3 has entry
    // 9 and reads floats 18 (middlegame) and 19 (endgame) of the flat square array.
    return &w.squares[0][0][0] + 2 * (entry & ~BLACK_ENTRY);
}
float* squarePair(TunedWeights& w, uint16_t entry) {
    return &w.squares[0][0][0] + 2 * (entry & ~BLACK_ENTRY);
}

// The engine's bonus for white on the square, with the open values taken from the weights.
PackedScore squareBonus(const TunedWeights& w, int type, int s) {
    if (type != PAWN && isOpenSquare(type, rankOf(s)))
        return S(roundedSquare(w, type, s, 0), roundedSquare(w, type, s, 1));
    // The engine's table holds piece value plus bonus, so the value is taken off. Pawns and the
    // closed squares come from the table in use, not from the weights.
    return PieceSquareTable[pieceCode(type, WHITE)][s] - PieceValue[type];
}

// Runs body(begin, end, slot) over [0, count) in contiguous slices on the threads.
template <typename Body>
void inParallel(size_t count, int threads, Body body) {
    // Small jobs get fewer threads, at most one more than count / 64: 100 items run on at most 2.
    // At least one thread runs even for count 0, with an empty slice. The slot passed to the body
    // is below the requested thread count, so callers can index per-thread storage of that size
    // with it.
    threads = std::max(1, std::min<int>(threads, int(count / 64) + 1));
    std::vector<std::thread> running;
    for (int i = 0; i < threads; i++)
        running.emplace_back(body, count * size_t(i) / size_t(threads),
                             count * size_t(i + 1) / size_t(threads), i);
    for (std::thread& t : running) t.join();
}

double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

struct NetworkPass {
    float pawnKingHidden[PAWN_KING_HIDDEN];
    float pawnKingOut[2];
    float rookHidden[ROOK_PAWN_HIDDEN];
    float rookOut;
};

// Both networks in the engine's order of float operations.
void forwardNetworks(const uint16_t* in, const TunePosition& p, const TunedWeights& w,
                     NetworkPass& pass) {
    // The grouping and order of these float additions matter, because exactEvaluation truncates
    // the outputs to integers and a different rounding could shift a result by one. The first two
    // inputs are the kings, added to the bias in the order appendInputs wrote them; the rest
    // follow one by one.
    const PawnKingNet& pk = w.pawnKing;
    const uint16_t* k = in + p.squareCount;
    float* h = pass.pawnKingHidden;
    for (int j = 0; j < PAWN_KING_HIDDEN; j++)
        h[j] = (pk.hiddenBiases[j] + pk.hiddenWeights[k[0]][j]) + pk.hiddenWeights[k[1]][j];
    for (int i = 2; i < p.pawnKingCount; i++)
        for (int j = 0; j < PAWN_KING_HIDDEN; j++) h[j] += pk.hiddenWeights[k[i]][j];
    // A hidden neuron contributes only when it is not negative. addGradient skips neurons by the
    // same sign test, so the gradient follows the path taken here.
    for (int o = 0; o < 2; o++) {
        pass.pawnKingOut[o] = pk.outputBiases[o];
        for (int j = 0; j < PAWN_KING_HIDDEN; j++)
            if (h[j] >= 0) pass.pawnKingOut[o] += h[j] * pk.outputWeights[o][j];
    }
    // Without rook inputs the output is 0 and rookHidden is left unset, so readers must check
    // rookCount before touching it.
    pass.rookOut = 0;
    if (!p.rookCount) return;
    // This network stores its hidden weights as [neuron][input], the transpose of the pawn-king
    // network's [input][neuron].
    const RookPawnNet& rp = w.rookPawn;
    const uint16_t* r = k + p.pawnKingCount;
    float* g = pass.rookHidden;
    for (int j = 0; j < ROOK_PAWN_HIDDEN; j++)
        g[j] = (rp.hiddenBiases[j] + rp.hiddenWeights[j][r[0]]) + rp.hiddenWeights[j][r[1]];
    for (int i = 2; i < p.rookCount; i++)
        for (int j = 0; j < ROOK_PAWN_HIDDEN; j++) g[j] += rp.hiddenWeights[j][r[i]];
    pass.rookOut = rp.outputBias;
    for (int j = 0; j < ROOK_PAWN_HIDDEN; j++)
        if (g[j] >= 0) pass.rookOut += g[j] * rp.outputWeights[j];
}

int pawnKingInput(int code, int s) {
    // The offsets pack four blocks without gaps: white pawns 0 to 47, white king 48 to 111, black
    // pawns 112 to 159, black king 160 to 223. Pawns stand on squares 8 to 55 only, hence 48
    // inputs each. A white pawn on e2 (square 12) is input 4.
    const int offsets[4] = {-8, 48, 104, 160};  // white pawn, white king, black pawn, black king
    return s + offsets[(typeOf(code) == KING) + 2 * colourOf(code)];
}

int rookPawnInput(int code, int s) {
    const int type = typeOf(code), colour = colourOf(code);
    // Pawns fill 0 to 47 and 48 to 95, the kings 96 to 159 and 160 to 223, and any other piece is
    // taken as a rook, in 224 to 287 and 288 to 351. Note that both pawn blocks come first here,
    // unlike in pawnKingInput.
    if (type == PAWN) return colour == WHITE ? s - 8 : s + 40;
    if (type == KING) return colour == WHITE ? s + 96 : s + 160;
    return colour == WHITE ? s + 224 : s + 288;
}

// Appends the inputs of a network: the kings lower square first, the pawns, then the extra
// pieces, each set lowest square first.
template <typename Input>
int appendInputs(const Board& b, Bitboard extra, Input input, std::vector<uint16_t>& out) {
    const size_t before = out.size();
    int k1 = kingSquare(b, WHITE), k2 = kingSquare(b, BLACK);
    // Ordering the kings by square rather than by colour fixes which weight is added to the bias
    // first in forwardNetworks.
    if (k2 < k1) std::swap(k1, k2);
    out.push_back(uint16_t(input(b.squares[k1], k1)));
    out.push_back(uint16_t(input(b.squares[k2], k2)));
    for (Bitboard set : {b.typeSets[PAWN], extra})
        while (set) {
            int s = popLowest(set);
            out.push_back(uint16_t(input(b.squares[s], s)));
        }
    return int(out.size() - before);
}

// A packed score holds its middlegame and endgame halves in one 32-bit word. Unsigned arithmetic
// wraps in a defined way and keeps the carries between the halves, so sums and differences can be
// unpacked at the end.
uint32_t packedSum(uint32_t a, uint32_t b, bool subtract) { return subtract ? a - b : a + b; }

// The engine's total before the complexity step, without the open terms.
PackedScore baseTotal(const Board& board, const EvalBreakdown& b) {
    uint32_t total = 0;
    for (int t = 0; t < TERM_COMPLEXITY; t++) {
        // The network outputs are left out because they are recomputed from the weights for each
        // evaluation. Terms from TERM_COMPLEXITY on are not summed either; assemble and
        // exactEvaluation apply complexity later.
        if (t == TERM_PAWN_KING_NETWORK || t == TERM_ROOK_NETWORK) continue;
        total = packedSum(packedSum(total, uint32_t(b.terms[t][WHITE]), false),
                          uint32_t(b.terms[t][BLACK]), true);
    }
    for (Bitboard pieces = occupied(board) & ~board.typeSets[PAWN]; pieces;) {
        int s = popLowest(pieces), code = board.squares[s], type = typeOf(code);
        if (!isOpenSquare(type, relativeRank(s, colourOf(code)))) continue;
        uint32_t value = uint32_t(PieceValue[type]);
        // Black's table entries are negated, so the value is subtracted for white and added for
        // black. With value 300 and bonus 10, white gives 310 - 300 = 10 and black gives -310 +
        // 300 = -10. Subtracting this from the total removes the bonus for either side.
        uint32_t bonus =
            packedSum(uint32_t(PieceSquareTable[code][s]), value, colourOf(code) == WHITE);
        total = packedSum(total, bonus, true);
    }
    return PackedScore(total);
}

void reducePosition(Thread& thread, const PositionRecord& r, TuneSet& out) {
    Board board;
    // A record that cannot be turned into a board is dropped, so a set may hold fewer positions
    // than there were records and its indices need not match theirs.
    if (!recordToBoard(r, board)) return;
    EvalBreakdown b;
    // The breakdown is computed with the engine's tables in use, and baseTotal removes the open
    // bonuses of those same tables. The tables must therefore not change while a set is being
    // built.
    evaluateHandWritten(thread.evalCaches, board, false, &b);
    TunePosition p{};
    const PackedScore base = baseTotal(board, b);
    p.baseMg = mgOf(base);
    p.baseEg = egOf(base);
    // The large positive endgame value keeps the adjustment from being limited, so the raw term is
    // stored. Its sign and limit depend on the tuned endgame score and are applied at each
    // evaluation.
    p.complexity = int16_t(egOf(complexityAdjustment(board, 30000)));
    p.phase = int16_t(b.phase);
    p.scale[WHITE] = uint8_t(scaleFactor(board, WHITE));
    p.scale[BLACK] = uint8_t(scaleFactor(board, BLACK));
    p.sideToMove = uint8_t(board.sideToMove);
    // The record counts the result from the side to move. With black to move a win for black (2)
    // becomes 2 - 2 = 0, a loss for white; the score is negated in the same way.
    p.result = uint8_t(board.sideToMove == WHITE ? r.result : 2 - r.result);
    p.score = int16_t(board.sideToMove == WHITE ? r.score : -r.score);
    // The index is relative to this output set. buildTuneSet shifts it when it joins the
    // per-thread parts.
    p.first = uint32_t(out.features.size());
    for (Bitboard pieces = occupied(board) & ~board.typeSets[PAWN]; pieces;) {
        int s = popLowest(pieces), code = board.squares[s], colour = colourOf(code);
        // Flipping the rank with s ^ 56 lets black pieces share white's weights; only the sign
        // differs, which the entry's top bit records.
        int type = typeOf(code), whiteSquare = colour == WHITE ? s : s ^ 56;
        if (!isOpenSquare(type, rankOf(whiteSquare))) continue;
        int entry = (type - KNIGHT) * HALF_SQUARES + halfSquare(whiteSquare);
        out.features.push_back(uint16_t(entry | (colour == BLACK ? BLACK_ENTRY : 0)));
        p.squareCount++;
    }
    p.pawnKingCount = uint8_t(appendInputs(board, 0, pawnKingInput, out.features));
    if (hasRookNetworkMaterial(board))
        p.rookCount =
            uint8_t(appendInputs(board, board.typeSets[ROOK], rookPawnInput, out.features));
    out.positions.push_back(p);
}

// The evaluation after the open terms are added: complexity, scale and phase.
struct Assembly {
    double value;
    double perMg;  // derivatives of the value
    double perEg;
};

Assembly assemble(const TunePosition& p, double mg, double eg) {
    // The complexity term moves the endgame score away from zero when positive and towards zero
    // when negative, but never across it. With eg = -50 and complexity -30 the result is -20; with
    // eg = 20 and complexity -30 it is 0. A score of exactly 0 has sign 0 and stays 0.
    const double size = std::fabs(eg), sign = (eg > 0) - (eg < 0);
    const bool limited = p.complexity < -size;
    const double adjusted = limited ? 0 : eg + sign * p.complexity;
    // The scale belongs to the side that is ahead after the complexity step. It counts in 128ths
    // and the phase in 256ths, with 256 being pure endgame: phase 64 and scale 128 weigh the
    // endgame by 0.25 and the middlegame by 0.75.
    const double scale = p.scale[adjusted >= 0 ? WHITE : BLACK];
    const double egFactor = p.phase * scale / 128 / 256, mgFactor = (256.0 - p.phase) / 256;
    // In the limited case the endgame score is pinned at 0, so small changes to it have no effect
    // and its derivative is 0. Scale and complexity count as constants in both derivatives.
    return {adjusted * egFactor + mg * mgFactor, mgFactor, limited ? 0 : egFactor};
}

double withTempo(const TunePosition& p, double whiteValue) {
    return whiteValue + (p.sideToMove == WHITE ? TEMPO : -TEMPO);
}

double target(const TunePosition& p, double k, double lambda) {
    // Result and score are both from white's view, and the same k maps score and evaluation to a
    // probability. With lambda 0.5, a win (2) and score 0, the target is 0.5 + 0.25 = 0.75.
    return lambda * p.result / 2 + (1 - lambda) * sigmoid(p.score / k);
}

// Squared error and its gradient for one position, added into the gradient record.
double addGradient(const TuneSet& set, size_t index, const TunedWeights& w, double k, double lambda,
                   TunedWeights& g) {
    const TunePosition& p = set.positions[index];
    const uint16_t* in = set.features.data() + p.first;
    // This forward half follows exactEvaluation but keeps fractions: rounding would make the value
    // flat in the weights and leave no gradient to follow.
    double mg = p.baseMg, eg = p.baseEg;
    for (int i = 0; i < p.squareCount; i++) {
        const float* sq = squarePair(w, in[i]);
        const double sign = (in[i] & BLACK_ENTRY) ? -1 : 1;
        mg += sign * sq[0];
        eg += sign * sq[1];
    }
    NetworkPass pass;
    forwardNetworks(in, p, w, pass);
    mg += pass.pawnKingOut[0];
    eg += pass.pawnKingOut[1] + pass.rookOut;
    const Assembly a = assemble(p, mg, eg);
    const double prediction = sigmoid(withTempo(p, a.value) / k);
    const double error = prediction - target(p, k, lambda);
    // Chain rule through the squared error and the sigmoid, whose slope is prediction * (1 -
    // prediction) / k. With prediction 0.5, target 0.75 and k = 200 this is 2 * -0.25 * 0.25 / 200
    // = -0.000625 per centipawn, and descending it raises the evaluation.
    const double perValue = 2 * error * prediction * (1 - prediction) / k;
    const double gMg = perValue * a.perMg, gEg = perValue * a.perEg;

    for (int i = 0; i < p.squareCount; i++) {
        // The gradient record has the same layout as the weights, so the same entry addresses
        // both. Pieces on mirror files add into one shared slot.
        float* sq = squarePair(g, in[i]);
        const double sign = (in[i] & BLACK_ENTRY) ? -1 : 1;
        sq[0] += float(sign * gMg);
        sq[1] += float(sign * gEg);
    }
    const uint16_t* pk = in + p.squareCount;
    for (int j = 0; j < PAWN_KING_HIDDEN; j++) {
        const float h = pass.pawnKingHidden[j];
        if (h < 0) continue;
        g.pawnKing.outputWeights[0][j] += float(gMg * h);
        g.pawnKing.outputWeights[1][j] += float(gEg * h);
        // A hidden neuron feeds both outputs, so its gradient joins the middlegame and endgame
        // paths. Each active input has value 1, so its weight receives the same gradient as the
        // bias.
        const float perHidden =
            float(gMg * w.pawnKing.outputWeights[0][j] + gEg * w.pawnKing.outputWeights[1][j]);
        g.pawnKing.hiddenBiases[j] += perHidden;
        for (int i = 0; i < p.pawnKingCount; i++) g.pawnKing.hiddenWeights[pk[i]][j] += perHidden;
    }
    const uint16_t* rook = pk + p.pawnKingCount;
    for (int j = 0; p.rookCount && j < ROOK_PAWN_HIDDEN; j++) {
        if (pass.rookHidden[j] < 0) continue;
        // The rook network adds to the endgame only, so only that gradient flows back. Its output
        // weights and bias are given numbers and get no gradient here.
        const float perHidden = float(gEg * w.rookPawn.outputWeights[j]);
        g.rookPawn.hiddenBiases[j] += perHidden;
        for (int i = 0; i < p.rookCount; i++) g.rookPawn.hiddenWeights[j][rook[i]] += perHidden;
    }
    return error * error;
}

// Per-weight step size: square bonuses in centipawns, network weights much smaller.
void stepSizes(std::vector<float>& sizes) {
    TunedWeights s;
    // The order of the fills matters: the small size goes everywhere first, then the pawn-king
    // output weights (2 outputs times 32 neurons) and the squares overwrite their own ranges.
    std::fill(weightArray(s), weightArray(s) + WEIGHT_COUNT, 0.01f);
    std::fill(&s.pawnKing.outputWeights[0][0], &s.pawnKing.outputWeights[0][0] + 64, 0.1f);
    std::fill(&s.squares[0][0][0], &s.squares[0][0][0] + TUNED_TYPES * HALF_SQUARES * 2, 1.0f);
    sizes.assign(weightArray(s), weightArray(s) + WEIGHT_COUNT);
}

// Colour symmetry of the networks. Each trained hidden neuron has a partner that sees the
// colour-flipped inputs, scaled so that its output weights act as the negated ones; a pair
// adds opposite values for a position and its twin. One neuron of each network is a
// constant that cancels the given output bias and one is off: the rook network's other
// given output weights pair up by opposite signs, three negative with three positive.
constexpr int PAWN_KING_PAIRS = 15;  // neuron j's partner is j + PAWN_KING_PAIRS
// Neurons 0 to 14 are trained and 15 to 29 are their partners, which leaves these last two of the
// 32.
constexpr int PAWN_KING_OFF = 30;
constexpr int PAWN_KING_CONSTANT = 31;
struct NeuronPair {
    int neuron;
    int partner;
};
// The first neuron of each pair is the trained one and has a negative output weight, its partner a
// positive one. The scale -v[neuron] / v[partner] is then positive, about 1.32 for the pair 0 and
// 2, so scaling never changes whether a neuron is active.
constexpr NeuronPair ROOK_PAIRS[3] = {{0, 2}, {5, 4}, {6, 1}};
constexpr int ROOK_OFF = 7;
constexpr int ROOK_CONSTANT = 3;

// A weight that colour symmetry fixes: factor * weight[source], or factor alone when the
// source is negative.
struct WeightTie {
    int derived;
    int source;
    float factor;
};

// The input of each network input's colour-flipped piece, over the network's first
// `types` kinds of pieces of pawn, king and rook.
template <typename Input>
void mirrorInputs(Input input, int types, int* mirror) {
    // Together these kinds cover the whole input range of each network, so every mirror entry gets
    // set. In the pawn-king network a white pawn on e2 (input 4) maps to a black pawn on e7
    // (square 52, input 156), and back again.
    const int kinds[3] = {PAWN, KING, ROOK};
    for (int k = 0; k < types; k++)
        for (int colour : {WHITE, BLACK})
            for (int s = kinds[k] == PAWN ? 8 : 0; s < (kinds[k] == PAWN ? 56 : 64); s++)
                mirror[input(pieceCode(kinds[k], colour), s)] =
                    input(pieceCode(kinds[k], colour ^ 1), s ^ 56);
}

std::vector<WeightTie> buildColourTies() {
    // Only the addresses inside this object are used, never its values: at() turns a member into
    // its index in the flat weight array.
    static TunedWeights layout;
    auto at = [](const float& x) { return int(&x - weightArray(layout)); };
    std::vector<WeightTie> ties;
    auto tie = [&](const float& derived, const float* source, float factor) {
        ties.push_back({at(derived), source ? at(*source) : -1, factor});
    };
    PawnKingNet& pk = layout.pawnKing;
    int pkMirror[PAWN_KING_INPUTS];
    mirrorInputs(pawnKingInput, 2, pkMirror);
    // The partner sees for a position what neuron j sees for the colour-flipped one, and adds it
    // with the opposite sign. Swapping the colours swaps the two contributions, so their sum
    // changes sign.
    for (int j = 0; j < PAWN_KING_PAIRS; j++) {
        const int partner = j + PAWN_KING_PAIRS;
        for (int i = 0; i < PAWN_KING_INPUTS; i++)
            tie(pk.hiddenWeights[pkMirror[i]][partner], &pk.hiddenWeights[i][j], 1);
        tie(pk.hiddenBiases[partner], &pk.hiddenBiases[j], 1);
        for (int o = 0; o < 2; o++) tie(pk.outputWeights[o][partner], &pk.outputWeights[o][j], -1);
    }
    for (int i = 0; i < PAWN_KING_INPUTS; i++) {
        tie(pk.hiddenWeights[i][PAWN_KING_OFF], nullptr, 0);
        tie(pk.hiddenWeights[i][PAWN_KING_CONSTANT], nullptr, 0);
    }
    // With zero weights the hidden value equals the bias. At -1 the neuron is negative and never
    // passes; at 1 the constant neuron always outputs exactly its output weight, which is set to
    // the negated output bias.
    tie(pk.hiddenBiases[PAWN_KING_OFF], nullptr, -1);
    tie(pk.hiddenBiases[PAWN_KING_CONSTANT], nullptr, 1);
    for (int o = 0; o < 2; o++) {
        tie(pk.outputWeights[o][PAWN_KING_OFF], nullptr, 0);
        tie(pk.outputWeights[o][PAWN_KING_CONSTANT], nullptr, -PAWN_KING_OUTPUT_BIASES[o]);
    }

    RookPawnNet& rp = layout.rookPawn;
    int rpMirror[ROOK_PAWN_INPUTS];
    mirrorInputs(rookPawnInput, 3, rpMirror);
    const float* v = ROOK_PAWN_OUTPUT_WEIGHTS;
    for (NeuronPair p : ROOK_PAIRS) {
        // The output weights are given here, so the negation has to come from the hidden side: the
        // partner's hidden value times v[partner] equals the mirrored value times -v[neuron].
        const float scale = -v[p.neuron] / v[p.partner];
        for (int i = 0; i < ROOK_PAWN_INPUTS; i++)
            tie(rp.hiddenWeights[p.partner][rpMirror[i]], &rp.hiddenWeights[p.neuron][i], scale);
        tie(rp.hiddenBiases[p.partner], &rp.hiddenBiases[p.neuron], scale);
    }
    for (int i = 0; i < ROOK_PAWN_INPUTS; i++) {
        tie(rp.hiddenWeights[ROOK_OFF][i], nullptr, 0);
        tie(rp.hiddenWeights[ROOK_CONSTANT][i], nullptr, 0);
    }
    tie(rp.hiddenBiases[ROOK_OFF], nullptr, -1);
    // Weights of 0 make this bias the neuron's constant value: 58.637 / 31.786 is about 1.845, and
    // multiplied by the output weight it gives back 58.637 against the output bias of -58.637.
    tie(rp.hiddenBiases[ROOK_CONSTANT], nullptr, -ROOK_PAWN_OUTPUT_BIAS / v[ROOK_CONSTANT]);
    return ties;
}

const std::vector<WeightTie>& colourTies() {
    static const std::vector<WeightTie> ties = buildColourTies();
    return ties;
}

// The gradient of each tied weight goes to the weight it follows.
void foldTiedGradients(float* g) {
    // A derived weight moves by factor times its source's change, so its gradient counts towards
    // the source by that factor. No source is itself derived, so the ties can be handled in any
    // order, here and in tieColours.
    for (const WeightTie& t : colourTies()) {
        if (t.source >= 0) g[t.source] += t.factor * g[t.derived];
        g[t.derived] = 0;
    }
}

}  // namespace

void openWeightMask(std::vector<float>& mask) {
    TunedWeights m;
    std::fill(weightArray(m), weightArray(m) + WEIGHT_COUNT, 1.0f);
    m.pawnKing.hiddenWeights[0][0] = m.pawnKing.hiddenWeights[1][0] = 0;
    m.pawnKing.outputBiases[0] = m.pawnKing.outputBiases[1] = 0;
    std::fill(m.rookPawn.outputWeights, m.rookPawn.outputWeights + ROOK_PAWN_HIDDEN, 0.0f);
    m.rookPawn.outputBias = 0;
    for (int type = KNIGHT; type <= KING; type++)
        for (int s = 0; s < 64; s++)
            if (!isOpenSquare(type, rankOf(s)))
                squareWeight(m, type, s, 0) = squareWeight(m, type, s, 1) = 0;
    // A partner of a given weight is as fixed as the weight it follows, so it inherits the 0.
    // Weights tied to a plain constant are closed as well.
    for (const WeightTie& t : colourTies())
        weightArray(m)[t.derived] = t.source >= 0 ? weightArray(m)[t.source] : 0;
    mask.assign(weightArray(m), weightArray(m) + WEIGHT_COUNT);
}

void setGivenWeights(TunedWeights& w) {
    // Partners that follow these weights are not updated here, so tieColours has to run after this
    // function, not before it.
    w.pawnKing.hiddenWeights[0][0] = FIRST_PAWN_KING_WEIGHTS[0];
    w.pawnKing.hiddenWeights[1][0] = FIRST_PAWN_KING_WEIGHTS[1];
    w.pawnKing.outputBiases[0] = PAWN_KING_OUTPUT_BIASES[0];
    w.pawnKing.outputBiases[1] = PAWN_KING_OUTPUT_BIASES[1];
    std::copy(ROOK_PAWN_OUTPUT_WEIGHTS, ROOK_PAWN_OUTPUT_WEIGHTS + ROOK_PAWN_HIDDEN,
              w.rookPawn.outputWeights);
    w.rookPawn.outputBias = ROOK_PAWN_OUTPUT_BIAS;
}

void tieColours(TunedWeights& w) {
    float* a = weightArray(w);
    for (const WeightTie& t : colourTies())
        a[t.derived] = t.source >= 0 ? t.factor * a[t.source] : t.factor;
}

bool coloursTied(const TunedWeights& w) {
    // The copy is rebuilt from its own source weights and compared byte for byte, without a
    // tolerance. The square bonuses are copied unchanged and so never cause a difference.
    TunedWeights tied = w;
    setGivenWeights(tied);
    tieColours(tied);
    return memcmp(&tied, &w, sizeof w) == 0;
}

void currentWeights(TunedWeights& w) {
    w.pawnKing = PawnKingLayers;
    w.rookPawn = RookPawnLayers;
    for (int type = KNIGHT; type <= KING; type++)
        for (int s = 0; s < 64; s++) {
            // Files e to h share the slots of d to a, so the left half is enough to fill every
            // square weight.
            if (fileOf(s) > 3) continue;
            PackedScore bonus = PieceSquareTable[pieceCode(type, WHITE)][s] - PieceValue[type];
            squareWeight(w, type, s, 0) = float(mgOf(bonus));
            squareWeight(w, type, s, 1) = float(egOf(bonus));
        }
}

void installWeights(const TunedWeights& w) {
    for (int type = KNIGHT; type <= KING; type++)
        for (int s = 0; s < 64; s++) {
            // Closed squares read their bonus from the very table entry being written, so they get
            // their old value back. Black's entry is the negated value on the rank-flipped square,
            // the form baseTotal relies on.
            PackedScore value = PieceValue[type] + squareBonus(w, type, s);
            PieceSquareTable[pieceCode(type, WHITE)][s] = value;
            PieceSquareTable[pieceCode(type, BLACK)][s ^ 56] = -value;
        }
    // The networks go in as text, through the engine's own parser. The number format in
    // appendNeuron reads back exactly, so nothing is lost on the way.
    loadTextNetworks(pawnKingText(w.pawnKing).c_str(), rookPawnText(w.rookPawn).c_str());
}

namespace {

// One neuron string: the input count, the weights (input i at weights[i * stride]), the bias.
void appendNeuron(std::string& text, int inputs, const float* weights, int stride, float bias) {
    // The shortest decimal that reads back as the same double, so as the same float.
    char number[40];
    text += std::to_string(inputs);
    for (int i = 0; i <= inputs; i++) {
        // The loop runs one step past the inputs, and that last step writes the bias. Widening a
        // float to double is exact.
        double value = i < inputs ? weights[i * stride] : bias;
        if (value == 0) value = 0;  // no "-0"
        // to_chars writes no terminator, so the zero is placed at the end pointer it returns. The
        // shortest form of a double needs at most 24 characters, which fits the buffer with the
        // leading space.
        number[0] = ' ';
        *std::to_chars(number + 1, number + sizeof number, value).ptr = '\0';
        text += number;
    }
    text += '\n';
}

const char* const TYPE_NAMES[6] = {"pawn", "knight", "bishop", "rook", "queen", "king"};

}  // namespace

std::string pawnKingText(const PawnKingNet& net) {
    std::string text;
    // Pawn-king weights are stored by input, so one neuron's weights form a column: start at row
    // 0, column j, and step a whole row each time. The rook network is stored by neuron and uses
    // stride 1.
    for (int j = 0; j < PAWN_KING_HIDDEN; j++)
        appendNeuron(text, PAWN_KING_INPUTS, &net.hiddenWeights[0][j], PAWN_KING_HIDDEN,
                     net.hiddenBiases[j]);
    for (int k = 0; k < 2; k++)
        appendNeuron(text, PAWN_KING_HIDDEN, net.outputWeights[k], 1, net.outputBiases[k]);
    return text;
}

std::string rookPawnText(const RookPawnNet& net) {
    std::string text;
    for (int k = 0; k < ROOK_PAWN_HIDDEN; k++)
        appendNeuron(text, ROOK_PAWN_INPUTS, net.hiddenWeights[k], 1, net.hiddenBiases[k]);
    appendNeuron(text, ROOK_PAWN_HIDDEN, net.outputWeights, 1, net.outputBias);
    return text;
}

std::string squareBonusSource(const TunedWeights& w) {
    std::string text = "const PackedScore SquareBonus[6][64] = {\n";
    char entry[32];
    for (int type = PAWN; type <= KING; type++) {
        text += std::string("    {\n        // ") + TYPE_NAMES[type] + "\n";
        for (int rank = 0; rank < 8; rank++) {
            text += "        ";
            for (int file = 0; file < 8; file++) {
                // Going through squareBonus prints the rounded values that installWeights would
                // put in, and the engine's current ones for pawns and closed squares.
                PackedScore b = squareBonus(w, type, makeSquare(file, rank));
                snprintf(entry, sizeof entry, "S(%d, %d),%s", mgOf(b), egOf(b),
                         file < 7 ? " " : "\n");
                text += entry;
            }
        }
        text += "    },\n";
    }
    return text + "};\n";
}

void buildTuneSet(const std::vector<PositionRecord>& records, int threads, TuneSet& set) {
    threads = std::max(1, threads);
    // Each slot fills its own part, so the workers share no output and need no lock. Slices are
    // contiguous and the parts are joined in slot order, so the positions keep the order of the
    // records whatever the thread count.
    std::vector<TuneSet> parts(static_cast<size_t>(threads));
    inParallel(records.size(), threads, [&](size_t begin, size_t end, int slot) {
        // Evaluation goes through the caches of a Thread, so each worker creates one of its own
        // and frees it when its slice is done.
        Thread* thread = createThreads(1);
        TuneSet& part = parts[size_t(slot)];
        for (size_t i = begin; i < end; i++) reducePosition(*thread, records[i], part);
        freeThreads(thread);
    });
    set = TuneSet{};
    for (TuneSet& part : parts) {
        // Feature indices were counted from the start of each part. Adding the number of features
        // already merged makes them valid in the joined array, so the offset must be read before
        // this part's features are appended.
        const uint32_t offset = uint32_t(set.features.size());
        for (TunePosition p : part.positions) {
            p.first += offset;
            set.positions.push_back(p);
        }
        set.features.insert(set.features.end(), part.features.begin(), part.features.end());
    }
}

int exactEvaluation(const TuneSet& set, size_t index, const TunedWeights& w) {
    const TunePosition& p = set.positions[index];
    const uint16_t* in = set.features.data() + p.first;
    int mg = p.baseMg, eg = p.baseEg;
    for (int i = 0; i < p.squareCount; i++) {
        const float* sq = squarePair(w, in[i]);
        const int sign = (in[i] & BLACK_ENTRY) ? -1 : 1;
        // Each bonus is rounded before it is summed, as in the installed table. Summing first and
        // rounding once could give a different integer.
        mg += sign * int(std::lround(sq[0]));
        eg += sign * int(std::lround(sq[1]));
    }
    NetworkPass pass;
    forwardNetworks(in, p, w, pass);
    // The conversion to int drops the fraction towards zero, for each network output separately:
    // 3.7 and 0.6 add 3 + 0, not 4.
    mg += int(pass.pawnKingOut[0]);
    eg += int(pass.pawnKingOut[1]) + int(pass.rookOut);
    const int size = eg < 0 ? -eg : eg, sign = (eg > 0) - (eg < 0);
    eg += sign * std::max<int>(p.complexity, -size);
    // Multiplications come before each division, and both divisions truncate. With eg 100, mg 40,
    // phase 64 and scale 64: 100 * 64 * 64 / 128 = 3200, plus 40 * 192 = 7680, gives 10880 / 256 =
    // 42.
    const int scaled = eg * p.phase * p.scale[eg >= 0 ? WHITE : BLACK] / 128;
    return (scaled + mg * (256 - p.phase)) / 256;
}

namespace {

// The exact evaluations with tempo, from white's view.
std::vector<double> exactValues(const TuneSet& set, const TunedWeights& w, int threads) {
    std::vector<double> values(set.positions.size());
    inParallel(values.size(), threads, [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; i++)
            values[i] = withTempo(set.positions[i], exactEvaluation(set, i, w));
    });
    return values;
}

double resultError(const TuneSet& set, const std::vector<double>& values, double k) {
    double sum = 0;
    for (size_t i = 0; i < values.size(); i++) {
        double e = sigmoid(values[i] / k) - set.positions[i].result / 2.0;
        sum += e * e;
    }
    return sum / double(std::max<size_t>(1, values.size()));
}

}  // namespace

double fitScale(const TuneSet& set, const TunedWeights& w, int threads) {
    // The evaluations do not depend on k, so they are computed once and only the sigmoid is redone
    // for each candidate.
    const std::vector<double> values = exactValues(set, w, threads);
    // Golden-section search, which assumes a single minimum between 20 and 2000. Each round keeps
    // about 0.618 of the interval, so 60 rounds shrink it far below any meaningful difference. A
    // minimum outside the range yields a value near its edge.
    double low = 20, high = 2000;
    for (int i = 0; i < 60; i++) {
        double a = low + (high - low) * 0.382, b = low + (high - low) * 0.618;
        if (resultError(set, values, a) < resultError(set, values, b))
            high = b;
        else
            low = a;
    }
    return (low + high) / 2;
}

double exactLoss(const TuneSet& set, const TunedWeights& w, double k, double lambda, int threads) {
    const std::vector<double> values = exactValues(set, w, threads);
    double sum = 0;
    for (size_t i = 0; i < values.size(); i++) {
        // Unlike resultError, this measures against the blend of result and score, so k affects
        // both the prediction and the target. Losses are comparable only for equal k and lambda.
        double e = sigmoid(values[i] / k) - target(set.positions[i], k, lambda);
        sum += e * e;
    }
    return sum / double(std::max<size_t>(1, values.size()));
}

void train(const TuneSet& set, const TuneSet& holdout, TunedWeights& w, double k,
           const TrainConfig& c) {
    std::vector<float> mask, sizes;
    openWeightMask(mask);
    // openWeightMask leaves 1 on partners of open weights, but here they must not take Adam steps
    // of their own: their gradient is folded into the source and tieColours sets them after each
    // step.
    for (const WeightTie& t : colourTies()) mask[size_t(t.derived)] = 0;  // set by the tie
    tieColours(w);
    stepSizes(sizes);
    // The networks come before the squares in TunedWeights, so this offset splits the flat array
    // into network weights and square bonuses. The rate and the decay below rely on that order.
    const int networkFloats = int(offsetof(TunedWeights, squares) / sizeof(float));
    for (int i = 0; i < networkFloats; i++) sizes[size_t(i)] *= float(c.networkRate);
    std::vector<double> m(WEIGHT_COUNT, 0), v(WEIGHT_COUNT, 0);
    std::vector<size_t> order(set.positions.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // An xorshift state of 0 would stay 0 forever; the + 1 gives seed 0 a usable start.
    uint64_t rng = c.seed * 0x9e3779b97f4a7c15ULL + 1;
    const int threads = std::max(1, c.threads);
    std::vector<TunedWeights> grads(static_cast<size_t>(threads));
    std::vector<double> losses(static_cast<size_t>(threads));
    const double beta1 = 0.9, beta2 = 0.999;
    long step = 0;
    // The starting weights compete too, already tied, so training returns them if no epoch does
    // better on the held-out set.
    TunedWeights best = w;
    double bestLoss = exactLoss(holdout, w, k, c.lambda, threads);
    const double start = nowMs();
    for (int epoch = 0; epoch < c.epochs; epoch++) {
        // A Fisher-Yates shuffle that continues from the previous epoch's order, so each epoch
        // draws different batches while the seed still determines all of them.
        for (size_t i = order.size(); i > 1; i--) {
            rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
            std::swap(order[i - 1], order[rng % i]);
        }
        // The rate falls linearly from the full value to a tenth of it: over 10 epochs it is 1.0
        // times the base in the first, 0.6 in the fifth and 0.1 in the last. The max avoids
        // dividing by zero for a single epoch.
        const double rate = c.learningRate * (1 - 0.9 * epoch / std::max(1, c.epochs - 1));
        double trainLoss = 0;
        // This start is the batch's first index and hides the clock value of the same name, which
        // is used again after the loop.
        for (size_t start = 0; start < order.size(); start += size_t(c.batchSize)) {
            const size_t count = std::min(order.size() - start, size_t(c.batchSize));
            inParallel(count, threads, [&](size_t begin, size_t end, int slot) {
                TunedWeights& g = grads[size_t(slot)];
                memset(static_cast<void*>(&g), 0, sizeof g);
                double loss = 0;
                for (size_t i = begin; i < end; i++)
                    loss += addGradient(set, order[start + i], w, k, c.lambda, g);
                losses[size_t(slot)] = loss;
            });
            float* wa = weightArray(w);
            step++;
            // Both averages begin at 0 and would be too small at first. In step 1 the first one is
            // 0.1 * g, and dividing by 1 - 0.9 = 0.1 restores g.
            const double correction1 = 1 - std::pow(beta1, double(step));
            const double correction2 = 1 - std::pow(beta2, double(step));
            TunedWeights& total = grads[0];
            for (int t = 1; t < threads; t++)
                for (int i = 0; i < WEIGHT_COUNT; i++)
                    weightArray(total)[i] += weightArray(grads[size_t(t)])[i];
            for (int t = 0; t < threads; t++) trainLoss += losses[size_t(t)];
            // Folding has to come after the threads' gradients are summed and before the update
            // reads them, or the sources would miss their partners' share.
            foldTiedGradients(weightArray(total));
            const float* ga = weightArray(total);
            for (int i = 0; i < WEIGHT_COUNT; i++) {
                if (mask[size_t(i)] == 0) continue;
                // Dividing by the batch's own count keeps a shorter last batch on the same
                // footing. Decay pulls only on the network weights; square bonuses are left free.
                const double g = ga[i] / double(count) + (i < networkFloats ? c.decay * wa[i] : 0);
                m[size_t(i)] = beta1 * m[size_t(i)] + (1 - beta1) * g;
                v[size_t(i)] = beta2 * v[size_t(i)] + (1 - beta2) * g * g;
                const double mh = m[size_t(i)] / correction1, vh = v[size_t(i)] / correction2;
                // The ratio is close to 1 or -1 while gradients agree, so a weight moves by about
                // rate * size per batch: roughly one centipawn for a square bonus at rate 1. The
                // small constant prevents a division by zero for a weight whose gradient has been
                // 0 so far.
                wa[i] -= float(rate * sizes[size_t(i)] * mh / (std::sqrt(vh) + 1e-8));
            }
            // The next batch reads the partners through forwardNetworks, so they must follow their
            // sources after every step.
            tieColours(w);
        }
        // The held-out loss uses the rounded, truncated evaluation the engine would give, so an
        // epoch is judged by what can be installed and not by the smooth value being trained.
        const double heldLoss = exactLoss(holdout, w, k, c.lambda, threads);
        const double seconds = (nowMs() - start) / 1000;
        fprintf(stderr,
                "epoch %d/%d  train loss %.6f  held-out loss %.6f (%zu positions)  %.0f "
                "positions/s  time left %.0f s\n",
                epoch + 1, c.epochs, trainLoss / double(std::max<size_t>(1, order.size())),
                heldLoss, holdout.positions.size(),
                double(order.size()) * (epoch + 1) / std::max(seconds, 1e-3),
                seconds / (epoch + 1) * (c.epochs - epoch - 1));
        // A tie keeps the earlier weights. An empty held-out set gives a loss of 0 every time, so
        // the starting weights would be returned.
        if (heldLoss < bestLoss) {
            bestLoss = heldLoss;
            best = w;
        }
    }
    w = best;
}

void randomNetworkWeights(TunedWeights& w, uint64_t seed, float scale) {
    uint64_t state = seed * 0x2545f4914f6cdd1dULL + 7;
    auto uniform = [&](float range) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // The top 24 bits fit a float exactly. Scaled to 0 up to 1 and then stretched, they give
        // values from -range up to but not including range.
        return range * (float(state >> 40) / float(1 << 24) * 2 - 1);
    };
    for (auto& row : w.pawnKing.hiddenWeights)
        for (float& x : row) x = uniform(0.5f * scale);
    // The shift makes the biases run from 0 up to scale, so more neurons start out active; an
    // inactive neuron gets no gradient.
    for (float& x : w.pawnKing.hiddenBiases) x = uniform(0.5f * scale) + 0.5f * scale;
    for (auto& row : w.pawnKing.outputWeights)
        for (float& x : row) x = uniform(10 * scale);
    for (auto& row : w.rookPawn.hiddenWeights)
        for (float& x : row) x = uniform(0.5f * scale);
    for (float& x : w.rookPawn.hiddenBiases) x = uniform(0.5f * scale) + 0.5f * scale;
    // The loops above also overwrote the two given pawn-king weights, so those are restored first.
    // The ties come last because partners copy from the final values.
    setGivenWeights(w);
    tieColours(w);
}
