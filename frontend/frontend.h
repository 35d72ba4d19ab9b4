// SPDX-License-Identifier: GPL-3.0-or-later
// The front end: command loop state, the commands and the two command-line modes.
#pragma once

#include <atomic>
#include <string>

#include "board/moves.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"

// Longer input lines are refused whole, with one info string.
constexpr size_t MAX_LINE_BYTES = size_t(1) << 20;

// One go command handed to the go thread.
struct GoRequest {
    int pvOption;
    std::string commandText;
    const Board* board;
    Thread* threadArray;
};

// The words of a go command, before they become SearchLimits.
enum GoValue : int {
    WTIME,
    BTIME,
    WINC,
    BINC,
    MOVESTOGO,
    DEPTH,
    MOVETIME,
    NODES,
    MATE,
    GO_VALUE_COUNT
};

struct GoWords {
    int values[GO_VALUE_COUNT];
    bool given[GO_VALUE_COUNT];
    bool isInfinite;  // "infinite", or no word that limits the search
    bool restrictMoves;
    bool ponder;
    int moveCount;
    Move moves[256];
};

// What kind of search the go thread runs (SEARCH_NONE once its best move is due): a command
// that takes the lock stops a search that cannot end by itself first. "stop" turns an
// infinite search into a bounded one.
enum SearchKind : int { SEARCH_NONE, SEARCH_BOUNDED, SEARCH_INFINITE, SEARCH_PONDER };

extern Board frontBoard;
// False after a rejected position command, until the next valid one: go, print, perft and
// eval then refuse to work on a board the GUI did not send.
extern bool positionIsSet;
extern Thread* threadArray;
extern int multiPvSetting;
extern bool chess960Setting;
extern bool limitStrengthSetting;
extern int eloSetting;
extern Semaphore* commandLock;
extern std::atomic<int> searchKind;
// Posted by "stop" and "ponderhit": the go thread of a search that may not answer yet
// waits on it.
extern Semaphore* searchRelease;
// Set once quit has been read: from then on no command waits for a search to end by itself.
extern std::atomic<bool> quitRead;

// atoi that saturates instead of overflowing.
int readNumber(const char* text);
// Numeric argument argv[index]: absent, zero or negative gives the fallback; clamped.
int commandLineArgument(int argc, char** argv, int index, int fallback, int low, int high);

// The network the program loads at start, its EvalFile default, named when it is built;
// empty: none.
#if defined(TARVOLIN_EVALFILE)
constexpr const char* DEFAULT_EVAL_FILE = TARVOLIN_EVALFILE;
#else
constexpr const char* DEFAULT_EVAL_FILE = "";
#endif

// Start-up: the tables, one thread, the start position and the default network.
void initEngine();
int runUciLoop();

// Starts the thread that reads standard input; false when it cannot be started.
bool startInputReader();
// Run by the input reader on each line as it arrives, before the line is queued: acts at
// once on what may not wait behind a running search. False when the line needs nothing more.
bool actOnArrival(const char* line);
// The next line for the command loop, in the order read, waiting for one; false at the end
// of the input. A refused (too long) line is reported here, in its turn, and skipped.
bool nextInputLine(std::string& line);
int runBench(int argc, char** argv);
int runEvalBook(int argc, char** argv);

void handleSetOption(const char* line);
// Loads the network of DEFAULT_EVAL_FILE, if any; says so only when it cannot.
void loadDefaultNetwork();
// The bench of the command line, from the command loop: with the network the program starts
// with (none, the one in use set aside meanwhile, or the default one, loaded for it when
// another is in use and the other loaded again afterwards).
int runBenchWithStartNetwork(int argc, char** argv);
// Forgets what earlier searches learnt: the transposition table and the threads' histories.
void clearSearchTables();
void handlePosition(const char* line);
// Called by the reader with commandLock taken; the go thread releases it.
void startGo(const char* line);
// An infinite search, or one that ponders, answers only after "stop" (or "ponderhit").
bool searchIsUnbounded();
// Ends the running search (or its pondering) and lets its best move out.
void stopSearch();
// "go" lines that start a search, and "go perft", which is the perft command.
bool isGoSearch(const char* line);
bool isGoPerft(const char* line);
// A search runs, or a go read has yet to start one.
bool searchDue();
// Called by the input reader, in the order read: each go line that starts a search, and
// "stop" and "ponderhit", which act on every search of a go read before them, begun or not.
void countGoRead();
void stopSearchesRead();
void ponderHitSearchesRead();
void handlePrint();
// depthText: what follows "perft "; depths past MAX_PERFT_DEPTH are refused with a message.
void handlePerft(const char* depthText);
void handleEval();
// Prints that there is no position when none is set; true when there is one.
bool havePosition();

// Splits a go command into its words; legal moves named by a word go into words.moves.
void readGoWords(const char* text, const Move* legal, int legalCount, int chess960, GoWords& words);
void fillSearchLimits(const GoWords& words, int sideToMove, int legalCount, int pvOption,
                      SearchLimits& limits);
// The UCI_Elo range: the strengths measured.
constexpr int ELO_LOWEST = 1320;
constexpr int ELO_HIGHEST = 2360;
// The strength level of an Elo setting: 0 the weakest play, 1 the strongest limited play.
double strengthLevel(int elo);
// Limits a search to the play of the level; seed draws its choice among the lines.
void weakenLimits(double level, int candidates, uint64_t seed, SearchLimits& limits);
// "bestmove ..." text of the best-move line, newline included (needs 32 characters).
void formatBestMove(Move best, Move ponder, int chess960, char* buffer);
