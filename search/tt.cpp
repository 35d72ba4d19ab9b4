// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/tt.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int MIN_EXPONENT = 16;  // 2^16 buckets of 32 bytes: 2 MiB

struct Table {
    HashBucket* buckets = nullptr;
    uint64_t mask = 0;
    uint8_t generation = 0;
    // Buckets carrying another stamp were written before the last clear.
    uint16_t clearStamp = 0;
};

Table sharedTable;
thread_local Table ownTable;
// The table of the calling thread: the shared one unless the thread took one of its own.
thread_local Table* table = &sharedTable;

uint64_t bucketCount() { return table->buckets ? table->mask + 1 : 0; }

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

HashBucket& bucketOf(uint64_t key) { return table->buckets[key & table->mask]; }

bool isStale(const HashBucket& bucket) { return bucket.clearStamp != table->clearStamp; }

// The bucket of the key, emptied first when it was written before the last clear.
HashBucket& liveBucketOf(uint64_t key) {
    HashBucket& bucket = bucketOf(key);
    if (isStale(bucket)) bucket = HashBucket{{}, table->clearStamp};
    return bucket;
}

int worth(const HashEntry& e) { return e.depth - ((table->generation + 259 - e.genBound) & 0xFC); }

}  // namespace

uint64_t ttRoundedSize(uint64_t megabytes) {
    return (uint64_t(sizeof(HashBucket)) << bucketExponent(megabytes)) >> 20;
}

uint64_t ttResize(uint64_t megabytes) {
    uint64_t buckets = uint64_t(1) << bucketExponent(megabytes);
    HashBucket* fresh = mapBuckets(buckets);
    if (!fresh && !table->buckets) {
        buckets = uint64_t(1) << MIN_EXPONENT;
        fresh = mapBuckets(buckets);
    }
    if (fresh) {
        if (table->buckets) freePages(table->buckets, bucketCount() * sizeof(HashBucket));
        table->buckets = fresh;
        table->mask = buckets - 1;
        table->clearStamp = 0;
    }
    return ttSizeMegabytes();
}

uint64_t ttSizeMegabytes() { return (bucketCount() * sizeof(HashBucket)) >> 20; }

void ttClear() {
    if (++table->clearStamp == 0 && table->buckets)
        memset(static_cast<void*>(table->buckets), 0, bucketCount() * sizeof(HashBucket));
}

void ttNewSearch() { table->generation = uint8_t(table->generation + 4); }

bool ttUseOwnTable(uint64_t megabytes) {
    table = &ownTable;
    if (ttResize(megabytes) > 0) return true;
    table = &sharedTable;
    return false;
}

void ttReleaseOwnTable() {
    if (ownTable.buckets) freePages(ownTable.buckets, (ownTable.mask + 1) * sizeof(HashBucket));
    ownTable = Table{};
    table = &sharedTable;
}

// An empty slot (bound 0) never matches, even for a key whose top bits are 0.
static bool matches(const HashEntry& e, uint16_t k16) { return e.key16 == k16 && (e.genBound & 3); }

bool ttProbe(uint64_t key, int ply, ProbeResult& result) {
    HashBucket& bucket = bucketOf(key);
    if (isStale(bucket)) return false;
    uint16_t k16 = uint16_t(key >> 48);
    for (HashEntry& e : bucket.entries) {
        if (!matches(e, k16)) continue;
        e.genBound = uint8_t(table->generation | (e.genBound & 3));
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
    target->genBound = uint8_t(table->generation | bound);
    target->eval = int16_t(eval);
    target->value = int16_t(value);
    target->move = move;
    target->key16 = k16;
}

int ttHashfull() {
    int count = 0;
    for (int i = 0; i < 1000; i++) {
        if (isStale(table->buckets[i])) continue;
        for (const HashEntry& e : table->buckets[i].entries)
            count += (e.genBound & 3) != 0 && (e.genBound & 0xFC) == table->generation;
    }
    return count / 3;
}

void ttPrefetch(uint64_t key) { __builtin_prefetch(&bucketOf(key)); }
