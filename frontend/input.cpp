// SPDX-License-Identifier: GPL-3.0-or-later
// The input reader: a thread of its own reads standard input whatever the command loop is
// doing, hands each line to actOnArrival and queues it for the loop, in order.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "frontend/frontend.h"

std::atomic<bool> quitRead{false};

namespace {

constexpr size_t CHUNK_BYTES = 65536;
// While the loop waits for a search, the queue may grow up to this; then the reader waits.
constexpr size_t MAX_QUEUED_BYTES = size_t(64) << 20;

enum LineKind { LINE_TEXT, LINE_TOO_LONG, LINE_END };

struct InputLine {
    std::string text;
    LineKind kind;
};

struct InputQueue {
    Mutex* lock;
    Semaphore* lines;  // one permit per queued line
    Semaphore* room;   // posted when a line is taken while the reader waits for room
    std::deque<InputLine> entries;
    size_t bytes;
    bool readerWaits;
};

// Made once and never freed: the reader may still be blocked in a read while the process ends.
InputQueue* queue;

void push(std::string text, LineKind kind) {
    lockMutex(queue->lock);
    while (queue->bytes > MAX_QUEUED_BYTES) {
        queue->readerWaits = true;
        unlockMutex(queue->lock);
        acquireSemaphore(queue->room);
        lockMutex(queue->lock);
    }
    queue->bytes += text.size();
    queue->entries.push_back({std::move(text), kind});
    unlockMutex(queue->lock);
    releaseSemaphore(queue->lines);
}

// One whole line, its newline taken off; false once nothing more is to be read.
bool takeLine(std::string& line, bool tooLong) {
    if (tooLong) {
        push(std::string(), LINE_TOO_LONG);
        return true;
    }
    size_t carriageReturn = line.find('\r');
    if (carriageReturn != std::string::npos) line.resize(carriageReturn);
    if (actOnArrival(line.c_str())) push(std::move(line), LINE_TEXT);
    return !quitRead.load();
}

// Reads lines until quit or the end of the input, which is queued after the last line.
void readLines() {
    static char chunk[CHUNK_BYTES];
    std::string line;
    bool tooLong = false;
    while (size_t count = readStandardInput(chunk, sizeof chunk)) {
        const char* at = chunk;
        const char* end = chunk + count;
        while (at < end) {
            const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
            const char* lineEnd = newline ? newline : end;
            if (!tooLong) line.append(at, lineEnd);
            if (line.size() > MAX_LINE_BYTES) {
                tooLong = true;
                line.clear();
            }
            if (!newline) break;
            if (!takeLine(line, tooLong)) return;
            line.clear();
            tooLong = false;
            at = newline + 1;
        }
    }
    // A last line without a newline still counts.
    if ((!line.empty() || tooLong) && !takeLine(line, tooLong)) return;
    push(std::string(), LINE_END);
}

void* readInput(void*) {
    readLines();
    // The thread waits for the end of the process rather than ending just before it: under
    // Wine, a thread that ends while the process exits has been seen to get the process
    // killed instead of ending with its status.
    Semaphore* never = createSemaphore(0);
    for (;;) acquireSemaphore(never);
}

}  // namespace

bool startInputReader() {
    queue = new InputQueue{createMutex(), createSemaphore(0), createSemaphore(0), {}, 0, false};
    ThreadHandle handle;
    if (!startThread(handle, readInput, nullptr)) return false;
    detachThread(handle);
    return true;
}

bool nextInputLine(std::string& line) {
    for (;;) {
        acquireSemaphore(queue->lines);
        lockMutex(queue->lock);
        InputLine entry = std::move(queue->entries.front());
        queue->entries.pop_front();
        queue->bytes -= entry.text.size();
        if (queue->readerWaits) {
            queue->readerWaits = false;
            releaseSemaphore(queue->room);
        }
        unlockMutex(queue->lock);
        if (entry.kind == LINE_END) return false;
        if (entry.kind == LINE_TEXT) {
            line = std::move(entry.text);
            return true;
        }
        printf("info string Line of more than %d bytes ignored\n", int(MAX_LINE_BYTES));
        fflush(stdout);
    }
}
