// SPDX-License-Identifier: GPL-3.0-or-later
// The operating-system layer, on Linux and (cross-built) under Wine: the node map on
// made-up processor records and sysfs trees, file mapping, locks, threads and memory.
#include "platform/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A GetLogicalProcessorInformationEx buffer: records of the given relationship and size,
// with the core flags byte after the header.
class ProcessorRecords {
public:
    // Room for the header and flags is always made, whatever the size field says.
    void add(uint32_t relationship, uint32_t size, uint8_t flags = 0) {
        size_t at = bytes_.size();
        bytes_.resize(at + std::max<size_t>(size, 9));
        memcpy(&bytes_[at], &relationship, 4);
        memcpy(&bytes_[at + 4], &size, 4);
        bytes_[at + 8] = flags;
    }
    // A machine as Windows describes it: per node its cores, caches and node record.
    void addMachine(int nodes, int coresPerNode, bool smt) {
        add(4, 76);  // group
        for (int node = 0; node < nodes; node++) {
            add(3, 48);  // package
            for (int core = 0; core < coresPerNode; core++) {
                add(0, 48, smt ? 1 : 0);
                add(2, 48);  // cache
            }
            add(1, 80);
        }
    }
    ProcessorTopology count() const { return countProcessorRecords(bytes_.data(), bytes_.size()); }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

std::vector<int> nodeMap(const ProcessorTopology& topology, int threads) {
    std::vector<int> map;
    for (int i = 0; i < threads; i++) map.push_back(nodeOfThread(topology, i));
    return map;
}

TEST(PlatformNodeMap, TwoNodesOfEightCoresWithTwoThreadsEach) {
    ProcessorRecords records;
    records.addMachine(2, 8, true);
    const ProcessorTopology topology = records.count();
    EXPECT_EQ(topology.nodes, 2);
    EXPECT_EQ(topology.cores, 16);
    EXPECT_EQ(topology.logicalProcessors, 32);
    std::vector<int> expected;
    for (int i = 0; i < 16; i++) expected.push_back(i / 8);
    for (int i = 16; i < 32; i++) expected.push_back(i % 2);
    expected.push_back(-1);
    EXPECT_EQ(nodeMap(topology, 33), expected);
}

TEST(PlatformNodeMap, ShapesOfMachines) {
    struct Case {
        ProcessorTopology topology;
        std::vector<int> map;
    };
    const Case cases[] = {
        // No hardware threads: one thread per core, none beyond.
        {{2, 4, 4}, {0, 0, 1, 1, -1}},
        // Cores that do not divide evenly: the rest join the round-robin part.
        {{3, 8, 10}, {0, 0, 1, 1, 2, 2, 0, 1, -1}},
        // Fewer cores than nodes.
        {{4, 2, 4}, {0, 1, -1}},
        // One node, or no node information: never bound.
        {{1, 16, 32}, {-1, -1, -1}},
        {{0, 16, 32}, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nodeMap(c.topology, int(c.map.size())), c.map) << c.topology.nodes;
    }
}

TEST(PlatformNodeMap, MalformedRecordsEndTheWalk) {
    ProcessorRecords records;
    records.add(0, 48, 1);
    records.add(1, 0);  // a zero size would never advance
    records.add(1, 80);
    EXPECT_EQ(records.count().cores, 1);
    EXPECT_EQ(records.count().nodes, 0);

    ProcessorRecords truncated;
    truncated.add(1, 80);
    truncated.add(0, 48);
    truncated.bytes().resize(truncated.bytes().size() - 1);
    EXPECT_EQ(truncated.count().nodes, 1);
    EXPECT_EQ(truncated.count().cores, 0);
    EXPECT_EQ(countProcessorRecords(nullptr, 0).nodes, 0);
}

// A scratch directory, removed afterwards; its name has a space in it.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / (std::string("tarvolin platform ") + test->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }

    fs::path root_;
};

using PlatformSysfs = PlatformFiles;

bool hasCpu(const CpuSet& set, int cpu) { return set.bits[cpu / 64] >> (cpu % 64) & 1; }

std::vector<int> cpusOf(const CpuSet& set) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < MAX_CPUS; cpu++)
        if (hasCpu(set, cpu)) cpus.push_back(cpu);
    return cpus;
}

std::vector<int> range(int first, int last) {
    std::vector<int> cpus;
    for (int cpu = first; cpu <= last; cpu++) cpus.push_back(cpu);
    return cpus;
}

