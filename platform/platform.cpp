/*
 * Wraps POSIX and pthread calls in small functions for a clock, text output, read-only file
 * mapping, locks, threads, sleeping and aligned memory. Mutexes and semaphores live on the heap
 * and are handled through pointers, while a started thread is known by an integer handle that goes
 * to either detachThread or joinThread. Text gathers in a block through addText and leaves through
 * writeText.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void addText(TextBlock& block, const char* format, ...) {
    int room = int(sizeof block.buffer) - block.length;
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(block.buffer + block.length, size_t(room), format, arguments);
    va_end(arguments);
    // vsnprintf returns the untruncated length: with room 10 and n 25 only 9 characters were
    // stored, so length grows by 9 and room stays at least 1.
    if (n > 0) block.length += n < room ? n : room - 1;
}

void writeText(const TextBlock& block) {
    fwrite(block.buffer, 1, size_t(block.length), stdout);
    fflush(stdout);
}

bool mapFile(const char* path, MappedFile& file) {
    // Cleared first, so that a failed call leaves a record unmapFile accepts.
    file = {nullptr, 0};
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    void* data = ok ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping outlives the descriptor, so it is closed on both paths.
    close(fd);
    if (data == MAP_FAILED) return false;
    madvise(data, size_t(st.st_size), MADV_RANDOM);
    file = {static_cast<const unsigned char*>(data), size_t(st.st_size)};
    return true;
}

void unmapFile(MappedFile& file) {
    if (file.data) munmap(const_cast<unsigned char*>(file.data), file.size);
    file = {nullptr, 0};
}

struct Mutex {
    pthread_mutex_t mutex;
};

Mutex* createMutex() {
    Mutex* m = new (std::nothrow) Mutex;
    if (m) pthread_mutex_init(&m->mutex, nullptr);
    return m;
}
void lockMutex(Mutex* mutex) { pthread_mutex_lock(&mutex->mutex); }
void unlockMutex(Mutex* mutex) { pthread_mutex_unlock(&mutex->mutex); }

struct Semaphore {
    sem_t sem;
};

Semaphore* createSemaphore(int permits) {
    Semaphore* s = new (std::nothrow) Semaphore;
    if (s) sem_init(&s->sem, 0, unsigned(permits));
    return s;
}

void acquireSemaphore(Semaphore* semaphore) {
    // A signal can interrupt the wait before a permit is taken; only that case is retried.
    while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
    }
}
bool tryAcquireSemaphore(Semaphore* semaphore) { return sem_trywait(&semaphore->sem) == 0; }
void releaseSemaphore(Semaphore* semaphore) { sem_post(&semaphore->sem); }

bool startThread(ThreadHandle& handle, ThreadEntry entry, void* argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(16) << 20);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, entry, argument) == 0;
    pthread_attr_destroy(&attr);
    // A failed pthread_create leaves thread undefined, hence the 0.
    handle = ok ? ThreadHandle(thread) : 0;
    return ok;
}
void detachThread(ThreadHandle handle) { pthread_detach(pthread_t(handle)); }
void joinThread(ThreadHandle handle) { pthread_join(pthread_t(handle), nullptr); }

void sleepMs(int milliseconds) {
    // 2500 becomes 2 s and 500000000 ns. nanosleep writes the remaining time back into ts, so an
    // interrupted sleep resumes instead of starting over.
    timespec ts{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void* alignedAlloc(size_t size, size_t alignment) {
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}
void alignedFree(void* memory) { free(memory); }

int nodeForThread(int) { return -1; }
