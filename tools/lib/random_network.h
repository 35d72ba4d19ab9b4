// SPDX-License-Identifier: GPL-3.0-or-later
// Network files of the engine's layout with small random weights drawn from a seed, for the
// tests and the benchmarks. Sums stay far inside 16 and 32 bits, about half of the clipped
// inputs are zero, and ordinary positions score within a few hundred.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "eval/nnue/nnue.h"

namespace randomnet {

struct Random {
    uint64_t state;
    uint64_t next() { return nextRandom(state); }
    // Uniform in low..high.
    int between(int low, int high) { return low + int(next() % uint64_t(high - low + 1)); }
};

inline void putValue(std::vector<unsigned char>& file, size_t offset, int64_t value, int bytes) {
    for (int b = 0; b < bytes; b++) file[offset + size_t(b)] = uint8_t(uint64_t(value) >> (8 * b));
}

// Fills count values of the given width from offset on.
inline void fill(std::vector<unsigned char>& file, Random& random, size_t offset, size_t count,
                 int bytes, int low, int high) {
    for (size_t i = 0; i < count; i++)
        putValue(file, offset + i * size_t(bytes), random.between(low, high), bytes);
}

// The header of a network file with the description (cut to fit), and its zero word.
inline void writeHeader(std::vector<unsigned char>& file, const std::string& description) {
    const std::string text = (NET_ARCHITECTURE + description).substr(0, NET_HEADER_SIZE - 1) + "\n";
    std::fill_n(std::copy(text.begin(), text.end(), file.begin()), NET_HEADER_SIZE - text.size(),
                0);
    std::fill_n(file.begin() + NET_ZERO_WORD, 4, 0);
}

// The whole file image.
inline std::vector<unsigned char> randomNetwork(uint64_t seed) {
    std::vector<unsigned char> file(NETWORK_FILE_SIZE);
    Random random{seed * 0x9e3779b97f4a7c15ULL | 1};
    for (unsigned char& byte : file) byte = uint8_t(random.next() >> 56);
    fill(file, random, NET_FEATURE_BIASES, NNUE_HIDDEN, 2, 0, 40);
    fill(file, random, NET_FEATURE_WEIGHTS, size_t(NNUE_FEATURES) * NNUE_HIDDEN, 2, -12, 12);
    fill(file, random, NET_HIDDEN1_BIASES, NNUE_LAYER, 4, -2000, 4000);
    fill(file, random, NET_HIDDEN1_WEIGHTS, size_t(NNUE_LAYER) * NNUE_INPUTS, 1, -4, 4);
    fill(file, random, NET_HIDDEN2_BIASES, NNUE_LAYER, 4, -500, 1500);
    fill(file, random, NET_HIDDEN2_WEIGHTS, size_t(NNUE_LAYER) * NNUE_LAYER, 1, -40, 40);
    fill(file, random, NET_OUTPUT_BIAS, 1, 4, -200, 200);
    fill(file, random, NET_OUTPUT_WEIGHTS, NNUE_LAYER, 1, -60, 60);
    writeHeader(file, "random weights");
    return file;
}

inline bool writeNetworkFile(const char* path, const std::vector<unsigned char>& image) {
    FILE* out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(image.data(), 1, image.size(), out) == image.size();
    return fclose(out) == 0 && ok;
}

}  // namespace randomnet
