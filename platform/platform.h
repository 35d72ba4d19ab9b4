// SPDX-License-Identifier: GPL-3.0-or-later
// The small operating-system layer: clock, file mapping, locks, threads, memory and the
// binding of search threads to processor nodes. One implementation file per system
// (platform_linux.cpp, platform_windows.cpp); topology.cpp is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Milliseconds of a monotonic clock that does not wrap, as a double.
double nowMs();

struct MappedFile {
    const unsigned char* data;
    size_t size;
};

// Maps a whole regular file read-only; false when it cannot be opened or mapped, is empty or
// is not a regular file (a directory, FIFO or device is refused without waiting on it).
bool mapFile(const char* path, MappedFile& file);
void unmapFile(MappedFile& file);
// Size in bytes (64-bit on every system) of a regular file that can be opened for reading;
// -1 for anything else, without waiting on FIFOs or devices.
long long fileSize(const char* path);

enum FileOpening { FILE_OPENED, FILE_NOT_REGULAR, FILE_NOT_OPENED };
// Opens a regular file for reading in binary mode, with its size at the open. A directory, FIFO
// or device is refused without waiting on it or reading it (FILE_NOT_REGULAR); a file that
// cannot be opened leaves errno set (FILE_NOT_OPENED).
FileOpening openRegularFile(const char* path, FILE*& stream, long long& size);
// Opens a file for appending in binary mode, made when missing, without waiting on it: a FIFO
// that no process reads fails at once. Null, with errno set, when it cannot be opened.
FILE* openForAppending(const char* path);

// Whether something (a file, a directory, ...) is there under the path.
bool pathExists(const char* path);
// Absolute: from the root ("/" on Linux; a drive letter, "\\" or "/" on Windows).
bool isAbsolutePath(const char* path);
// The folder of the running program with its separator at the end ("" when unknown),
// looked up once.
const char* programDirectory();

// Characters that separate the directories of a list: ';' everywhere, ':' too on Linux
// (on Windows ':' belongs to drive letters).
extern const char PATH_LIST_SEPARATORS[];

struct Mutex;
Mutex* createMutex();
void lockMutex(Mutex* mutex);
void unlockMutex(Mutex* mutex);

// A lock that may be released by another thread than the one that took it.
struct Semaphore;
Semaphore* createSemaphore(int permits);
void acquireSemaphore(Semaphore* semaphore);
bool tryAcquireSemaphore(Semaphore* semaphore);
void releaseSemaphore(Semaphore* semaphore);

using ThreadHandle = uintptr_t;
using ThreadEntry = void* (*)(void*);
// The stack of every started thread: deep enough for the search at its maximum ply.
constexpr size_t THREAD_STACK_BYTES = size_t(16) << 20;
// Starts a thread with that stack; false on failure.
bool startThread(ThreadHandle& handle, ThreadEntry entry, void* argument);
void detachThread(ThreadHandle handle);
void joinThread(ThreadHandle handle);
void sleepMs(int milliseconds);

// Reads from standard input what is there, at most size bytes, waiting until something is:
// the number of bytes, 0 at the end of the input or on an error. No C library stream lock is
// held while it waits.
size_t readStandardInput(char* buffer, size_t size);

void* alignedAlloc(size_t size, size_t alignment);
void alignedFree(void* memory);

// Zero-filled, page-aligned memory straight from the system; null when not available.
void* allocatePages(size_t bytes);
void freePages(void* memory, size_t bytes);

// Binds the calling thread to the processor node of search thread threadIndex (see
// nodeOfThread); machines with one node, or without node information, leave it unbound.
void bindToProcessorNode(int threadIndex);

// What the node map is built from.
struct ProcessorTopology {
    int nodes;
    int cores;
    int logicalProcessors;
};

// The node of a search thread: cores / nodes threads on node 0, as many on node 1 and so
// on, then one thread per remaining logical processor with the nodes taken in turn. -1
// (unbound) beyond that, and on machines with fewer than two nodes.
int nodeOfThread(const ProcessorTopology& topology, int threadIndex);

// Counts a GetLogicalProcessorInformationEx buffer (the Windows record layout): node
// records, core records, and one logical processor per core, two for a core with
// simultaneous multithreading. A record with a bad size ends the walk.
ProcessorTopology countProcessorRecords(const unsigned char* records, size_t size);

constexpr int MAX_CPUS = 1024;
constexpr int MAX_NODES = 64;

struct CpuSet {
    uint64_t bits[MAX_CPUS / 64];
};

// The nodes with processors, from a Linux sysfs tree (root "/sys" on a running system).
struct NodeLayout {
    ProcessorTopology topology;
    CpuSet nodeCpus[MAX_NODES];  // per node index, in the order of the kernel's list
};

// Reads devices/system/node/has_cpu, each node's cpulist, devices/system/cpu/online and
// each processor's thread_siblings_list; topology.nodes is 0 without node information.
void readNodeLayout(const char* sysRoot, NodeLayout& layout);

// A block of text built in pieces and written to standard output in one call, so that
// lines another thread prints meanwhile never land inside it.
struct TextBlock {
    char buffer[4096];
    int length;
};
// Appends printf-style text; what does not fit is cut off.
void addText(TextBlock& block, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the block to standard output and flushes it.
void writeText(const TextBlock& block);
