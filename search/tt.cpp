// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/tt.h"

#include <algorithm>
#include <atomic>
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
thread_local bool hasOwnTable = false;
// Set once a thread takes a table of its own. Until then no call reads the thread-local
// variables, which cost a function call per read on some systems.
std::atomic<bool> ownTablesTaken{false};

// The table of the calling thread: the shared one unless the thread took one of its own.
Table& currentTable() {
    return ownTablesTaken.load(std::memory_order_relaxed) && hasOwnTable ? ownTable : sharedTable;
}

uint64_t bucketCount(const Table& t) { return t.buckets ? t.mask + 1 : 0; }

// The search threads share the buckets without locks. Every field is read and written as a
// relaxed atomic (a plain move on x86-64): a probe may see fields of two different writes,
// which the search allows for, but no access is a data race.
template <typename T>
T readField(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void writeField(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free &&
                  std::atomic_ref<uint16_t>::required_alignment == alignof(uint16_t),
              "fields are accessed in place");

void writeEntry(HashEntry& e, const HashEntry& value) {
    writeField(e.depth, value.depth);
    writeField(e.genBound, value.genBound);
    writeField(e.eval, value.eval);
    writeField(e.value, value.value);
    writeField(e.move, value.move);
    writeField(e.key16, value.key16);
}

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

HashBucket& bucketOf(const Table& t, uint64_t key) { return t.buckets[key & t.mask]; }

bool isStale(const Table& t, HashBucket& bucket) {
    return readField(bucket.clearStamp) != t.clearStamp;
}

// The bucket of the key, emptied first when it was written before the last clear. An entry
// of bound 0 is empty: only its depth and bound count (for replacement) until a store
// writes all its fields.
HashBucket& liveBucketOf(const Table& t, uint64_t key) {
    HashBucket& bucket = bucketOf(t, key);
    if (isStale(t, bucket)) {
#pragma GCC unroll 3
        for (HashEntry& e : bucket.entries) {
            writeField(e.depth, int8_t(0));
            writeField(e.genBound, uint8_t(0));
        }
        writeField(bucket.clearStamp, t.clearStamp);
    }
    return bucket;
}

int worth(const Table& t, HashEntry& e) {
    return readField(e.depth) - ((t.generation + 259 - readField(e.genBound)) & 0xFC);
}

}  // namespace

uint64_t ttRoundedSize(uint64_t megabytes) {
    return (uint64_t(sizeof(HashBucket)) << bucketExponent(megabytes)) >> 20;
}

uint64_t ttResize(uint64_t megabytes) {
    Table& t = currentTable();
    uint64_t buckets = uint64_t(1) << bucketExponent(megabytes);
    HashBucket* fresh = mapBuckets(buckets);
    if (!fresh && !t.buckets) {
        buckets = uint64_t(1) << MIN_EXPONENT;
        fresh = mapBuckets(buckets);
    }
    if (fresh) {
        if (t.buckets) freePages(t.buckets, bucketCount(t) * sizeof(HashBucket));
        t.buckets = fresh;
        t.mask = buckets - 1;
        t.clearStamp = 0;
    }
    return ttSizeMegabytes();
}

uint64_t ttSizeMegabytes() { return (bucketCount(currentTable()) * sizeof(HashBucket)) >> 20; }

void ttClear() {
    Table& t = currentTable();
    if (++t.clearStamp == 0 && t.buckets)
        memset(static_cast<void*>(t.buckets), 0, bucketCount(t) * sizeof(HashBucket));
}

void ttNewSearch() {
    Table& t = currentTable();
    t.generation = uint8_t(t.generation + 4);
}

bool ttUseOwnTable(uint64_t megabytes) {
    ownTablesTaken.store(true);
    hasOwnTable = true;
    if (ttResize(megabytes) > 0) return true;
    hasOwnTable = false;
    return false;
}

void ttReleaseOwnTable() {
    if (ownTable.buckets) freePages(ownTable.buckets, bucketCount(ownTable) * sizeof(HashBucket));
    ownTable = Table{};
    hasOwnTable = false;
}

// An empty slot (bound 0) never matches, even for a key whose top bits are 0.
static bool matches(HashEntry& e, uint16_t k16) {
    return readField(e.key16) == k16 && (readField(e.genBound) & 3);
}

bool ttProbe(uint64_t key, int ply, ProbeResult& result) {
    const Table& t = currentTable();
    HashBucket& bucket = bucketOf(t, key);
    if (isStale(t, bucket)) return false;
    uint16_t k16 = uint16_t(key >> 48);
#pragma GCC unroll 3
    for (HashEntry& e : bucket.entries) {
        if (!matches(e, k16)) continue;
        const uint8_t genBound = readField(e.genBound);
        const int bound = genBound & 3;
        // Written only when the stamp changes: a store on every hit would take the line from
        // the caches of the other threads probing it.
        if (uint8_t(t.generation | bound) != genBound)
            writeField(e.genBound, uint8_t(t.generation | bound));
        int value = readField(e.value);
        if (value >= 31000)
            value -= ply;
        else if (value <= -31000)
            value += ply;
        result = {readField(e.depth), bound, value, readField(e.eval), readField(e.move)};
        return true;
    }
    return false;
}

void ttStore(uint64_t key, Move move, int value, int eval, int depth, int bound) {
    const Table& t = currentTable();
    HashBucket& bucket = liveBucketOf(t, key);
    uint16_t k16 = uint16_t(key >> 48);
    HashEntry* target = nullptr;
#pragma GCC unroll 3
    for (HashEntry& e : bucket.entries) {
        if (!matches(e, k16)) continue;
        if (bound != BOUND_EXACT && depth < readField(e.depth) - 3) return;
        target = &e;
        break;
    }
    if (!target) {
        HashEntry* e = bucket.entries;
        const int worth0 = worth(t, e[0]), worth1 = worth(t, e[1]);
        target = worth0 < worth1 ? &e[0] : &e[1];
        if (std::min(worth0, worth1) >= worth(t, e[2])) target = &e[2];
    }
    writeEntry(*target, {int8_t(depth), uint8_t(t.generation | bound), int16_t(eval),
                         int16_t(value), move, k16});
}

int ttHashfull() {
    const Table& t = currentTable();
    int count = 0;
    for (int i = 0; i < 1000; i++) {
        if (isStale(t, t.buckets[i])) continue;
        for (HashEntry& e : t.buckets[i].entries) {
            const uint8_t genBound = readField(e.genBound);
            count += (genBound & 3) != 0 && (genBound & 0xFC) == t.generation;
        }
    }
    return count / 3;
}

void ttPrefetch(uint64_t key) { __builtin_prefetch(&bucketOf(currentTable(), key)); }
