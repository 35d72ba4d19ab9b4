// The small operating-system layer: clock, file mapping, locks, threads, aligned memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Monotonic milliseconds as a double.
double nowMs();

struct MappedFile {
    const unsigned char* data;
    size_t size;
};

// Maps a whole file read-only; false when it cannot be opened or mapped.
bool mapFile(const char* path, MappedFile& file);
void unmapFile(MappedFile& file);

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
// Starts a thread with a stack large enough for the search; false on failure.
bool startThread(ThreadHandle& handle, ThreadEntry entry, void* argument);
void detachThread(ThreadHandle handle);
void joinThread(ThreadHandle handle);
void sleepMs(int milliseconds);

void* alignedAlloc(size_t size, size_t alignment);
void alignedFree(void* memory);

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

// Processor node for a search thread; -1 means no binding (the only answer here).
int nodeForThread(int threadIndex);
