// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the front-end state and the UCI read loop with its dispatch table.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "search/tt.h"

Board frontBoard;
bool positionIsSet = true;
Thread* threadArray;
int multiPvSetting = 1;
bool chess960Setting = false;
// A semaphore of count 1 rather than a mutex, because the reader acquires it and the go thread
// releases it.
Semaphore* commandLock = createSemaphore(1);
std::atomic<int> searchKind{SEARCH_NONE};
// Starts at 0, so a finished infinite search sleeps until stop posts it.
Semaphore* searchRelease = createSemaphore(0);

int readNumber(const char* text) {
    // strtol returns 0 for text without a number and stops at the limits of long; the checks below
    // narrow that to int, so "3000000000" gives 2147483647 either way.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

int commandLineArgument(int argc, char** argv, int index, int fallback, int low, int high) {
    if (index >= argc) return fallback;
    int value = readNumber(argv[index]);
    // Text that is not a number also lands here, since it reads as 0: "bench abc" uses the default
    // depth.
    if (value <= 0) return fallback;
    return std::clamp(value, low, high);
}

void initEngine() {
    initTables();
    threadArray = createThreads(1);
    setupFromFen(frontBoard, START_FEN, 0);
    positionIsSet = true;
    multiPvSetting = 1;
    chess960Setting = false;
    loadDefaultNetwork();
}

namespace {

// Takes commandLock; a search that could never end by itself is stopped first, so that
// the wait cannot deadlock (the stopped search prints its best move before it releases),
// and so is every search once quit has been read.
void takeCommandLock() {
    if (searchIsUnbounded() || quitRead.load()) stopSearch();
    acquireSemaphore(commandLock);
}

bool isCommand(const char* line, const char* word) { return strcmp(line, word) == 0; }

void answerReady() {
    printf("readyok\n");
    fflush(stdout);
}

bool runUci(const char*) {
    printf("id name Tarvolin %s NNUE%s\n", TARVOLIN_VERSION, BUILD_SUFFIX);
    printf("id author Bexlow, Murrin & Pellick\n");
    printf("option name Hash type spin default 16 min 2 max 131072\n");
    printf("option name Threads type spin default 1 min 1 max 2048\n");
    printf("option name MultiPV type spin default 1 min 1 max 256\n");
    printf("option name EvalFile type string default %s\n",
           *DEFAULT_EVAL_FILE ? DEFAULT_EVAL_FILE : "<empty>");
    printf("option name MoveOverhead type spin default 100 min 0 max 10000\n");
    printf("option name SyzygyPath type string default <empty>\n");
    printf("option name SyzygyProbeDepth type spin default 0 min 0 max 127\n");
    printf("option name Ponder type check default false\n");
    printf("option name AnalysisMode type check default false\n");
    printf("option name UCI_Chess960 type check default false\n");
    printf("option name UCI_ShowWDL type check default false\n");
    printf("option name UCI_LimitStrength type check default false\n");
    printf("option name UCI_Elo type spin default %d min %d max %d\n", ELO_HIGHEST, ELO_LOWEST,
           ELO_HIGHEST);
    printf("option name Clear Hash type button\n");
    printf("option name Syzygy50MoveRule type check default true\n");
    printf("option name SyzygyProbeLimit type spin default 7 min 0 max 7\n");
    printf("uciok\n");
    fflush(stdout);
    return true;
}

// In its turn, after the commands before it; a running search is not waited for.
bool runIsReady(const char*) {
    answerReady();
    return true;
}

bool runNewGame(const char*) {
    takeCommandLock();
    clearSearchTables();
    releaseSemaphore(commandLock);
    return true;
}

bool runSetOption(const char* line) {
    takeCommandLock();
    handleSetOption(line);
    fflush(stdout);
    releaseSemaphore(commandLock);
    return true;
}

bool runPosition(const char* line) {
    takeCommandLock();
    handlePosition(line);
    releaseSemaphore(commandLock);
    return true;
}

bool runPerft(const char* line) {
    handlePerft(strlen(line) >= 6 ? line + 6 : "");
    return true;
}

bool runGo(const char* line) {
    // "go perft N", as some tools write it, is the perft command.
    if (isGoPerft(line)) return runPerft(line + 3);
    takeCommandLock();
    startGo(line);
    return true;
}

bool runQuit(const char*) { return false; }

// Protocol commands that ask nothing of this engine.
bool runIgnored(const char*) { return true; }

// "bench [depth [threads [hashMB]]]", as on the command line: with the start-up network, on a
// new table of its own size; then a new table of the engine's size.
bool runBenchCommand(const char* line) {
    constexpr int MAX_WORDS = 5;
    std::string copy = line;
    char program[] = "tarvolin";
    char* words[MAX_WORDS + 1] = {program};
    int count = 1;
    char* save = nullptr;
    for (char* word = strtok_r(copy.data(), " ", &save); word && count < MAX_WORDS;
         word = strtok_r(nullptr, " ", &save))
        words[count++] = word;
    takeCommandLock();
    const uint64_t hashMb = ttSizeMegabytes();
    runBenchWithStartNetwork(count, words);
    ttResize(hashMb);
    fflush(stdout);
    releaseSemaphore(commandLock);
    return true;
}

bool runPrint(const char*) {
    handlePrint();
    return true;
}

bool runEval(const char*) {
    handleEval();
    return true;
}

// With exact set the whole line must equal word; otherwise word need only begin the line, which
// leaves room for arguments.
struct Command {
    const char* word;
    bool exact;
    bool (*run)(const char* line);  // false leaves the loop
};

const Command COMMANDS[] = {
    {"uci", true, runUci},
    {"debug", false, runIgnored},
    {"register", false, runIgnored},
    {"isready", true, runIsReady},
    {"ucinewgame", true, runNewGame},
    {"setoption", false, runSetOption},
    {"position", false, runPosition},
    {"go", false, runGo},
    {"quit", true, runQuit},
    {"perft", false, runPerft},
    {"print", false, runPrint},
    {"eval", true, runEval},
    {"bench", false, runBenchCommand},
};

// An exact command is the whole line; the others are the line's first word.
bool matches(const Command& command, const char* line) {
    if (command.exact) return isCommand(line, command.word);
    size_t length = strlen(command.word);
    return strncmp(line, command.word, length) == 0 && (line[length] == ' ' || !line[length]);
}

bool dispatch(const char* line) {
    for (const Command& command : COMMANDS) {
        if (matches(command, line)) return command.run(line);
    }
    if (*line) {
        printf("info string Unknown command: %s\n", line);
        fflush(stdout);
    }
    return true;
}

}  // namespace

bool actOnArrival(const char* line) {
    if (isGoSearch(line)) countGoRead();
    if (isCommand(line, "isready") && searchDue()) {
        answerReady();
        return false;
    }
    if (isCommand(line, "ponderhit")) {
        ponderHitSearchesRead();
        return false;
    }
    if (isCommand(line, "stop")) {
        stopSearchesRead();
        return false;
    }
    if (isCommand(line, "quit")) {
        quitRead.store(true);
        stopSearchesRead();
    }
    return true;
}

int runUciLoop() {
    if (!startInputReader()) {
        fprintf(stderr, "Unable to start the input reader\n");
        return 1;
    }
    std::string line;
    while (nextInputLine(line) && dispatch(line.c_str())) {
    }
    // After quit the search stops; at the end of the input only a search that would wait
    // for stop does, and a bounded one runs to its end. Either prints its best move.
    takeCommandLock();
    return 0;
}
