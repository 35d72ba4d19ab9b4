// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer's hot loops, loaded by featurelayer.py with ctypes: records decoded into the
// feature indices of both perspectives, the feature layer's forward pass (sums of factored
// rows, clipped), its backward pass into the rows a batch uses, the small layers' forward and
// backward passes, and Adam over chosen rows.
//
// Feature rows: row f is weight[f] + factor[f % KING_STRIDE]; index 0 is no feature and ends
// a position's list (every position has SLOTS slots, its features first).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int FEATURES = 41024;
constexpr int KING_STRIDE = 641;
constexpr int HIDDEN = 256;
constexpr int SLOTS = 32;
constexpr int KING = 5;
constexpr float GRID = 127.0f;
constexpr int INPUTS = 2 * HIDDEN;  // the small layers' input: both perspectives' outputs
constexpr int LAYER = 32;
// Positions (or the feature layer's output rows) are cut into this many chunks whatever the
// thread count, each summing its own gradients, so that the sums do not depend on the threads.
constexpr int CHUNKS = 64;
// The feature layer's backward pass hands each thread the rows of one of this many ranges
// at a time.
constexpr int BUCKETS = 64;

// Record layout (32 bytes, little-endian): occupied squares, one nibble per occupied square
// (pieceType * 2 + colour), score int16 at 24, result at 26, flags at 27 (bit 0 side to move).
struct Record {
    uint64_t occupied;
    uint8_t pieces[16];
    int16_t score;
    uint8_t result;
    uint8_t flags;
    uint8_t rest[4];
};
static_assert(sizeof(Record) == 32);

// The feature indices of one record for the side to move's and the other perspective.
void decodeRecord(const Record& record, int32_t* own, int32_t* other) {
    int squares[32], values[32], count = 0;
    int kings[2] = {0, 0};
    for (uint64_t bits = record.occupied; bits && count < 32; bits &= bits - 1, ++count) {
        squares[count] = __builtin_ctzll(bits);
        values[count] = (record.pieces[count / 2] >> (4 * (count % 2))) & 15;
        if (values[count] >> 1 == KING) kings[values[count] & 1] = squares[count];
    }
    int stm = record.flags & 1;
    int32_t* out[2] = {stm ? other : own, stm ? own : other};  // by perspective colour
    for (int perspective = 0; perspective < 2; ++perspective) {
        int orient = perspective ? 63 : 0, written = 0;
        int base = (kings[perspective] ^ orient) * KING_STRIDE + 1;
        for (int k = 0; k < count; ++k) {
            int type = values[k] >> 1, colour = values[k] & 1;
            if (type == KING) continue;
            out[perspective][written++] =
                base + (squares[k] ^ orient) + 128 * type + 64 * (colour != perspective);
        }
        std::memset(out[perspective] + written, 0, sizeof(int32_t) * (SLOTS - written));
    }
}

inline float onGrid(float x) { return std::nearbyint(x * GRID) / GRID; }

inline float onGrid(float x, float scale) { return std::nearbyint(x * scale) / scale; }

// The small layers' weights as a pass uses them (on the export's grid when quantised), the
// first two also transposed: w1t[i * LAYER + j] = w1[j * INPUTS + i].
struct SmallWeights {
    float w1[LAYER * INPUTS], w1t[INPUTS * LAYER], b1[LAYER];
    float w2[LAYER * LAYER], w2t[LAYER * LAYER], b2[LAYER];
    float w3[LAYER], b3;
    bool quantised;
};

// Grid steps of the weights: hidden weights 1 / hiddenOne, output weights 1 / outputOne, the
// biases those times 1 / GRID.
struct SmallParams {
    const float *w1, *b1, *w2, *b2, *w3, *b3;
    float hiddenOne, outputOne;
};

void fillWeights(const float* from, float* to, float* transposed, int rows, int columns,
                 float scale, bool quantised) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            float w = quantised ? onGrid(from[r * columns + c], scale) : from[r * columns + c];
            to[r * columns + c] = w;
            if (transposed) transposed[c * rows + r] = w;
        }
}

