// SPDX-License-Identifier: GPL-3.0-or-later
// Searches collision-free multipliers for the slider index and prints them as C++ tables.
// Usage: findmagics [seed]
#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "tests/support/random_play.h"
#include "tools/lib/arguments.h"

namespace {

// Tries random multipliers until one maps the blocker subsets of a square's mask to table slots
// with no two different attack sets sharing a slot. main sets the shared generator state and calls
// initAttackTables before printTable takes the masks from RookEntry and BishopEntry. For each
// square findMagic then tests candidates against attack sets that rayAttacks walks out square by
// square.
struct Ray {
    int rank;
    int file;
};

constexpr Ray BISHOP_RAYS[4] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr Ray ROOK_RAYS[4] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};

uint64_t randomState = 0x9e3779b97f4a7c15ULL;

uint64_t nextRandom() { return testsupport::nextRandom(randomState); }

Bitboard rayAttacks(int square, Bitboard blockers, const Ray (&rays)[4]) {
    Bitboard attacks = 0;
    for (const Ray& ray : rays) {
        for (int f = fileOf(square) + ray.file, r = rankOf(square) + ray.rank;
             f >= 0 && f < 8 && r >= 0 && r < 8; f += ray.file, r += ray.rank) {
            attacks |= squareBit(makeSquare(f, r));
            if (blockers & squareBit(makeSquare(f, r))) break;
        }
    }
    return attacks;
}

// A multiplier that sends every subset of the mask to a slot holding its attack set only.
uint64_t findMagic(int square, Bitboard mask, const Ray (&rays)[4]) {
    static Bitboard subsets[4096], attacks[4096], slots[4096];
    static int slotEpoch[4096];
    static int epoch = 0;
    int bits = countSquares(mask), count = 0;
    Bitboard subset = 0;
    do {
        subsets[count] = subset;
        attacks[count++] = rayAttacks(square, subset, rays);
        // Steps through the subsets of the mask and back to zero: for mask 101 the sequence is
        // 000, 001, 100, 101, and the next 000 ends the loop.
        subset = (subset - mask) & mask;
    } while (subset);
    for (;;) {
        uint64_t magic = nextRandom() & nextRandom() & nextRandom();
        if (countSquares((mask * magic) >> 56) < 6) continue;
        // A new epoch makes the slots filled by earlier candidates stale, which saves clearing the
        // table for each try.
        epoch++;
        int i = 0;
        for (; i < count; i++) {
            // Keeps the top bits of the product: with 10 mask bits the shift is 54 and slots run
            // from 0 to 1023.
            int slot = int((subsets[i] * magic) >> (64 - bits));
            if (slotEpoch[slot] != epoch) {
                slotEpoch[slot] = epoch;
                slots[slot] = attacks[i];
            } else if (slots[slot] != attacks[i]) {
                break;
            }
        }
        if (i == count) return magic;
    }
}

void printTable(const char* name, const SliderEntry* entries, const Ray (&rays)[4]) {
    printf("const uint64_t %s[64] = {\n", name);
    for (int s = 0; s < 64; s++)
        printf("    0x%llxULL,\n", (unsigned long long)findMagic(s, entries[s].mask, rays));
    printf("};\n");
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed;
    if (!readPlacedWhole("findmagics", argc, argv, 1, {"seed", 0, UINT64_MAX, randomState}, seed))
        return 2;
    // Seeds 6 and 7 both give state 7; the state cannot start at zero.
    randomState = seed | 1;
    initAttackTables();
    printTable("RookMagic", RookEntry, ROOK_RAYS);
    printTable("BishopMagic", BishopEntry, BISHOP_RAYS);
    return 0;
}
