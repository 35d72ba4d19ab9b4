// SPDX-License-Identifier: GPL-3.0-or-later
// The network computed the plain way, straight from the bytes of a network file: feature
// sums by full refresh and the layers one multiply at a time, in wrap-around arithmetic.
// The engine's loader, updates and vector code are checked against it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "eval/nnue/nnue.h"

namespace testsupport {

class NetworkReference {
public:
    explicit NetworkReference(const std::vector<unsigned char>& file) : file_(file) {}

    static int feature(int perspective, int square, int piece, int king) {
        auto orient = [&](int s) { return perspective == WHITE ? s : s ^ 63; };
        int enemy = colourOf(piece) != perspective ? 1 : 0;
        return orient(king) * 641 + orient(square) + 1 + 128 * typeOf(piece) + 64 * enemy;
    }

    // Biases plus the row of every non-king piece.
    void refresh(const Board& board, int perspective, int16_t* sums) const {
        for (int u = 0; u < NNUE_HIDDEN; u++) sums[u] = value16(NET_FEATURE_BIASES + 2 * u);
        const int king = kingSquare(board, perspective);
        for (int s = 0; s < 64; s++) {
            const int piece = board.squares[s];
            if (piece == EMPTY || typeOf(piece) == KING) continue;
            const size_t row = NET_FEATURE_WEIGHTS +
                               2 * size_t(feature(perspective, s, piece, king)) * NNUE_HIDDEN;
            for (int u = 0; u < NNUE_HIDDEN; u++)
                sums[u] = int16_t(uint16_t(sums[u] + value16(row + 2 * u)));
        }
    }

    int output(const int16_t* own, const int16_t* other) const {
        uint8_t in[NNUE_INPUTS], h1[NNUE_LAYER], h2[NNUE_LAYER];
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            in[i] = clip(own[i]);
            in[NNUE_HIDDEN + i] = clip(other[i]);
        }
        layer(in, NNUE_INPUTS, NET_HIDDEN1_BIASES, NET_HIDDEN1_WEIGHTS, h1);
        layer(h1, NNUE_LAYER, NET_HIDDEN2_BIASES, NET_HIDDEN2_WEIGHTS, h2);
        uint32_t sum = uint32_t(value32(NET_OUTPUT_BIAS));
        for (int i = 0; i < NNUE_LAYER; i++)
            sum += uint32_t(h2[i] * int8_t(file_[NET_OUTPUT_WEIGHTS + size_t(i)]));
        return int32_t(sum) / 32;
    }

    // The score for the side to move.
    int evaluate(const Board& board) const {
        int16_t sums[2][NNUE_HIDDEN];
        refresh(board, WHITE, sums[WHITE]);
        refresh(board, BLACK, sums[BLACK]);
        return output(sums[board.sideToMove], sums[board.sideToMove ^ 1]);
    }

private:
    static uint8_t clip(int v) { return uint8_t(v < 0 ? 0 : v > 127 ? 127 : v); }

    int16_t value16(size_t at) const {
        int16_t v;
        std::memcpy(&v, file_.data() + at, 2);
        return v;
    }
    int32_t value32(size_t at) const {
        int32_t v;
        std::memcpy(&v, file_.data() + at, 4);
        return v;
    }

    // The file holds one row of inputs per output neuron.
    void layer(const uint8_t* in, int inputs, size_t biases, size_t weights, uint8_t* out) const {
        for (int j = 0; j < NNUE_LAYER; j++) {
            uint32_t acc = uint32_t(value32(biases + 4 * size_t(j)));
            for (int i = 0; i < inputs; i++)
                acc += uint32_t(in[i] * int8_t(file_[weights + size_t(inputs * j + i)]));
            out[j] = clip(int32_t(acc) >> 6);
        }
    }

    const std::vector<unsigned char>& file_;
};

}  // namespace testsupport