void prepareWeights(const SmallParams& in, bool quantised, SmallWeights& out) {
    out.quantised = quantised;
    fillWeights(in.w1, out.w1, out.w1t, LAYER, INPUTS, in.hiddenOne, quantised);
    fillWeights(in.b1, out.b1, nullptr, 1, LAYER, in.hiddenOne * GRID, quantised);
    fillWeights(in.w2, out.w2, out.w2t, LAYER, LAYER, in.hiddenOne, quantised);
    fillWeights(in.b2, out.b2, nullptr, 1, LAYER, in.hiddenOne * GRID, quantised);
    fillWeights(in.w3, out.w3, nullptr, 1, LAYER, in.outputOne, quantised);
    fillWeights(in.b3, &out.b3, nullptr, 1, 1, in.outputOne * GRID, quantised);
}

// A hidden activation: the pre-activation clipped to [0, 1], rounded half up to the grid when
// quantised; the gradient passes where the pre-activation lies within the clip.
inline float activate(float x, bool quantised) {
    float clipped = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    return quantised ? std::floor(clipped * GRID + 0.5f) / GRID : clipped;
}

inline bool passes(float x) { return x >= 0.0f && x <= 1.0f; }

// Eight floats in a vector register (the compiler vectorises the small layers' loops across
// rows otherwise, with gathers).
using Lanes = float __attribute__((vector_size(32)));
constexpr int LANES = 8;
constexpr int WIDE = LAYER / LANES;
// Positions that pass through the first layer together, sharing each weight row's loads.
constexpr int GROUP = 4;

