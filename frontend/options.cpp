// SPDX-License-Identifier: GPL-3.0-or-later
// The setoption command: recognise an option by its name, apply it, confirm it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/nnue/nnue.h"
#include "frontend/frontend.h"
#include "search/tt.h"
#include "tablebase/tablebase.h"

namespace {

// Applies setoption lines. handleSetOption looks the name up in three tables, for numbers, strings
// and checks, and the first match is applied through the entry's function or setting pointer,
// usually with a confirming info string. Setters may replace the threads, the hash table or the
// network, so the caller holds commandLock meanwhile.
void setHash(int megabytes) {
    uint64_t wanted = ttRoundedSize(uint64_t(megabytes));
    uint64_t inUse = ttResize(uint64_t(megabytes));
    // Compared with the rounded request, not the typed number, so rounding alone does not count as
    // a failed allocation.
    if (inUse != wanted) {
        printf("info string Unable to allocate %dMB; using %dMB\n", int(wanted), int(inUse));
    }
    printf("info string set Hash to %dMB\n", int(inUse));
}

void setThreads(int count) {
    // The new threads are created before the old ones are freed, so on failure the engine keeps a
    // working set.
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
    // Takes effect at the next go, when startGo copies it into the request.
    multiPvSetting = lines;
    printf("info string set MultiPV to %d\n", lines);
}

// The caller owns the copy and must release it with free, as setEvalFile does; null when memory
// runs out.
char* copyText(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Names the network in use (null: none) and drops the evaluations that threads and table
// cached under the one before.
void useNetwork(const char* path) {
    free(networkName);
    networkName = path ? copyText(path) : nullptr;
    clearSearchTables();
}

// A relative path that names nothing in the working directory is looked for beside the
// program.
std::string locate(const std::string& path) {
    if (path.empty() || isAbsolutePath(path.c_str()) || pathExists(path.c_str())) return path;
    std::string beside = programDirectory() + path;
    return *programDirectory() && pathExists(beside.c_str()) ? beside : path;
}

// A path that cannot be mapped or names a directory counts as missing and disables the
// network; a file that is not a network is refused, and the network in use stays. Either says
// so in one line; true when the network of the path is in use.
bool changeNetwork(const std::string& path) {
    if (networkName && path == networkName) return true;
    MappedFile file{};
    const bool mapped = mapFile(path.c_str(), file);
    const char* fault = mapped ? loadNetwork(file.data, file.size) : nullptr;
    unmapFile(file);
    if (!mapped) {
        printf("info string Network %s not found; using the hand-written evaluation\n",
               path.c_str());
        useNetwork(nullptr);
    } else if (fault) {
        printf("info string Network %s refused: %s; still using %s\n", path.c_str(), fault,
               networkName ? networkName : "the hand-written evaluation");
    } else {
        useNetwork(path.c_str());
    }
    return mapped && !fault;
}

// Only a loaded network (or none asked for) is confirmed.
void setEvalFile(const char* value) {
    if (!*value || strcmp(value, "<empty>") == 0) {
        if (networkName) useNetwork(nullptr);
        printf("info string set EvalFile to <empty>\n");
        return;
    }
    const std::string path = locate(value);
    if (changeNetwork(path)) printf("info string set EvalFile to %s\n", path.c_str());
}

void setMoveOverhead(int milliseconds) {
    moveOverheadSetting = milliseconds;
    printf("info string set MoveOverhead to %d\n", milliseconds);
}

void setSyzygyProbeDepth(int plies) {
    syzygyProbeDepthSetting = plies;
    printf("info string set SyzygyProbeDepth to %u\n", unsigned(plies));
}

void setSyzygyProbeLimit(int pieces) {
    syzygyProbeLimitSetting = pieces;
    printf("info string set SyzygyProbeLimit to %d\n", pieces);
}

void setElo(int elo) {
    eloSetting = elo;
    printf("info string set UCI_Elo to %d\n", elo);
}

void clearHash() {
    clearSearchTables();
    printf("info string Hash cleared\n");
}

// Each directory of the list located as an EvalFile is, the separators kept.
void setSyzygyPath(const char* value) {
    std::string located, directory;
    for (const char* at = value;; at++) {
        if (*at && !strchr(PATH_LIST_SEPARATORS, *at)) {
            directory += *at;
            continue;
        }
        located += locate(directory);
        directory.clear();
        if (!*at) break;
        located += *at;
    }
    setTablebasePath(located.c_str());
    printf("info string set SyzygyPath to %s\n", located.c_str());
}

struct StringOption {
    const char* name;
    void (*apply)(const char* value);
};

// Both bounds are inclusive and enforced by handleSetOption, so the apply functions receive a
// value already in range.
struct SpinOption {
    const char* name;
    int low;
    int high;
    void (*apply)(int value);
};

struct CheckOption {
    const char* name;
    bool* setting;
};

struct ButtonOption {
    const char* name;
    void (*press)();
};

const SpinOption SPIN_OPTIONS[] = {
    {"Hash", 2, 131072, setHash},
    {"Threads", 1, 2048, setThreads},
    {"MultiPV", 1, 256, setMultiPv},
    {"MoveOverhead", 0, 10000, setMoveOverhead},
    {"SyzygyProbeDepth", 0, 127, setSyzygyProbeDepth},
    {"SyzygyProbeLimit", 0, 7, setSyzygyProbeLimit},
    {"UCI_Elo", ELO_LOWEST, ELO_HIGHEST, setElo},
};

const StringOption STRING_OPTIONS[] = {
    {"EvalFile", setEvalFile},
    {"SyzygyPath", setSyzygyPath},
};

const CheckOption CHECK_OPTIONS[] = {
    {"AnalysisMode", &analysisModeSetting},         {"UCI_Chess960", &chess960Setting},
    {"UCI_LimitStrength", &limitStrengthSetting},   {"UCI_ShowWDL", &showWdlSetting},
    {"Syzygy50MoveRule", &syzygy50MoveRuleSetting},
};

const ButtonOption BUTTON_OPTIONS[] = {
    {"Clear Hash", clearHash},
};

// The text after word when the text begins with it, letters compared without regard to
// case; else null.
const char* afterWordIgnoringCase(const char* text, const char* word) {
    // If the text ends first, its terminator differs from the letter expected and the loop returns
    // before reading further. The casts matter because tolower is undefined for negative char
    // values.
    for (; *word; text++, word++) {
        if (tolower((unsigned char)*text) != tolower((unsigned char)*word)) return nullptr;
    }
    return text;
}

// The text after "setoption name NAME" when the line names the option (its letters in any
// case); else null.
const char* afterOptionName(const char* line, const char* name) {
    constexpr char NAME_WORD[] = "setoption name ";
    if (strncmp(line, NAME_WORD, strlen(NAME_WORD)) != 0) return nullptr;
    return afterWordIgnoringCase(line + strlen(NAME_WORD), name);
}

// The value of "setoption name NAME value VALUE" when the line sets the option name; else null.
const char* optionValue(const char* line, const char* name) {
    constexpr char VALUE_WORD[] = " value ";
    const char* after = afterOptionName(line, name);
    if (!after || strncmp(after, VALUE_WORD, strlen(VALUE_WORD)) != 0) return nullptr;
    return after + strlen(VALUE_WORD);
}

// Declared for GUIs; setting them changes nothing.
const char* const DECLARED_ONLY[] = {"Ponder"};

bool isName(const char* text, const char* name) {
    const char* after = afterWordIgnoringCase(text, name);
    return after && !*after;
}

template <typename Option, size_t N>
bool namesOneOf(const char* text, const Option (&options)[N]) {
    for (const Option& option : options)
        if (isName(text, option.name)) return true;
    return false;
}

// One line on a setoption that set nothing: an unknown name or a missing value. A declared
// option without effect stays silent.
void reportUnset(const char* line) {
    constexpr char NAME_WORD[] = "setoption name ";
    if (strncmp(line, NAME_WORD, strlen(NAME_WORD)) != 0) {
        printf("info string No option name in: %s\n", line);
        return;
    }
    std::string name = line + strlen(NAME_WORD);
    size_t at = name.find(" value ");
    if (at == std::string::npos && name.ends_with(" value")) at = name.size() - 6;
    if (at != std::string::npos) name.resize(at);
    for (const char* declared : DECLARED_ONLY)
        if (isName(name.c_str(), declared)) return;
    const char* text = name.c_str();
    if (namesOneOf(text, SPIN_OPTIONS) || namesOneOf(text, STRING_OPTIONS) ||
        namesOneOf(text, CHECK_OPTIONS))
        printf("info string No value given for option %s\n", text);
    else
        printf("info string Unknown option: %s\n", text);
}

void setCheck(const CheckOption& option, const char* value) {
    for (bool on : {false, true}) {
        const char* word = on ? "true" : "false";
        if (!afterWordIgnoringCase(value, word)) continue;
        *option.setting = on;
        printf("info string set %s to %s\n", option.name, word);
        return;
    }
}

}  // namespace

void loadDefaultNetwork() {
    if (*DEFAULT_EVAL_FILE) changeNetwork(DEFAULT_EVAL_FILE);
    fflush(stdout);
}

int runBenchWithStartNetwork(int argc, char** argv) {
    if (!*DEFAULT_EVAL_FILE) {
        char* inUse = networkName;
        networkName = nullptr;
        const int status = runBench(argc, argv);
        networkName = inUse;
        return status;
    }
    const std::string inUse = networkName ? networkName : "";
    const bool other = inUse != DEFAULT_EVAL_FILE;
    if (other) changeNetwork(DEFAULT_EVAL_FILE);
    const int status = runBench(argc, argv);
    if (other && inUse.empty()) useNetwork(nullptr);
    if (other && !inUse.empty()) changeNetwork(inUse);
    return status;
}

void clearSearchTables() {
    resetThreadTables(threadArray);
    ttClear();
}

void handleSetOption(const char* line) {
    for (const ButtonOption& option : BUTTON_OPTIONS) {
        // A value given to a button is ignored.
        const char* after = afterOptionName(line, option.name);
        if (after && (*after == '\0' || strncmp(after, " value", 6) == 0)) {
            option.press();
            return;
        }
    }
    for (const SpinOption& option : SPIN_OPTIONS) {
        if (const char* value = optionValue(line, option.name)) {
            option.apply(std::clamp(readNumber(value), option.low, option.high));
            return;
        }
    }
    for (const StringOption& option : STRING_OPTIONS) {
        if (const char* value = optionValue(line, option.name)) {
            option.apply(value);
            return;
        }
    }
    for (const CheckOption& option : CHECK_OPTIONS) {
        if (const char* value = optionValue(line, option.name)) {
            setCheck(option, value);
            return;
        }
    }
    reportUnset(line);
}