// Two nodes of eight cores with two hardware threads each, numbered as the kernel does:
// cpu n and n + 16 share a core; nodes 0 and 2 (node numbers need not be dense).
TEST_F(PlatformSysfs, TwoNodesOfEightCoresWithTwoThreadsEach) {
    write("devices/system/node/has_cpu", "0,2\n");
    write("devices/system/node/node0/cpulist", "0-7,16-23\n");
    write("devices/system/node/node2/cpulist", "8-15,24-31\n");
    write("devices/system/cpu/online", "0-31\n");
    for (int cpu = 0; cpu < 32; cpu++) {
        int first = cpu % 16;
        write("devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list",
              std::to_string(first) + "," + std::to_string(first + 16) + "\n");
    }
    NodeLayout layout;
    readNodeLayout(root_.string().c_str(), layout);
    EXPECT_EQ(layout.topology.nodes, 2);
    EXPECT_EQ(layout.topology.cores, 16);
    EXPECT_EQ(layout.topology.logicalProcessors, 32);
    std::vector<int> node0 = range(0, 7), node1 = range(8, 15);
    for (int cpu : range(16, 23)) node0.push_back(cpu);
    for (int cpu : range(24, 31)) node1.push_back(cpu);
    EXPECT_EQ(cpusOf(layout.nodeCpus[0]), node0);
    EXPECT_EQ(cpusOf(layout.nodeCpus[1]), node1);
    EXPECT_EQ(nodeOfThread(layout.topology, 8), 1);
    EXPECT_EQ(nodeOfThread(layout.topology, 16), 0);
}

TEST_F(PlatformSysfs, MissingFilesMeanNoNodes) {
    NodeLayout layout;
    readNodeLayout(root_.string().c_str(), layout);
    EXPECT_EQ(layout.topology.nodes, 0);
    // A node listed without its processor list.
    write("devices/system/node/has_cpu", "0-1\n");
    write("devices/system/node/node0/cpulist", "0-3\n");
    write("devices/system/cpu/online", "0-7\n");
    readNodeLayout(root_.string().c_str(), layout);
    EXPECT_EQ(layout.topology.nodes, 0);
    // Processors without sibling lists count as cores of their own.
    write("devices/system/node/node1/cpulist", "4-7\n");
    readNodeLayout(root_.string().c_str(), layout);
    EXPECT_EQ(layout.topology.nodes, 2);
    EXPECT_EQ(layout.topology.cores, 8);
    EXPECT_EQ(layout.topology.logicalProcessors, 8);
}

TEST_F(PlatformFiles, MapsWholeFilesReadOnly) {
    std::string contents(100000, '\0');
    for (size_t i = 0; i < contents.size(); i++) contents[i] = char(i * 7 + i / 251);
    write("sub dir/data.bin", contents);
    // The system's own separators: backslashes on Windows.
    const std::string path = (root_ / "sub dir" / "data.bin").make_preferred().string();
    MappedFile file;
    ASSERT_TRUE(mapFile(path.c_str(), file)) << path;
    ASSERT_EQ(file.size, contents.size());
    EXPECT_EQ(memcmp(file.data, contents.data(), contents.size()), 0);
    unmapFile(file);
    EXPECT_EQ(file.data, nullptr);
    EXPECT_EQ(file.size, 0u);
}

// Only regular files are mapped or have a size; a FIFO is refused without waiting for a
// writer, a device without reading it.
TEST_F(PlatformFiles, WhatCannotBeMappedIsRefused) {
    write("empty.bin", "");
    std::vector<fs::path> paths = {root_ / "empty.bin", root_ / "missing.bin", root_};
#ifdef _WIN32
    paths.push_back("NUL");
#else
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    paths.push_back(root_ / "fifo");
    paths.push_back("/dev/zero");
#endif
    for (const fs::path& path : paths) {
        MappedFile file{reinterpret_cast<const unsigned char*>(&file), 1};
        EXPECT_FALSE(mapFile(path.string().c_str(), file)) << path;
        EXPECT_EQ(file.data, nullptr);
        EXPECT_EQ(file.size, 0u);
        if (path != root_ / "empty.bin") {
            EXPECT_EQ(fileSize(path.string().c_str()), -1) << path;
            FILE* stream;
            long long size;
            const FileOpening opening = openRegularFile(path.string().c_str(), stream, size);
            EXPECT_EQ(opening, path == root_ / "missing.bin" ? FILE_NOT_OPENED : FILE_NOT_REGULAR)
                << path;
            EXPECT_EQ(stream, nullptr);
        }
    }
    EXPECT_EQ(fileSize((root_ / "empty.bin").string().c_str()), 0);
}

