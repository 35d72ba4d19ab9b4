// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/tt.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int MIN_EXPONENT = 16;  // 2^16 buckets of 32 bytes: 2 MiB

HashBucket* table = nullptr;
uint64_t mask = 0;
uint8_t generation = 0;
// Buckets carrying another stamp were written before the last clear.
uint16_t clearStamp = 0;

uint64_t bucketCount() { return table ? mask + 1 : 0; }

// Pages come zero-filled and page-aligned, so every bucket sits inside one cache line;
// null when the memory is not available.
HashBucket* mapBuckets(uint64_t buckets) {
    return static_cast<HashBucket*>(allocatePages(buckets * sizeof(HashBucket)));
}

int bucketExponent(uint64_t megabytes) {
    // Requests beyond what a 64-bit size can express are treated as the largest table.
    uint64_t bytes = std::min(megabytes, uint64_t(1) << 40) << 20;
    int exponent = MIN_EXPONENT;
    if (bytes < (uint64_t(4) << 20)) return exponent;
    while ((uint64_t(sizeof(HashBucket)) << exponent) <= bytes / 2) exponent++;
    return exponent;
}

HashBucket& bucketOf(uint64_t key) { return table[key & mask]; }

bool isStale(const HashBucket& bucket) { return bucket.clearStamp != clearStamp; }

// The bucket of the key, emptied first when it was written before the last clear.
HashBucket& liveBucketOf(uint64_t key) {
    HashBucket& bucket = bucketOf(key);
    if (isStale(bucket)) bucket = HashBucket{{}, clearStamp};
    return bucket;
}

int worth(const HashEntry& e) { return e.depth - ((generation + 259 - e.genBound) & 0xFC); }

}  // namespace

uint64_t ttRoundedSize(uint64_t megabytes) {
    return (uint64_t(sizeof(HashBucket)) << bucketExponent(megabytes)) >> 20;
}

uint64_t ttResize(uint64_t megabytes) {
    uint64_t buckets = uint64_t(1) << bucketExponent(megabytes);
    HashBucket* fresh = mapBuckets(buckets);
    if (!fresh && !table) {
        buckets = uint64_t(1) << MIN_EXPONENT;
        fresh = mapBuckets(buckets);
    }
    if (fresh) {
        if (table) freePages(table, bucketCount() * sizeof(HashBucket));
        table = fresh;
        mask = buckets - 1;
        clearStamp = 0;
    }
    return ttSizeMegabytes();
}

uint64_t ttSizeMegabytes() { return (bucketCount() * sizeof(HashBucket)) >> 20; }

void ttClear() {
    if (++clearStamp == 0 && table)
        memset(static_cast<void*>(table), 0, bucketCount() * sizeof(HashBucket));
}

void ttNewSearch() { generation = uint8_t(generation + 4); }

// An empty slot (bound 0) never matches, even for a key whose top bits are 0.
static bool matches(const HashEntry& e, uint16_t k16) { return e.key16 == k16 && (e.genBound & 3); }

bool ttProbe(uint64_t key, int ply, ProbeResult& result) {
    HashBucket& bucket = bucketOf(key);
    if (isStale(bucket)) return false;
    uint16_t k16 = uint16_t(key >> 48);
    for (HashEntry& e : bucket.entries) {
        if (!matches(e, k16)) continue;
        e.genBound = uint8_t(generation | (e.genBound & 3));
        int value = e.value;
        if (value >= 31000)
            value -= ply;
        else if (value <= -31000)
            value += ply;
        result = {e.depth, e.genBound & 3, value, e.eval, e.move};
        return true;
    }
    return false;
}

void ttStore(uint64_t key, Move move, int value, int eval, int depth, int bound) {
    HashBucket& bucket = liveBucketOf(key);
    uint16_t k16 = uint16_t(key >> 48);
    HashEntry* target = nullptr;
    for (HashEntry& e : bucket.entries) {
        if (!matches(e, k16)) continue;
        if (bound != BOUND_EXACT && depth < e.depth - 3) return;
        target = &e;
        break;
    }
    if (!target) {
        HashEntry* e = bucket.entries;
        target = worth(e[0]) < worth(e[1]) ? &e[0] : &e[1];
        if (worth(*target) >= worth(e[2])) target = &e[2];
    }
    target->depth = int8_t(depth);
    target->genBound = uint8_t(generation | bound);
    target->eval = int16_t(eval);
    target->value = int16_t(value);
    target->move = move;
    target->key16 = k16;
}

int ttHashfull() {
    int count = 0;
    for (int i = 0; i < 1000; i++) {
        if (isStale(table[i])) continue;
        for (const HashEntry& e : table[i].entries)
            count += (e.genBound & 3) != 0 && (e.genBound & 0xFC) == generation;
    }
    return count / 3;
}

void ttPrefetch(uint64_t key) { __builtin_prefetch(&bucketOf(key)); }