inline Lanes load(const float* from) {
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store(float* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

// out[p][k] = start[k] (0 without start) + the sum over r < count of in[p][r] * rows[r * stride
// + k], for the GROUP positions p and k < LAYER.
void groupProduct(const float* const in[GROUP], int count, const float* rows, int stride,
                  const float* start, float* const out[GROUP]) {
    Lanes sum[GROUP][WIDE];
    for (int p = 0; p < GROUP; ++p)
        for (int q = 0; q < WIDE; ++q) sum[p][q] = start ? load(start + q * LANES) : Lanes{};
    for (int r = 0; r < count; ++r) {
        Lanes row[WIDE];
        for (int q = 0; q < WIDE; ++q) row[q] = load(rows + r * stride + q * LANES);
        for (int p = 0; p < GROUP; ++p) {
            float v = in[p][r];
            for (int q = 0; q < WIDE; ++q) sum[p][q] += v * row[q];
        }
    }
    for (int p = 0; p < GROUP; ++p)
        for (int q = 0; q < WIDE; ++q) store(out[p] + q * LANES, sum[p][q]);
}

// sums[r * LAYER + k] += the sum over the GROUP positions p of in[p][r] * grad[p][k], for r <
// count and k < LAYER.
void groupOuter(const float* const in[GROUP], int count, const float grad[GROUP][LAYER],
                float* sums) {
    Lanes g[GROUP][WIDE];
    for (int p = 0; p < GROUP; ++p)
        for (int q = 0; q < WIDE; ++q) g[p][q] = load(grad[p] + q * LANES);
    for (int r = 0; r < count; ++r) {
        Lanes sum[WIDE];
        for (int q = 0; q < WIDE; ++q) sum[q] = load(sums + r * LAYER + q * LANES);
        for (int p = 0; p < GROUP; ++p) {
            float v = in[p][r];
            for (int q = 0; q < WIDE; ++q) sum[q] += v * g[p][q];
        }
        for (int q = 0; q < WIDE; ++q) store(sums + r * LAYER + q * LANES, sum[q]);
    }
}

// into[k] += scale * from[k] for k < LAYER.
inline void addScaled(float* into, const float* from, float scale) {
    for (int q = 0; q < WIDE; ++q)
        store(into + q * LANES, load(into + q * LANES) + scale * load(from + q * LANES));
}

// A position's pass above the first layer from its pre-activations pre1: the second's (pre2)
// and the output.
float upperForward(const SmallWeights& w, const float* pre1, float* pre2) {
    float first[LAYER];
    for (int j = 0; j < LAYER; ++j) first[j] = activate(pre1[j], w.quantised);
    std::memcpy(pre2, w.b2, sizeof w.b2);
    for (int j = 0; j < LAYER; ++j) addScaled(pre2, w.w2t + j * LAYER, first[j]);
    float out = w.b3;
    for (int k = 0; k < LAYER; ++k) out += activate(pre2[k], w.quantised) * w.w3[k];
    return out;
}

// A chunk's sums of the small layers' gradients (the first layer's transposed).
struct SmallGradients {
    float w1t[INPUTS * LAYER], b1[LAYER], w2[LAYER * LAYER], b2[LAYER], w3[LAYER], b3;
};
static_assert(sizeof(SmallGradients) % sizeof(float) == 0);

// A position's backward pass above the first layer from the output's gradient g: the upper
// weights' and the first layer's bias's gradients added to sums, the first layer's
// pre-activations' gradient in grad1.
void upperBackward(const SmallWeights& w, const float* pre1, const float* pre2, float g,
                   SmallGradients& sums, float* grad1) {
    float first[LAYER];
    for (int j = 0; j < LAYER; ++j) first[j] = activate(pre1[j], w.quantised);
    std::memset(grad1, 0, sizeof(float) * LAYER);
    sums.b3 += g;
    for (int k = 0; k < LAYER; ++k) {
        sums.w3[k] += g * activate(pre2[k], w.quantised);
        float grad2 = passes(pre2[k]) ? g * w.w3[k] : 0.0f;
        sums.b2[k] += grad2;
        addScaled(sums.w2 + k * LAYER, first, grad2);
        addScaled(grad1, w.w2 + k * LAYER, grad2);
    }
    for (int j = 0; j < LAYER; ++j) {
        grad1[j] = passes(pre1[j]) ? grad1[j] : 0.0f;
        sums.b1[j] += grad1[j];
    }
}

// The GROUP positions from position first on, of which count exist (the others read zeros and
// write to scratch rows): where each one's input (width values) is read or written.
struct Group {
    float scratch[GROUP][INPUTS];
    const float* in[GROUP];
    float* out[GROUP];

    Group(const float* from, float* to, int64_t first, int count, int width) {
        static const float zeros[INPUTS] = {};
        for (int p = 0; p < GROUP; ++p) {
            in[p] = p < count && from ? from + (first + p) * width : zeros;
            out[p] = p < count && to ? to + (first + p) * width : scratch[p];
        }
    }
};

void forwardGroup(const SmallWeights& w, const float* in, int64_t first, int count, float* out,
                  float* pre1, float* pre2) {
    Group group(in, nullptr, first, count, INPUTS), layer(nullptr, pre1, first, count, LAYER);
    groupProduct(group.in, INPUTS, w.w1t, LAYER, w.b1, layer.out);
    for (int p = 0; p < count; ++p)
        out[first + p] = upperForward(w, pre1 + (first + p) * LAYER, pre2 + (first + p) * LAYER);
}

void backwardGroup(const SmallWeights& w, const float* in, int64_t first, int count,
                   const float* pre1, const float* pre2, const float* gradOut, SmallGradients& sums,
                   float* gradIn) {
    float grad1[GROUP][LAYER] = {};
    for (int p = 0; p < count; ++p)
        upperBackward(w, pre1 + (first + p) * LAYER, pre2 + (first + p) * LAYER, gradOut[first + p],
                      sums, grad1[p]);
    Group group(in, gradIn, first, count, INPUTS);
    groupOuter(group.in, INPUTS, grad1, sums.w1t);
    // The input's gradient LAYER values at a time: gradIn[p][i + k] = the sum over j of
    // grad1[p][j] * w1[j][i + k].
    const float* grads[GROUP];
    for (int p = 0; p < GROUP; ++p) grads[p] = grad1[p];
    for (int i = 0; i < INPUTS; i += LAYER) {
        float* to[GROUP];
        for (int p = 0; p < GROUP; ++p) to[p] = group.out[p] + i;
        groupProduct(grads, LAYER, w.w1 + i, INPUTS, nullptr, to);
    }
}

// The first of chunk c's rows among n.
inline int64_t chunkStart(int64_t n, int c) { return n * c / CHUNKS; }

}  // namespace

extern "C" {

// own, other: n * SLOTS feature indices; score, result (0, 0.5, 1): side to move's view.
void decodeRecords(const Record* records, int64_t n, int32_t* own, int32_t* other, float* score,
                   float* result) {
    for (int64_t i = 0; i < n; ++i) {
        decodeRecord(records[i], own + i * SLOTS, other + i * SLOTS);
        score[i] = records[i].score;
        result[i] = records[i].result / 2.0f;
    }
}

// The feature layer's output of both perspectives side by side (out: n * 2 * HIDDEN, the
// side to move's first): each the sum of its features' rows (on the grid of 1/127 when
// quantised) plus bias, clipped to [0, 1] (and then rounded half up to the grid when
// quantised). pass (like out) is 1 where the sum lies within the clip, where the gradient
// passes.
void featureForward(const float* weight, const float* factor, const float* bias, const int32_t* own,
                    const int32_t* other, int64_t n, int quantised, float* out, uint8_t* pass,
                    int threads) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64)
    for (int64_t i = 0; i < 2 * n; ++i) {
        const int32_t* index = (i % 2 ? other : own) + i / 2 * SLOTS;
        float sum[HIDDEN] = {};
        for (int s = 0; s < SLOTS && index[s]; ++s) {
            const float* w = weight + (int64_t)index[s] * HIDDEN;
            const float* c = factor + (int64_t)(index[s] % KING_STRIDE) * HIDDEN;
            if (quantised) {
                for (int h = 0; h < HIDDEN; ++h) sum[h] += onGrid(w[h] + c[h]);
            } else {
                for (int h = 0; h < HIDDEN; ++h) sum[h] += w[h] + c[h];
            }
        }
        float* __restrict o = out + i * HIDDEN;
        uint8_t* __restrict p = pass + i * HIDDEN;
        for (int h = 0; h < HIDDEN; ++h) {
            float x = sum[h] + bias[h];
            p[h] = (x >= 0.0f) & (x <= 1.0f);
            o[h] = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
        }
        if (quantised)
            for (int h = 0; h < HIDDEN; ++h)
                o[h] = float(int(o[h] * GRID + 0.5f)) / GRID;  // o >= 0: floor
    }
}

