// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer's hot loops, loaded by featurelayer.py with ctypes: records decoded into the
// feature indices of both perspectives, the feature layer's forward pass (sums of factored
// rows, clipped), its backward pass into the rows a batch uses, and Adam over chosen rows.
//
// Feature rows: row f is weight[f] + factor[f % KING_STRIDE]; index 0 is no feature and ends
// a position's list (every position has SLOTS slots, its features first).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <omp.h>

namespace {

constexpr int FEATURES = 41024;
constexpr int KING_STRIDE = 641;
constexpr int HIDDEN = 256;
constexpr int SLOTS = 32;
constexpr int KING = 5;
constexpr float GRID = 127.0f;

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
                    const int32_t* other, int64_t n, int quantised, float* out, uint8_t* pass, int threads) {
#pragma omp parallel for num_threads(threads) schedule(static)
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
            for (int h = 0; h < HIDDEN; ++h) o[h] = float(int(o[h] * GRID + 0.5f)) / GRID;  // o >= 0: floor
    }
}

// The gradients of the feature rows and of the bias from the gradient of featureForward's
// output (gradOut, which is cleared where the clip stops it): the rows used (ascending) go to
// rows, their gradients to grad (count * HIDDEN), the bias's to biasGrad; returns count.
int64_t featureBackward(const int32_t* own, const int32_t* other, int64_t n, float* gradOut,
                        const uint8_t* pass, int32_t* rows, float* grad, float* biasGrad, int threads) {
    // Output row r is position r / 2's perspective r % 2; its features are index(r).
    auto index = [&](int64_t r) { return (r % 2 ? other : own) + r / 2 * SLOTS; };
    std::vector<int32_t> slot(FEATURES, -1);
    for (int64_t r = 0; r < 2 * n; ++r)
        for (const int32_t* f = index(r); f < index(r) + SLOTS && *f; ++f) slot[*f] = 0;
    int64_t used = 0;
    for (int f = 1; f < FEATURES; ++f)
        if (slot[f] == 0) rows[used] = f, slot[f] = (int32_t)used++;
    std::vector<float> biasSums((int64_t)threads * HIDDEN, 0.0f);
#pragma omp parallel num_threads(threads)
    {
        int t = omp_get_thread_num(), size = omp_get_num_threads();
        std::memset(grad + used * HIDDEN * t / size, 0, sizeof(float) * (used * HIDDEN * (t + 1) / size -
                                                                         used * HIDDEN * t / size));
        float* __restrict bias = biasSums.data() + (int64_t)t * HIDDEN;
        for (int64_t r = 2 * n * t / size; r < 2 * n * (t + 1) / size; ++r) {
            float* __restrict g = gradOut + r * HIDDEN;
            const uint8_t* __restrict p = pass + r * HIDDEN;
            for (int h = 0; h < HIDDEN; ++h) {
                g[h] = p[h] ? g[h] : 0.0f;
                bias[h] += g[h];
            }
        }
#pragma omp barrier
        // Each thread adds its slice of the hidden units (a power of two of them), every
        // position in order.
        int parts = 1;
        while (parts * 2 <= size && parts * 2 <= HIDDEN / 16) parts *= 2;
        int width = HIDDEN / parts;
        for (int part = t; part < parts; part += size) {
            for (int64_t r = 0; r < 2 * n; ++r) {
                const float* __restrict g = gradOut + r * HIDDEN + part * width;
                for (const int32_t* f = index(r); f < index(r) + SLOTS && *f; ++f) {
                    float* __restrict into = grad + (int64_t)slot[*f] * HIDDEN + part * width;
                    for (int h = 0; h < width; ++h) into[h] += g[h];
                }
            }
        }
    }
    for (int h = 0; h < HIDDEN; ++h) {
        biasGrad[h] = 0.0f;
        for (int t = 0; t < threads; ++t) biasGrad[h] += biasSums[(int64_t)t * HIDDEN + h];
    }
    return used;
}

// The factor rows' gradient (KING_STRIDE * HIDDEN): the sum of the gradients of the rows
// (ascending, count of them) that each factor row is part of.
void factorGradient(const int32_t* rows, const float* grad, int64_t count, float* out, int threads) {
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
              int64_t count, int width, int lazy, float beta1, float beta2, float eps, float stepSize,
              float root2, float limit, int threads) {
    std::vector<float> zero(width, 0.0f);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t r = 0; r < count; ++r) {
        int64_t s = slot ? slot[r] : r;
        if (s < 0 && lazy) continue;
        float *p = param + r * width, *m = mean + r * width, *v = square + r * width;
        const float* g = s < 0 ? zero.data() : grad + s * width;
        for (int h = 0; h < width; ++h) {
            m[h] = m[h] * beta1 + g[h] * (1 - beta1);
            v[h] = v[h] * beta2 + g[h] * g[h] * (1 - beta2);
            float updated = p[h] - stepSize * (m[h] / (std::sqrt(v[h]) / root2 + eps));
            p[h] = std::fmin(std::fmax(updated, -limit), limit);
        }
    }
}
}
