// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows layer: 64-bit tick counter, file mapping, kernel mutexes and semaphores,
// threads, and processor-group binding through functions looked up at run time.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

// GetTickCount64: milliseconds since system start, without the 49.7-day wrap of the
// 32-bit counter.
double nowMs() { return double(GetTickCount64()); }

namespace {

// Opens a file on disk for reading; INVALID_HANDLE_VALUE for anything else. Directories and
// devices are refused by their attributes before any open; pipes, consoles and the like by
// the type of the open handle.
bool isDirectoryOrDevice(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

HANDLE openDiskFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || isDirectoryOrDevice(attributes))
        return INVALID_HANDLE_VALUE;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

bool mapFile(const char* path, MappedFile& file) {
    file = {nullptr, 0};
    HANDLE handle = openDiskFile(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(handle, &size) && size.QuadPart > 0;
    HANDLE mapping =
        ok ? CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    CloseHandle(handle);
    if (!mapping) return false;
    // The view keeps the mapping and the file open by itself.
    void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!data) return false;
    file = {static_cast<const unsigned char*>(data), size_t(size.QuadPart)};
    return true;
}

void unmapFile(MappedFile& file) {
    if (file.data) UnmapViewOfFile(file.data);
    file = {nullptr, 0};
}

long long fileSize(const char* path) {
    HANDLE handle = openDiskFile(path);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(handle, &size);
    CloseHandle(handle);
    return ok ? (long long)size.QuadPart : -1;
}

// The same checks through the C library, which sets errno when the open fails.
FileOpening openRegularFile(const char* path, FILE*& stream, long long& size) {
    stream = nullptr;
    size = 0;
    if (isDirectoryOrDevice(GetFileAttributesA(path))) return FILE_NOT_REGULAR;
    FILE* file = fopen(path, "rb");
    if (!file) return FILE_NOT_OPENED;
    HANDLE handle = HANDLE(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER bytes;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) {
        fclose(file);
        return FILE_NOT_REGULAR;
    }
    stream = file;
    size = (long long)bytes.QuadPart;
    return FILE_OPENED;
}

// Opening a pipe does not wait for its other end on Windows.
FILE* openForAppending(const char* path) { return fopen(path, "ab"); }

bool pathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool isAbsolutePath(const char* path) {
    bool drive = isalpha((unsigned char)path[0]) && path[1] == ':';
    return drive || path[0] == '\\' || path[0] == '/';
}

const char* programDirectory() {
    static char directory[MAX_PATH + 1];
    static bool known = false;
    if (!known) {
        DWORD length = GetModuleFileNameA(nullptr, directory, MAX_PATH);
        if (length >= MAX_PATH) length = 0;  // cut off
        while (length > 0 && directory[length - 1] != '\\' && directory[length - 1] != '/')
            length--;
        directory[length] = '\0';
        known = true;
    }
    return directory;
}

const char PATH_LIST_SEPARATORS[] = ";";

struct Mutex {
    HANDLE handle;
};

Mutex* createMutex() {
    Mutex* m = new (std::nothrow) Mutex;
    if (m) m->handle = CreateMutexA(nullptr, FALSE, nullptr);
    return m;
}
void lockMutex(Mutex* mutex) { WaitForSingleObject(mutex->handle, INFINITE); }
void unlockMutex(Mutex* mutex) { ReleaseMutex(mutex->handle); }

struct Semaphore {
    HANDLE handle;
};

Semaphore* createSemaphore(int permits) {
    Semaphore* s = new (std::nothrow) Semaphore;
    // No ceiling below the counting limit, as with a POSIX semaphore.
    if (s) s->handle = CreateSemaphoreA(nullptr, permits, LONG_MAX, nullptr);
    return s;
}
void acquireSemaphore(Semaphore* semaphore) { WaitForSingleObject(semaphore->handle, INFINITE); }
bool tryAcquireSemaphore(Semaphore* semaphore) {
    return WaitForSingleObject(semaphore->handle, 0) == WAIT_OBJECT_0;
}
void releaseSemaphore(Semaphore* semaphore) { ReleaseSemaphore(semaphore->handle, 1, nullptr); }

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI runThread(void* data) {
    ThreadStart* start = static_cast<ThreadStart*>(data);
    ThreadStart copy = *start;
    delete start;
    copy.entry(copy.argument);
    return 0;
}

}  // namespace

bool startThread(ThreadHandle& handle, ThreadEntry entry, void* argument) {
    handle = 0;
    ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
    if (!start) return false;
    HANDLE thread = CreateThread(nullptr, THREAD_STACK_BYTES, runThread, start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    handle = ThreadHandle(thread);
    return true;
}
void detachThread(ThreadHandle handle) { CloseHandle(HANDLE(handle)); }
void joinThread(ThreadHandle handle) {
    WaitForSingleObject(HANDLE(handle), INFINITE);
    CloseHandle(HANDLE(handle));
}

void sleepMs(int milliseconds) { Sleep(DWORD(milliseconds)); }

// A closed pipe reports an error (ERROR_BROKEN_PIPE): the end of the input, as any other.
size_t readStandardInput(char* buffer, size_t size) {
    DWORD read = 0;
    DWORD wanted = size > MAXDWORD ? MAXDWORD : DWORD(size);
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, wanted, &read, nullptr)) return 0;
    return size_t(read);
}

void* alignedAlloc(size_t size, size_t alignment) { return _aligned_malloc(size, alignment); }
void alignedFree(void* memory) { _aligned_free(memory); }

void* allocatePages(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
void freePages(void* memory, size_t) {
    if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

namespace {

using InformationFunction = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                          PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
using NodeMaskFunction = BOOL(WINAPI*)(USHORT, PGROUP_AFFINITY);
using AffinityFunction = BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY);

// A Kernel32 function that older systems may lack; null when missing.
template <typename Function>
Function kernelFunction(const char* name) {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    FARPROC address = kernel ? GetProcAddress(kernel, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

ProcessorTopology readTopology() {
    const ProcessorTopology none{0, 0, 0};
    auto information = kernelFunction<InformationFunction>("GetLogicalProcessorInformationEx");
    if (!information) return none;
    // The first call only reports the size the records need.
    DWORD length = 0;
    if (information(RelationAll, nullptr, &length) || length == 0) return none;
    void* buffer = malloc(length);
    if (!buffer) return none;
    ProcessorTopology topology = none;
    if (information(RelationAll, static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer),
                    &length))
        topology = countProcessorRecords(static_cast<const unsigned char*>(buffer), length);
    free(buffer);
    return topology;
}

}  // namespace

void bindToProcessorNode(int threadIndex) {
    // Read once, by the first thread to bind.
    static const ProcessorTopology topology = readTopology();
    const int node = nodeOfThread(topology, threadIndex);
    if (node < 0) return;
    auto nodeMask = kernelFunction<NodeMaskFunction>("GetNumaNodeProcessorMaskEx");
    auto setAffinity = kernelFunction<AffinityFunction>("SetThreadGroupAffinity");
    if (!nodeMask || !setAffinity) return;
    GROUP_AFFINITY affinity{};
    if (nodeMask(USHORT(node), &affinity)) setAffinity(GetCurrentThread(), &affinity, nullptr);
}