// The gradients of the feature rows and of the bias from the gradient of featureForward's
// output (gradOut, which is cleared where the clip stops it): the rows used (ascending) go to
// rows, their gradients to grad (count * HIDDEN), the bias's to biasGrad; returns count.
int64_t featureBackward(const int32_t* own, const int32_t* other, int64_t n, float* gradOut,
                        const uint8_t* pass, int32_t* rows, float* grad, float* biasGrad,
                        int threads) {
    // Output row r is position r / 2's perspective r % 2; its features are index(r).
    auto index = [&](int64_t r) { return (r % 2 ? other : own) + r / 2 * SLOTS; };
    std::vector<int32_t> slot(FEATURES, -1);
    for (int64_t r = 0; r < 2 * n; ++r)
        for (const int32_t* f = index(r); f < index(r) + SLOTS && *f; ++f) slot[*f] = 0;
    int64_t used = 0;
    for (int f = 1; f < FEATURES; ++f)
        if (slot[f] == 0) rows[used] = f, slot[f] = (int32_t)used++;
    // The uses of the rows (output row, slot) sorted by bucket, a range of slots, and within it
    // by output row; offsets[c * BUCKETS + b] counts chunk c's uses in bucket b, then says
    // where they go.
    auto bucket = [&](int32_t s) { return (int)((int64_t)s * BUCKETS / used); };
    std::vector<int64_t> offsets((int64_t)CHUNKS * BUCKETS, 0), begin(BUCKETS + 1);
    // The bias's gradient summed over the chunks of the output rows, then in their order.
    std::vector<float> biasSums((int64_t)CHUNKS * HIDDEN, 0.0f);
#pragma omp parallel for num_threads(threads) schedule(dynamic)
    for (int c = 0; c < CHUNKS; ++c) {
        int64_t from = used * HIDDEN * c / CHUNKS, to = used * HIDDEN * (c + 1) / CHUNKS;
        std::memset(grad + from, 0, sizeof(float) * (to - from));
        float* __restrict bias = biasSums.data() + (int64_t)c * HIDDEN;
        for (int64_t r = chunkStart(2 * n, c); r < chunkStart(2 * n, c + 1); ++r) {
            float* __restrict g = gradOut + r * HIDDEN;
            const uint8_t* __restrict p = pass + r * HIDDEN;
            for (int h = 0; h < HIDDEN; ++h) {
                g[h] = p[h] ? g[h] : 0.0f;
                bias[h] += g[h];
            }
            for (const int32_t* f = index(r); f < index(r) + SLOTS && *f; ++f)
                ++offsets[c * BUCKETS + bucket(slot[*f])];
        }
    }
    int64_t total = 0;
    for (int b = 0; b < BUCKETS; ++b) {
        begin[b] = total;
        for (int c = 0; c < CHUNKS; ++c) {
            int64_t count = offsets[c * BUCKETS + b];
            offsets[c * BUCKETS + b] = total;
            total += count;
        }
    }
    begin[BUCKETS] = total;
    struct Use {
        int32_t row, slot;
    };
    std::unique_ptr<Use[]> uses(new Use[total]);
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(dynamic)
        for (int c = 0; c < CHUNKS; ++c) {
            for (int64_t r = chunkStart(2 * n, c); r < chunkStart(2 * n, c + 1); ++r)
                for (const int32_t* f = index(r); f < index(r) + SLOTS && *f; ++f)
                    uses[offsets[c * BUCKETS + bucket(slot[*f])]++] = {(int32_t)r, slot[*f]};
        }
        // Each bucket's rows take their uses' gradients in order.
#pragma omp for schedule(dynamic)
        for (int b = 0; b < BUCKETS; ++b)
            for (int64_t u = begin[b]; u < begin[b + 1]; ++u) {
                const float* __restrict g = gradOut + (int64_t)uses[u].row * HIDDEN;
                float* __restrict into = grad + (int64_t)uses[u].slot * HIDDEN;
                for (int h = 0; h < HIDDEN; ++h) into[h] += g[h];
            }
    }
    for (int h = 0; h < HIDDEN; ++h) {
        biasGrad[h] = 0.0f;
        for (int c = 0; c < CHUNKS; ++c) biasGrad[h] += biasSums[(int64_t)c * HIDDEN + h];
    }
    return used;
}