// A regular file opens with its size; appending makes a missing file, and on Linux fails at
// once on a FIFO that nothing reads instead of waiting for a reader.
TEST_F(PlatformFiles, OpensRegularFilesForReadingAndAppending) {
    const std::string path = (root_ / "data.bin").string();
    FILE* out = openForAppending(path.c_str());
    ASSERT_NE(out, nullptr);
    fputs("12345", out);
    fclose(out);
    out = openForAppending(path.c_str());
    ASSERT_NE(out, nullptr);
    fputs("678", out);
    fclose(out);
    FILE* in;
    long long size;
    ASSERT_EQ(openRegularFile(path.c_str(), in, size), FILE_OPENED);
    EXPECT_EQ(size, 8);
    char text[16] = {};
    EXPECT_EQ(fread(text, 1, sizeof text, in), 8u);
    EXPECT_STREQ(text, "12345678");
    fclose(in);
#ifndef _WIN32
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(openForAppending((root_ / "fifo").c_str()), nullptr);
    EXPECT_EQ(errno, ENXIO);
#endif
}

void* releaseFromThread(void* semaphore) {
    releaseSemaphore(static_cast<Semaphore*>(semaphore));
    return nullptr;
}

TEST(PlatformLocks, SemaphoreReleasedByAnotherThread) {
    Semaphore* semaphore = createSemaphore(1);
    ASSERT_NE(semaphore, nullptr);
    acquireSemaphore(semaphore);
    EXPECT_FALSE(tryAcquireSemaphore(semaphore));
    ThreadHandle thread;
    ASSERT_TRUE(startThread(thread, releaseFromThread, semaphore));
    acquireSemaphore(semaphore);  // returns only once the other thread has released
    joinThread(thread);
    EXPECT_FALSE(tryAcquireSemaphore(semaphore));
    releaseSemaphore(semaphore);
    EXPECT_TRUE(tryAcquireSemaphore(semaphore));
}

struct Counter {
    Mutex* mutex;
    long value;
};

void* countUnderLock(void* data) {
    Counter& counter = *static_cast<Counter*>(data);
    for (int i = 0; i < 2000; i++) {
        lockMutex(counter.mutex);
        long seen = counter.value;
        counter.value = seen + 1;
        unlockMutex(counter.mutex);
    }
    return nullptr;
}

TEST(PlatformLocks, MutexSerialisesThreads) {
    Counter counter{createMutex(), 0};
    ASSERT_NE(counter.mutex, nullptr);
    ThreadHandle threads[4];
    for (ThreadHandle& thread : threads) ASSERT_TRUE(startThread(thread, countUnderLock, &counter));
    for (ThreadHandle thread : threads) joinThread(thread);
    EXPECT_EQ(counter.value, 4 * 2000);
}

// Uses most of the stack that every started thread gets.
void* useDeepStack(void* done) {
    volatile char block[THREAD_STACK_BYTES * 3 / 4];
    for (size_t i = 0; i < sizeof block; i += 4096) block[i] = char(i);
    static_cast<std::atomic<int>*>(done)->store(block[4096] + 1);
    return nullptr;
}

TEST(PlatformThreads, JoinedAndDetachedThreadsGetTheLargeStack) {
    std::atomic<int> joined{0}, detached{0};
    ThreadHandle thread;
    ASSERT_TRUE(startThread(thread, useDeepStack, &joined));
    joinThread(thread);
    EXPECT_EQ(joined.load(), 1);
    ASSERT_TRUE(startThread(thread, useDeepStack, &detached));
    detachThread(thread);
    double deadline = nowMs() + 10000;
    while (detached.load() == 0 && nowMs() < deadline) sleepMs(1);
    EXPECT_EQ(detached.load(), 1);
}

TEST(PlatformMemory, AlignedBlocksAndZeroedPages) {
    for (size_t size : {size_t(64), size_t(1152 * 132), size_t(1) << 20}) {
        void* block = alignedAlloc(size, 64);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        memset(block, 1, size);
        alignedFree(block);
    }
    const size_t bytes = size_t(8) << 20;
    auto* pages = static_cast<unsigned char*>(allocatePages(bytes));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % 4096, 0u);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; i++) nonZero += pages[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    freePages(pages, bytes);
}

TEST(PlatformClock, MillisecondsAdvanceWithSleep) {
    double start = nowMs();
    sleepMs(50);
    double elapsed = nowMs() - start;
    EXPECT_GE(elapsed, 30.0);
    EXPECT_LT(elapsed, 5000.0);
}

}  // namespace
