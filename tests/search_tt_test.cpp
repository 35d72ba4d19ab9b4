// SPDX-License-Identifier: GPL-3.0-or-later
// The transposition table: sizing, probe and store rules, replacement, mate distances and
// the fill estimate.
#include <gtest/gtest.h>

#include <thread>

#include "search/tt.h"
#include "support/search_setup.h"

namespace {

// Keys that share bucket 5 and differ in their upper 16 bits.
uint64_t keyInBucket(uint64_t upper, uint64_t bucket = 5) { return (upper << 48) | bucket; }

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ttResize(2);
        ttClear();
    }
    void TearDown() override { ttResize(16); }

    static ProbeResult probe(uint64_t key, int ply = 0) {
        ProbeResult r{};
        EXPECT_TRUE(ttProbe(key, ply, r)) << std::hex << key;
        return r;
    }
    static bool present(uint64_t key) {
        ProbeResult r;
        return ttProbe(key, 0, r);
    }
};

TEST_F(TableTest, SizeIsLargestPowerOfTwoNotAboveRequestWithTwoMiBFloor) {
    const struct {
        uint64_t request, expected;
    } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 4}, {16, 16}, {24, 16}, {48, 32}, {100, 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(ttResize(c.request), c.expected) << c.request;
        EXPECT_EQ(ttSizeMegabytes(), c.expected) << c.request;
    }
}

TEST_F(TableTest, FailedAllocationKeepsThePreviousTable) {
    ttResize(4);
    uint64_t key = keyInBucket(0x1234);
    ttStore(key, 77, 10, 20, 3, BOUND_EXACT);
    EXPECT_EQ(ttResize(uint64_t(1) << 40), 4u);
    EXPECT_EQ(probe(key).move, 77);
}

TEST_F(TableTest, ProbeReturnsAllStoredFields) {
    uint64_t key = keyInBucket(0xBEEF, 77);
    ttStore(key, 0x1234, -250, 31, 9, BOUND_UPPER);
    ProbeResult r = probe(key);
    EXPECT_EQ(r.depth, 9);
    EXPECT_EQ(r.bound, BOUND_UPPER);
    EXPECT_EQ(r.value, -250);
    EXPECT_EQ(r.eval, 31);
    EXPECT_EQ(r.move, 0x1234);
    EXPECT_FALSE(present(keyInBucket(0xBEEE, 77)));
    // Only bits 48-63 and the index bits identify a position.
    EXPECT_TRUE(present(key | (uint64_t(0xABC) << 20)));
}

TEST_F(TableTest, SameKeyStoreRespectsDepthUnlessExact) {
    const struct {
        int depth, bound;
        bool overwrites;
    } cases[] = {
        {2, BOUND_LOWER, false}, {2, BOUND_UPPER, false}, {3, BOUND_LOWER, true},
        {0, BOUND_EXACT, true},  {9, BOUND_UPPER, true},
    };
    for (const auto& c : cases) {
        uint64_t key = keyInBucket(0x4242);
        ttClear();
        ttStore(key, 100, 50, 5, 6, BOUND_LOWER);
        ttStore(key, 0, 60, 6, c.depth, c.bound);
        ProbeResult r = probe(key);
        EXPECT_EQ(r.depth, c.overwrites ? c.depth : 6) << c.depth << " " << c.bound;
        // A store without a move erases the older move of the same position.
        EXPECT_EQ(r.move, c.overwrites ? 0 : 100) << c.depth << " " << c.bound;
    }
}

TEST_F(TableTest, FourthKeyReplacesLowestWorthAndTiesGoToTheLaterEntry) {
    const struct {
        int depths[3];
        int victim;
    } cases[] = {
        {{5, 3, 7}, 1}, {{2, 3, 7}, 0}, {{5, 5, 5}, 2},
        {{4, 4, 6}, 1}, {{6, 4, 4}, 2}, {{1, 9, 1}, 2},
    };
    for (const auto& c : cases) {
        ttClear();
        // Empty entries tie and ties go to the later entry, so the bucket fills from its end:
        // key 10 + i lands in entry i.
        for (int i = 2; i >= 0; i--)
            ttStore(keyInBucket(10 + i), 0, 0, 0, c.depths[i], BOUND_LOWER);
        ttStore(keyInBucket(99), 0, 0, 0, 0, BOUND_LOWER);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(present(keyInBucket(10 + i)), i != c.victim)
                << c.depths[0] << c.depths[1] << c.depths[2] << " entry " << i;
        EXPECT_TRUE(present(keyInBucket(99)));
    }
}