// The factor rows' gradient (KING_STRIDE * HIDDEN): the sum of the gradients of the rows
// (ascending, count of them) that each factor row is part of.
void factorGradient(const int32_t* rows, const float* grad, int64_t count, float* out,
                    int threads) {
    std::vector<int32_t> slot(FEATURES, -1);
    for (int64_t r = 0; r < count; ++r) slot[rows[r]] = (int32_t)r;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int k = 0; k < KING_STRIDE; ++k) {
        float sum[HIDDEN] = {};
        for (int f = k; f < FEATURES; f += KING_STRIDE) {
            if (slot[f] < 0) continue;
            const float* g = grad + (int64_t)slot[f] * HIDDEN;
            for (int h = 0; h < HIDDEN; ++h) sum[h] += g[h];
        }
        std::memcpy(out + (int64_t)k * HIDDEN, sum, sizeof sum);
    }
}

// One Adam step over the first count rows of width values of param, row r's gradient the
// row slot[r] of grad, none when slot[r] is negative (every row's when slot is null), the
// result clipped to [-limit, limit]; with lazy, a row without a gradient is left as it is.
// stepSize is the rate over the first moment's bias correction, root2 the square root of the
// second's.
void adamRows(float* param, float* mean, float* square, const float* grad, const int32_t* slot,
              int64_t count, int width, int lazy, float beta1, float beta2, float eps,
              float stepSize, float root2, float limit, int threads) {
    std::vector<float> zero(width, 0.0f);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256)
    for (int64_t r = 0; r < count; ++r) {
        int64_t s = slot ? slot[r] : r;
        if (s < 0 && lazy) continue;
        float* __restrict p = param + r * width, * __restrict m = mean + r * width, * __restrict v = square + r * width;
        const float* __restrict g = s < 0 ? zero.data() : grad + s * width;
        for (int h = 0; h < width; ++h) {
            m[h] = m[h] * beta1 + g[h] * (1 - beta1);
            v[h] = v[h] * beta2 + g[h] * g[h] * (1 - beta2);
            float updated = p[h] - stepSize * (m[h] / (std::sqrt(v[h]) / root2 + eps));
            p[h] = updated < -limit  ? -limit
                   : updated > limit ? limit
                                     : updated;  // std::fmin, std::fmax: library calls
        }
    }
}

