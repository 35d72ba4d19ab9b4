// The setoption command: recognise an option by its line prefix, apply it, confirm it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
#include "search/tt.h"
#include "tablebase/tablebase.h"

namespace {

void setHash(int megabytes) {
    uint64_t wanted = ttRoundedSize(uint64_t(megabytes));
    uint64_t inUse = ttResize(uint64_t(megabytes));
    if (inUse != wanted) {
        printf("info string Unable to allocate %dMB; using %dMB\n", int(wanted), int(inUse));
    }
    printf("info string set Hash to %dMB\n", int(inUse));
}

void setThreads(int count) {
    Thread* threads = createThreads(count);
    if (threads) {
        freeThreads(threadArray);
        threadArray = threads;
    } else {
        printf("info string Unable to create %d threads; keeping %d\n", count,
               threadArray[0].threadCount);
    }
    printf("info string set Threads to %d\n", threadArray[0].threadCount);
}

void setMultiPv(int lines) {
    multiPvSetting = lines;
    printf("info string set MultiPV to %d\n", lines);
}

char* copyText(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// A path that cannot be mapped, names a directory or holds less than a whole network counts
// as missing. Either way the evaluations cached by threads and table under the old network
// are dropped.
void setEvalFile(const char* path) {
    if (!networkName || strcmp(networkName, path) != 0) {
        free(networkName);
        networkName = nullptr;
        MappedFile file;
        if (mapFile(path, file) && loadNetwork(file.data, file.size))
            networkName = copyText(path);
        else
            printf("info string Network not found; Disabling NNUE\n");
        unmapFile(file);
        resetThreadTables(threadArray);
        ttClear();
    }
    printf("info string set EvalFile to %s\n", path);
}

void setMoveOverhead(int milliseconds) {
    MoveOverhead = milliseconds;
    printf("info string set MoveOverhead to %d\n", milliseconds);
}

void setSyzygyProbeDepth(int plies) {
    SyzygyProbeDepth = plies;
    printf("info string set SyzygyProbeDepth to %u\n", unsigned(plies));
}

void setSyzygyPath(const char* value) {
    setTablebasePath(value);
    printf("info string set SyzygyPath to %s\n", value);
}

struct StringOption {
    const char* prefix;
    void (*apply)(const char* value);
};

struct SpinOption {
    const char* prefix;
    int low;
    int high;
    void (*apply)(int value);
};

struct CheckOption {
    const char* prefix;
    const char* name;
    int* setting;
};

const SpinOption SPIN_OPTIONS[] = {
    {"setoption name Hash value ", 2, 131072, setHash},
    {"setoption name Threads value ", 1, 2048, setThreads},
    {"setoption name MultiPV value ", 1, 256, setMultiPv},
    {"setoption name MoveOverhead value ", 0, 10000, setMoveOverhead},
    {"setoption name SyzygyProbeDepth value ", 0, 127, setSyzygyProbeDepth},
};

const StringOption STRING_OPTIONS[] = {
    {"setoption name SyzygyPath value ", setSyzygyPath},
};

const CheckOption CHECK_OPTIONS[] = {
    {"setoption name AnalysisMode value ", "AnalysisMode", &AnalysisMode},
    {"setoption name UCI_Chess960 value ", "UCI_Chess960", &chess960Setting},
};

// The text after the prefix when the line starts with it, else null.
const char* valueAfter(const char* line, const char* prefix) {
    size_t length = strlen(prefix);
    return strncmp(line, prefix, length) == 0 ? line + length : nullptr;
}

void setCheck(const CheckOption& option, const char* value) {
    for (int on = 0; on < 2; on++) {
        const char* word = on ? "true" : "false";
        if (strncmp(value, word, strlen(word)) != 0) continue;
        *option.setting = on;
        printf("info string set %s to %s\n", option.name, word);
        return;
    }
}

}  // namespace

void handleSetOption(const char* line) {
    if (const char* path = valueAfter(line, "setoption name EvalFile value ")) {
        setEvalFile(path);
        return;
    }
    for (const SpinOption& option : SPIN_OPTIONS) {
        const char* value = valueAfter(line, option.prefix);
        if (!value) continue;
        option.apply(std::clamp(readNumber(value), option.low, option.high));
        return;
    }
    for (const StringOption& option : STRING_OPTIONS) {
        if (const char* value = valueAfter(line, option.prefix)) {
            option.apply(value);
            return;
        }
    }
    for (const CheckOption& option : CHECK_OPTIONS) {
        const char* value = valueAfter(line, option.prefix);
        if (!value) continue;
        setCheck(option, value);
        return;
    }
}
