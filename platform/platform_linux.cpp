// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux layer: POSIX clock, mapping, semaphores and threads, sysfs node binding.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

namespace {

// Opens a regular file for reading; -1 for anything else, with notRegular set when the path
// names something other than a regular file. The type is checked before the open, so that a
// FIFO or a device is never opened (that could block or act on the device), and again on the
// open file; the open does not block either way.
int openRegularDescriptor(const char* path, struct stat& st, bool& notRegular) {
    notRegular = false;
    if (stat(path, &st) != 0) return -1;
    notRegular = !S_ISREG(st.st_mode);
    if (notRegular) return -1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    notRegular = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!notRegular) return fd;
    close(fd);
    return -1;
}

}  // namespace

bool mapFile(const char* path, MappedFile& file) {
    file = {nullptr, 0};
    struct stat st;
    bool notRegular;
    int fd = openRegularDescriptor(path, st, notRegular);
    if (fd < 0) return false;
    void* data = st.st_size > 0 ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0)
                                : MAP_FAILED;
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

long long fileSize(const char* path) {
    struct stat st;
    bool notRegular;
    int fd = openRegularDescriptor(path, st, notRegular);
    if (fd < 0) return -1;
    close(fd);
    return (long long)st.st_size;
}

FileOpening openRegularFile(const char* path, FILE*& stream, long long& size) {
    stream = nullptr;
    size = 0;
    struct stat st;
    bool notRegular;
    int fd = openRegularDescriptor(path, st, notRegular);
    if (fd < 0) return notRegular ? FILE_NOT_REGULAR : FILE_NOT_OPENED;
    stream = fdopen(fd, "rb");
    if (!stream) {
        close(fd);
        return FILE_NOT_OPENED;
    }
    size = (long long)st.st_size;
    return FILE_OPENED;
}

FILE* openForAppending(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Writes wait for a slow reader as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "ab");
    if (!stream) close(fd);
    return stream;
}

bool pathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool isAbsolutePath(const char* path) { return path[0] == '/'; }

const char* programDirectory() {
    static char directory[4096];
    static bool known = false;
    if (!known) {
        ssize_t length = readlink("/proc/self/exe", directory, sizeof directory - 1);
        while (length > 0 && directory[length - 1] != '/') length--;
        directory[length > 0 ? length : 0] = '\0';
        known = true;
    }
    return directory;
}

const char PATH_LIST_SEPARATORS[] = ";:";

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
    while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
    }
}
bool tryAcquireSemaphore(Semaphore* semaphore) { return sem_trywait(&semaphore->sem) == 0; }
void releaseSemaphore(Semaphore* semaphore) { sem_post(&semaphore->sem); }

bool startThread(ThreadHandle& handle, ThreadEntry entry, void* argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, entry, argument) == 0;
    pthread_attr_destroy(&attr);
    handle = ok ? ThreadHandle(thread) : 0;
    return ok;
}
void detachThread(ThreadHandle handle) { pthread_detach(pthread_t(handle)); }
void joinThread(ThreadHandle handle) { pthread_join(pthread_t(handle), nullptr); }

void sleepMs(int milliseconds) {
    timespec ts{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

size_t readStandardInput(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return 0;
    }
}

void* alignedAlloc(size_t size, size_t alignment) {
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}
void alignedFree(void* memory) { free(memory); }

// Asks for transparent huge pages where the system grants them on request: a table probe then
// rarely misses the address translation cache. Without them the memory is the same.
void* allocatePages(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}
void freePages(void* memory, size_t bytes) {
    if (memory) munmap(memory, bytes);
}

namespace {

// The node layout, and the processors the process may use: a binding never leaves the set
// the process was started with (taskset, cpusets).
struct Binding {
    NodeLayout layout;
    cpu_set_t allowed;
};

Binding readBinding() {
    Binding binding;
    readNodeLayout("/sys", binding.layout);
    CPU_ZERO(&binding.allowed);
    if (sched_getaffinity(0, sizeof binding.allowed, &binding.allowed) != 0)
        binding.layout.topology.nodes = 0;
    return binding;
}

}  // namespace

void bindToProcessorNode(int threadIndex) {
    // Read once, by the first thread to bind, before any thread has been bound.
    static const Binding binding = readBinding();
    const int node = nodeOfThread(binding.layout.topology, threadIndex);
    if (node < 0) return;
    const CpuSet& nodeCpus = binding.layout.nodeCpus[node];
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu = 0; cpu < MAX_CPUS && cpu < CPU_SETSIZE; cpu++) {
        if ((nodeCpus.bits[cpu / 64] >> (cpu % 64) & 1) && CPU_ISSET(cpu, &binding.allowed))
            CPU_SET(cpu, &cpus);
    }
    if (CPU_COUNT(&cpus) > 0) sched_setaffinity(0, sizeof cpus, &cpus);
}