// The small layers' pass over n positions of the feature layer's output (in: n * INPUTS):
// out[p] is position p's output, pre1 and pre2 (n * LAYER) the hidden layers'
// pre-activations that the backward pass reads. Weights as torch's Linear holds them (output
// rows), on the export's grid when quantised.
void smallForward(const float* in, int64_t n, const float* w1, const float* b1, const float* w2,
                  const float* b2, const float* w3, const float* b3, float hiddenOne,
                  float outputOne, int quantised, float* out, float* pre1, float* pre2,
                  int threads) {
    auto weights = std::make_unique<SmallWeights>();
    prepareWeights({w1, b1, w2, b2, w3, b3, hiddenOne, outputOne}, quantised, *weights);
#pragma omp parallel for num_threads(threads) schedule(dynamic)
    for (int c = 0; c < CHUNKS; ++c)
        for (int64_t p = chunkStart(n, c), end = chunkStart(n, c + 1); p < end; p += GROUP)
            forwardGroup(*weights, in, p, (int)std::min<int64_t>(GROUP, end - p), out, pre1, pre2);
}

// The small layers' backward pass from the outputs' gradient (gradOut, n): the input's gradient
// (gradIn, n * INPUTS) and the weights' (gw1 ... gb3, shaped as the weights).
void smallBackward(const float* in, int64_t n, const float* w1, const float* b1, const float* w2,
                   const float* b2, const float* w3, const float* b3, float hiddenOne,
                   float outputOne, int quantised, const float* pre1, const float* pre2,
                   const float* gradOut, float* gradIn, float* gw1, float* gb1, float* gw2,
                   float* gb2, float* gw3, float* gb3, int threads) {
    auto weights = std::make_unique<SmallWeights>();
    prepareWeights({w1, b1, w2, b2, w3, b3, hiddenOne, outputOne}, quantised, *weights);
    std::unique_ptr<SmallGradients[]> sums(
        new SmallGradients[CHUNKS + 1]);  // the last: their total
    constexpr int FIELDS = sizeof(SmallGradients) / sizeof(float);
    auto field = [&](int c) { return reinterpret_cast<float*>(&sums[c]); };
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(dynamic)
        for (int c = 0; c < CHUNKS; ++c) {
            sums[c] = {};
            for (int64_t p = chunkStart(n, c), end = chunkStart(n, c + 1); p < end; p += GROUP)
                backwardGroup(*weights, in, p, (int)std::min<int64_t>(GROUP, end - p), pre1, pre2,
                              gradOut, sums[c], gradIn);
        }
#pragma omp for schedule(static)
        for (int f = 0; f < FIELDS; ++f) {
            float total = 0.0f;
            for (int c = 0; c < CHUNKS; ++c) total += field(c)[f];  // in chunk order
            field(CHUNKS)[f] = total;
        }
    }
    const SmallGradients& total = sums[CHUNKS];
    for (int i = 0; i < INPUTS; ++i)
        for (int j = 0; j < LAYER; ++j) gw1[j * INPUTS + i] = total.w1t[i * LAYER + j];
    std::memcpy(gb1, total.b1, sizeof total.b1);
    std::memcpy(gw2, total.w2, sizeof total.w2);
    std::memcpy(gb2, total.b2, sizeof total.b2);
    std::memcpy(gw3, total.w3, sizeof total.w3);
    *gb3 = total.b3;
}
}