TEST_F(TableTest, OlderEntriesLoseFourPerGenerationUnlessHitAgain) {
    ttStore(keyInBucket(10), 0, 0, 0, 6, BOUND_LOWER);  // worth 6 - 4 = 2 after one search
    ttStore(keyInBucket(11), 0, 0, 0, 9, BOUND_LOWER);  // refreshed below: worth 9
    ttNewSearch();
    ProbeResult r;
    ASSERT_TRUE(ttProbe(keyInBucket(11), 0, r));
    ttStore(keyInBucket(12), 0, 0, 0, 3, BOUND_LOWER);
    ttStore(keyInBucket(13), 0, 0, 0, 0, BOUND_LOWER);
    EXPECT_FALSE(present(keyInBucket(10)));
    EXPECT_TRUE(present(keyInBucket(11)));
    EXPECT_TRUE(present(keyInBucket(12)));
}

TEST_F(TableTest, DecisiveValuesAreReadRelativeToTheProbingPly) {
    const struct {
        int stored, ply, expected;
    } cases[] = {
        // Mate in 9 plies stored at ply 5 (32119 + 5) is mate in 9 plies from ply 7 too.
        {32124, 7, 32117},   {-32124, 7, -32117}, {31000, 3, 30997},
        {-31000, 3, -30997}, {30999, 3, 30999},   {-30999, 3, -30999},
    };
    for (const auto& c : cases) {
        ttStore(keyInBucket(7), 0, c.stored, 0, 1, BOUND_EXACT);
        EXPECT_EQ(probe(keyInBucket(7), c.ply).value, c.expected) << c.stored;
    }
}

TEST_F(TableTest, HashfullCountsOnlyEntriesOfTheCurrentGeneration) {
    EXPECT_EQ(ttHashfull(), 0);
    for (uint64_t bucket = 0; bucket < 500; bucket++)
        for (uint64_t slot = 1; slot <= 3; slot++)
            ttStore(keyInBucket(slot, bucket), 0, 0, 0, 1, BOUND_LOWER);
    EXPECT_EQ(ttHashfull(), 500);
    ttNewSearch();
    EXPECT_EQ(ttHashfull(), 0);
    // A hit makes an entry current again.
    ProbeResult r;
    ASSERT_TRUE(ttProbe(keyInBucket(1, 0), 0, r));
    ASSERT_TRUE(ttProbe(keyInBucket(2, 0), 0, r));
    ASSERT_TRUE(ttProbe(keyInBucket(3, 0), 0, r));
    EXPECT_EQ(ttHashfull(), 1);
    // After 64 searches the generation comes round again and old entries look current.
    // Bucket 0 was refreshed a generation later and is stale now.
    for (int i = 0; i < 63; i++) ttNewSearch();
    EXPECT_EQ(ttHashfull(), 499);
    ttClear();
    EXPECT_EQ(ttHashfull(), 0);
}

TEST_F(TableTest, ClearEmptiesEveryBucketAlsoWhenItsStampComesRoundAgain) {
    const uint64_t early = keyInBucket(0x51, 3), late = keyInBucket(0x52, 4);
    ttStore(early, 9, 0, 0, 4, BOUND_EXACT);
    for (int clears = 1; clears < 65536; clears++) ttClear();
    EXPECT_FALSE(present(early));
    ttStore(late, 9, 0, 0, 4, BOUND_EXACT);
    // The stamp of the first store is current again: the table is zeroed as it comes round.
    ttClear();
    EXPECT_FALSE(present(early));
    EXPECT_FALSE(present(late));
    ttStore(early, 9, 0, 0, 4, BOUND_EXACT);
    EXPECT_TRUE(present(early));
}

// A thread's own table is apart from the shared one and from other threads' own tables: what
// one stores, clears or sizes the others do not see.
TEST_F(TableTest, OwnTablesAreApart) {
    ttStore(keyInBucket(1), 11, 0, 0, 4, BOUND_EXACT);
    auto own = [](uint64_t upper, uint64_t megabytes) {
        EXPECT_TRUE(ttUseOwnTable(megabytes));
        EXPECT_EQ(ttSizeMegabytes(), megabytes);
        EXPECT_FALSE(present(keyInBucket(1)));
        ttStore(keyInBucket(upper), Move(upper), 0, 0, 4, BOUND_EXACT);
        EXPECT_EQ(probe(keyInBucket(upper)).move, Move(upper));
        ttClear();
        EXPECT_FALSE(present(keyInBucket(upper)));
        ttStore(keyInBucket(upper), Move(upper), 0, 0, 4, BOUND_EXACT);
    };
    std::thread first(own, 2, 4), second(own, 3, 8);
    first.join();
    second.join();
    EXPECT_EQ(ttSizeMegabytes(), 2u);
    EXPECT_EQ(probe(keyInBucket(1)).move, 11);
    EXPECT_FALSE(present(keyInBucket(2)));
    EXPECT_FALSE(present(keyInBucket(3)));
    // Released, a thread is back on the shared table.
    std::thread back([] {
        EXPECT_TRUE(ttUseOwnTable(2));
        ttReleaseOwnTable();
        EXPECT_EQ(probe(keyInBucket(1)).move, 11);
    });
    back.join();
}

}  // namespace
