// SPDX-License-Identifier: GPL-3.0-or-later
// The front end: command loop state, the commands and the two command-line modes.
#pragma once

#include <atomic>

#include "board/moves.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"

constexpr int LINE_BUFFER_SIZE = 8192;
constexpr int GO_TEXT_SIZE = 512;

// One go command handed to the go thread.
struct GoRequest {
    int pvOption;
    char commandText[GO_TEXT_SIZE];
    const Board* board;
    Thread* threadArray;
};

// The words of a go command, before they become SearchLimits.
enum GoValue : int { WTIME, BTIME, WINC, BINC, MOVESTOGO, DEPTH, MOVETIME, GO_VALUE_COUNT };

struct GoWords {
    int values[GO_VALUE_COUNT];
    bool given[GO_VALUE_COUNT];
    bool isInfinite;
    bool restrictMoves;
    bool ponder;
    int moveCount;
    Move moves[256];
};

// What kind of search the go thread runs: the reader answers isready at once, and stops
// the search before taking the lock, while a search runs that cannot end by itself.
// "stop" turns an infinite search into a bounded one.
enum SearchKind : int { SEARCH_NONE, SEARCH_BOUNDED, SEARCH_INFINITE, SEARCH_PONDER };

extern Board frontBoard;
// False after a rejected position command, until the next valid one: go, print, perft and
// eval then refuse to work on a board the GUI did not send.
extern bool positionIsSet;
extern Thread* threadArray;
extern int multiPvSetting;
extern bool chess960Setting;
extern Semaphore* commandLock;
extern std::atomic<int> searchKind;
// Posted by "stop" and "ponderhit": the go thread of a search that may not answer yet
// waits on it.
extern Semaphore* searchRelease;

// atoi that saturates instead of overflowing.
int readNumber(const char* text);
// Numeric argument argv[index]: absent, zero or negative gives the fallback; clamped.
int commandLineArgument(int argc, char** argv, int index, int fallback, int low, int high);

void initEngine();
int runUciLoop();
int runBench(int argc, char** argv);
int runEvalBook(int argc, char** argv);

void handleSetOption(const char* line);
void handlePosition(const char* line);
// Called by the reader with commandLock taken; the go thread releases it.
void startGo(const char* line);
// An infinite search, or one that ponders, answers only after "stop" (or "ponderhit").
bool searchIsUnbounded();
// "stop" and "ponderhit": end the search or its pondering and let its best move out.
void stopSearch();
void ponderHit();
void handlePrint();
void handlePerft(const char* line);
void handleEval();
// Prints that there is no position when none is set; true when there is one.
bool havePosition();

// Splits a go command into its words; legal moves named by a word go into words.moves.
void readGoWords(const char* text, const Move* legal, int legalCount, int chess960, GoWords& words);
void fillSearchLimits(const GoWords& words, int sideToMove, int legalCount, int pvOption,
                      SearchLimits& limits);
// "bestmove ..." text of the best-move line, newline included (needs 32 characters).
void formatBestMove(Move best, Move ponder, int chess960, char* buffer);
