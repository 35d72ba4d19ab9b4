// SPDX-License-Identifier: GPL-3.0-or-later
// Self-play data generation: one game per worker thread, each worker with its own thread
// record and transposition table, both cleared before every try of an opening.
#include "tools/lib/selfplay.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "search/internal.h"
#include "search/tt.h"
#include "tablebase/tablebase.h"
#include "tools/lib/files.h"
#include "tools/lib/gamefile.h"
#include "tools/lib/records.h"

namespace {

constexpr int RESIGN_SCORE = 1000;                      // both sides agree on at least this for
constexpr int RESIGN_PLIES = 8;                         // this many plies in a row: a win
constexpr int DRAW_SCORE = 10;                          // both sides within this from move
constexpr int DRAW_FROM_MOVE = 40;                      // on, for
constexpr int DRAW_PLIES = 16;                          // this many plies in a row: a draw
constexpr int LONGEST_HISTORY = KEY_HISTORY_SIZE - 64;  // a longer game is drawn
constexpr int MOST_RANDOM_PLIES = 100;
constexpr int OPENING_BOUND = 400;  // openings searched beyond this are drawn again
constexpr int OPENING_TRIES = 20;

uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// An opening line is judged once: unparsable or without a legal move when it is read, and
// with no random plies after it, by its first search.
enum OpeningStatus : uint8_t { UNTRIED, USABLE, UNUSABLE };

struct Opening {
    std::string text;
    int line;
};

struct Shared {
    const DatagenConfig* config;
    std::vector<Opening> openings;
    std::unique_ptr<std::atomic<uint8_t>[]> openingStatus;
    std::atomic<size_t> usableOpenings{0};
    FILE* output;
    bool gameFile;  // whole games (gamefile.h) rather than records
    std::mutex outputLock;
    uintmax_t wholeBytes = 0;  // under outputLock: the output's size after its last whole game
    bool writeFailed = false;  // under outputLock
    // Set on a stop request, a failed write or the last usable opening gone: searches under
    // way return at once and their games are dropped.
    std::atomic<bool> halted{false};
    std::mutex failureLock;
    std::string failure;  // under failureLock; empty for a stop request
    std::atomic<uint64_t> nextGame{0};
    std::atomic<uint64_t> positions{0};
    std::atomic<uint64_t> games{0};
    DatagenSummary summary;  // under outputLock
};

struct Worker {
    Shared* shared;
    Thread* thread;
    SearchLimits limits;
    TimeBudget budget;
    std::vector<PositionRecord> records;
    std::vector<int> movers;
    std::vector<Move> moves;          // the game's moves
    std::vector<size_t> recordPlies;  // the number of moves played before each record
};

struct SearchAnswer {
    Move move;
    int score;
};

// One search of the board on the worker's own record, at the configured node count or depth.
SearchAnswer searchBoard(Worker& w, const Board& board) {
    Thread& t = *w.thread;
    w.limits.startMs = nowMs();
    prepareThread(t, board, w.limits);
    memset(static_cast<void*>(&w.budget), 0, sizeof w.budget);
    w.budget.startMs = w.limits.startMs;
    t.timer = &w.budget;
    iterativeDeepening(t);
    const int last = w.budget.lastDepth;
    return {w.budget.bestMoves[last], w.budget.values[last]};
}

int legalMoves(const Board& board, Move* list) {
    Board scratch = board;
    return collectLegalMoves(scratch, list);
}

bool playRandomPlies(Board& board, int plies, uint64_t& rng) {
    for (int i = 0; i < plies; i++) {
        Move list[MAX_MOVES];
        int count = legalMoves(board, list);
        if (count == 0) return false;
        UndoRecord undo;
        playMove(board, list[splitMix(rng) % uint64_t(count)], undo);
    }
    Move list[MAX_MOVES];
    return legalMoves(board, list) > 0;
}

// The white-relative result (+1, 0, -1) once the game is decided before the move, else 2.
constexpr int UNDECIDED = 2;

// The tables' verdict on a position without castling rights that they cover; wins and
// losses that the fifty-move rule spoils count as draws.
int tablebaseResult(const Board& board) {
    if (board.castlingRookSet || countSquares(occupied(board)) > tablebaseLargest) return UNDECIDED;
    int status;
    const int wdl = probeWdl(probePositionOf(board), status);
    if (status == PROBE_FAILED) return UNDECIDED;
    const int mover = wdl > 1 ? 1 : wdl < -1 ? -1 : 0;
    return board.sideToMove == WHITE ? mover : -mover;
}

// Ends the run at once: the searches under way return and their games are dropped. The
// first failure given is the one reported.
void halt(Shared& s, const std::string& failure) {
    {
        std::lock_guard<std::mutex> hold(s.failureLock);
        if (s.failure.empty()) s.failure = failure;
    }
    s.halted = true;
    stopFlag.store(1);
}

std::string lineName(const Shared& s, size_t index) {
    return s.config->openingsPath + ":" + std::to_string(s.openings[index].line);
}

// Marks an untried or usable line unusable, reports it once, and halts the run with the last
// usable line gone.
void dropOpening(Shared& s, size_t index, const std::string& why) {
    uint8_t status = s.openingStatus[index].load();
    while (status != UNUSABLE && !s.openingStatus[index].compare_exchange_weak(status, UNUSABLE)) {
    }
    if (status == UNUSABLE) return;
    fprintf(stderr, "datagen: %s: %s; line skipped\n", lineName(s, index).c_str(), why.c_str());
    if (--s.usableOpenings == 0) halt(s, "no usable opening line in " + s.config->openingsPath);
}

struct OpeningChoice {
    std::string text;
    long line;  // index in the openings file, -1 for none
    bool chess960;
};

// The opening of a try: a random Chess960 start position for a game drawn to start from one,
// else a line of the openings file, else (a Chess960 or) the start position.
OpeningChoice chooseOpening(const Shared& s, bool chess960Start, uint64_t& rng) {
    const DatagenConfig& c = *s.config;
    if (chess960Start) return {chess960Fen(int(splitMix(rng) % 960)), -1, true};
    if (!s.openings.empty()) {
        const long line = long(splitMix(rng) % s.openings.size());
        return {s.openings[size_t(line)].text, line, c.chess960};
    }
    if (c.chess960) return {chess960Fen(int(splitMix(rng) % 960)), -1, true};
    return {START_FEN, -1, false};
}

// Empties the worker's tables: what a search finds depends on its game alone.
void clearTables(Worker& w) {
    ttClear();
    resetThreadTables(w.thread);
}

bool withinOpeningBound(int score) { return score <= OPENING_BOUND && score >= -OPENING_BOUND; }

// An opening with a playable, not too lopsided position (the last try is taken as it is);
// false when the run halts first.
bool makeOpening(Worker& w, uint64_t& rng, Board& board) {
    Shared& s = *w.shared;
    int plies = s.config->randomPlies >= 0 ? s.config->randomPlies : s.openings.empty() ? 8 : 0;
    if (plies > MOST_RANDOM_PLIES) plies = MOST_RANDOM_PLIES;
    const bool chess960Start =
        s.config->chess960Percent > 0 && int(splitMix(rng) % 100) < s.config->chess960Percent;
    for (int tries = 1; !s.halted; tries++) {
        const OpeningChoice opening = chooseOpening(s, chess960Start, rng);
        const long line = opening.line;
        if (line >= 0 && s.openingStatus[size_t(line)] == UNUSABLE) continue;
        clearTables(w);
        if (!setupFromFen(board, opening.text.c_str(), opening.chess960)) continue;
        if (!playRandomPlies(board, plies, rng)) continue;
        if (tablebaseResult(board) != UNDECIDED) return true;  // the game ends at once
        const int score = searchBoard(w, board).score;
        if (s.halted) break;
        if (line >= 0 && plies == 0 && s.openingStatus[size_t(line)] == UNTRIED) {
            if (!withinOpeningBound(score)) {
                dropOpening(s, size_t(line),
                            "first search scores " + std::to_string(score) + ", beyond " +
                                std::to_string(OPENING_BOUND));
                continue;
            }
            uint8_t untried = UNTRIED;
            s.openingStatus[size_t(line)].compare_exchange_strong(untried, USABLE);
        }
        if (tries >= OPENING_TRIES || withinOpeningBound(score)) return true;
    }
    return false;
}

// Counts plies in a row that satisfy a condition.
struct Streak {
    int length = 0;
    int side = 0;
    bool extend(bool holds, int newSide) {
        length = holds && newSide == side ? length + 1 : holds ? 1 : 0;
        side = newSide;
        return length > 0;
    }
};

int decidedBeforeSearch(Board& board) {
    Move list[MAX_MOVES];
    if (collectLegalMoves(board, list) == 0) {
        if (!board.checkers) return 0;
        return board.sideToMove == WHITE ? -1 : 1;
    }
    if (isDraw(board, 0) || board.historyCount >= LONGEST_HISTORY) return 0;
    return tablebaseResult(board);
}

bool worthLearning(const Board& board, Move best, int score) {
    return !board.checkers && !isNoisy(board, best) && score < SCORE_DECISIVE &&
           score > -SCORE_DECISIVE;
}

int relativeResult(int whiteResult, int mover) {
    int r = mover == WHITE ? whiteResult : -whiteResult;
    return r > 0 ? RESULT_WIN : r < 0 ? RESULT_LOSS : RESULT_DRAW;
}

// Plays one game into the worker's records with its white-relative result and the number
// of plies; false when the run halts before the game ends.
bool playGame(Worker& w, uint64_t gameIndex, int& result, int& plies) {
    const Shared& s = *w.shared;
    uint64_t rng = s.config->seed * 0x2545f4914f6cdd1dULL + gameIndex;
    splitMix(rng);
    Board board;
    plies = 0;
    if (!makeOpening(w, rng, board)) return false;
    w.records.clear();
    w.movers.clear();
    w.moves.clear();
    w.recordPlies.clear();
    Streak resign, quiet;
    for (; (result = decidedBeforeSearch(board)) == UNDECIDED; plies++) {
        SearchAnswer answer = searchBoard(w, board);
        if (s.halted) return false;
        int white = board.sideToMove == WHITE ? answer.score : -answer.score;
        if (worthLearning(board, answer.move, answer.score)) {
            w.records.push_back(makeRecord(board, answer.score, RESULT_DRAW));
            w.movers.push_back(board.sideToMove);
            w.recordPlies.push_back(w.moves.size());
        }
        if (resign.extend(white >= RESIGN_SCORE || white <= -RESIGN_SCORE, white > 0) &&
            resign.length >= RESIGN_PLIES) {
            result = white > 0 ? 1 : -1;
            break;
        }
        bool level =
            board.fullMoveNumber >= DRAW_FROM_MOVE && white <= DRAW_SCORE && white >= -DRAW_SCORE;
        if (quiet.extend(level, 0) && quiet.length >= DRAW_PLIES) {
            result = 0;
            break;
        }
        UndoRecord undo;
        playMove(board, answer.move, undo);
        w.moves.push_back(answer.move);
    }
    for (size_t i = 0; i < w.records.size(); i++)
        w.records[i].result = uint8_t(relativeResult(result, w.movers[i]));
    return true;
}

bool finished(const Shared& s) {
    const DatagenConfig& c = *s.config;
    return (c.positions && s.positions.load() >= c.positions) || s.halted;
}

std::string writeFailure(const Shared& s, int error) {
    return "cannot write " + s.config->outputPath + ": " + strerror(error);
}

// Appends the worker's game to the output and adds the bytes written to wholeBytes; false
// when the write failed.
bool writeGame(Shared& s, const Worker& w) {
    if (s.gameFile) {
        const size_t bytes = appendGame(s.output, w.records, w.recordPlies, w.moves);
        s.wholeBytes += bytes;
        return bytes > 0 || w.records.empty();
    }
    if (!appendRecords(s.output, w.records.data(), w.records.size())) return false;
    s.wholeBytes += w.records.size() * sizeof(PositionRecord);
    return true;
}

void runWorker(Worker& w) {
    Shared& s = *w.shared;
    const DatagenConfig& c = *s.config;
    if (!ttUseOwnTable(uint64_t(c.hashMegabytes))) {
        halt(s, "no memory for a table of " + std::to_string(c.hashMegabytes) + " MB");
        return;
    }
    while (!finished(s)) {
        uint64_t game = s.nextGame.fetch_add(1);
        if (c.games && game >= c.games) break;
        int result, plies;
        const bool ended = playGame(w, game, result, plies);
        std::lock_guard<std::mutex> hold(s.outputLock);
        if (!ended || s.halted) {
            s.summary.dropped++;
            break;
        }
        errno = 0;
        if (!writeGame(s, w)) {
            s.writeFailed = true;
            halt(s, writeFailure(s, errno));
            break;
        }
        s.summary.games++;
        s.summary.positions += w.records.size();
        s.summary.plies += uint64_t(plies);
        s.summary.results[1 - result]++;
        s.positions += w.records.size();
        s.games++;
    }
    ttReleaseOwnTable();
}

void printProgress(const Shared& s, double start) {
    const DatagenConfig& c = *s.config;
    double seconds = (nowMs() - start) / 1000;
    double games = double(s.games.load()), positions = double(s.positions.load());
    double rate = positions / (seconds > 0 ? seconds : 1);
    double left = -1;
    if (c.positions && rate > 0) left = (double(c.positions) - positions) / rate;
    if (c.games && games > 0) left = (double(c.games) - games) * seconds / games;
    fprintf(stderr, "games %.0f positions %.0f %.0f positions/s", games, positions, rate);
    if (left >= 0) fprintf(stderr, " time left %.0f s", left > 0 ? left : 0);
    fprintf(stderr, "\n");
}

// Why the opening cannot be played, or null.
const char* openingProblem(const std::string& text, bool chess960) {
    Board board;
    const char* reason = nullptr;
    if (!setupFromFen(board, text.c_str(), chess960, &reason)) return reason;
    Move list[MAX_MOVES];
    return legalMoves(board, list) == 0 ? "no legal move" : nullptr;
}

// The non-blank lines of the openings file, those that hold no playable position reported
// and marked unusable; false with a message when none is left.
bool readOpenings(Shared& s, std::string& error) {
    const std::string& path = s.config->openingsPath;
    std::vector<char> bytes;
    std::string reason;
    if (!readDataFile(path, bytes, reason)) {
        error = "cannot read openings from " + path + ": " + reason;
        return false;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string text;
    for (int line = 1; std::getline(in, text); line++)
        if (text.find_first_not_of(" \t\r") != std::string::npos)
            s.openings.push_back({text, line});
    s.openingStatus = std::make_unique<std::atomic<uint8_t>[]>(s.openings.size());
    for (size_t i = 0; i < s.openings.size(); i++) {
        const char* problem = openingProblem(s.openings[i].text, s.config->chess960);
        s.openingStatus[i] = problem ? UNUSABLE : UNTRIED;
        if (problem)
            fprintf(stderr, "datagen: %s: %s; line skipped\n", lineName(s, i).c_str(), problem);
        else
            s.usableOpenings++;
    }
    if (s.usableOpenings == 0) error = "no usable opening line in " + path;
    return s.usableOpenings > 0;
}

// Opens the output for appending (without waiting on a FIFO), first cutting off a record left
// half written by a run that was stopped while writing; the size of the whole records goes to
// wholeBytes.
FILE* openOutput(const std::string& path, uintmax_t& wholeBytes) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    wholeBytes = ignored ? 0 : size - size % sizeof(PositionRecord);
    if (!ignored && size % sizeof(PositionRecord))
        std::filesystem::resize_file(path, wholeBytes, ignored);
    return openForAppending(path.c_str());
}

// Closes the output; after a failed write, cuts off what the failed game left in the file.
void closeOutput(Shared& s) {
    errno = 0;
    const bool closed = fclose(s.output) == 0;
    if (!closed) halt(s, writeFailure(s, errno));
    std::error_code ignored;
    if (s.writeFailed && std::filesystem::is_regular_file(s.config->outputPath, ignored))
        std::filesystem::resize_file(s.config->outputPath, s.wholeBytes, ignored);
}

// Registers the tables and says how many there are; false with a message without any.
bool useTablebases(const std::string& path, std::string& error) {
    setTablebasePath(path.c_str());
    if (registeredWdlFiles() == 0) {
        error = "no tablebase files in " + path;
        return false;
    }
    fprintf(stderr, "datagen: %d WDL and %d DTZ tablebase files in %s, largest %d pieces\n",
            registeredWdlFiles(), registeredDtzFiles(), path.c_str(), tablebaseLargest);
    return true;
}

}  // namespace

std::string chess960Fen(int n) {
    char back[9] = "........";
    auto place = [&](int nth, char piece) {
        for (int f = 0; f < 8; f++)
            if (back[f] == '.' && nth-- == 0) {
                back[f] = piece;
                return;
            }
    };
    back[2 * (n % 4) + 1] = 'B';
    n /= 4;
    back[2 * (n % 4)] = 'B';
    n /= 4;
    place(n % 6, 'Q');
    n /= 6;
    static const int KNIGHTS[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                       {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    place(KNIGHTS[n][1], 'N');
    place(KNIGHTS[n][0], 'N');
    place(0, 'R');
    place(0, 'K');
    place(0, 'R');
    std::string black(back);
    for (char& ch : black) ch = char(ch - 'A' + 'a');
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + back + " w KQkq - 0 1";
}

bool runDatagen(const DatagenConfig& config, DatagenSummary& summary, std::string& error) {
    Shared s;
    s.config = &config;
    if (!config.openingsPath.empty() && !readOpenings(s, error)) return false;
    if (!config.syzygyPath.empty() && !useTablebases(config.syzygyPath, error)) return false;
    s.gameFile = hasGameFileName(config.outputPath);
    errno = 0;
    s.output = s.gameFile ? openGameOutput(config.outputPath, s.wholeBytes, error)
                          : openOutput(config.outputPath, s.wholeBytes);
    if (!s.output) {
        if (error.empty()) error = "cannot append to " + config.outputPath + ": " + strerror(errno);
        return false;
    }
    stopFlag.store(0);
    const int count = config.threads > 0 ? config.threads : 1;
    std::vector<Worker> workers(static_cast<size_t>(count));
    for (Worker& w : workers) {
        w.shared = &s;
        w.thread = createThreads(1);
        w.limits = SearchLimits{};
        w.limits.pvLines = 1;
        w.limits.maxNodes = config.depth ? 0 : config.nodes;
        w.limits.fixedDepth = config.depth != 0;
        w.limits.maxDepth = config.depth;
    }
    const double start = nowMs();
    std::vector<std::thread> running;
    for (Worker& w : workers) running.emplace_back(runWorker, std::ref(w));
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        for (double next = nowMs() + 10000; !done; sleepMs(100)) {
            if (config.stopRequest && config.stopRequest->load() && !s.halted) halt(s, "");
            if (config.progress && nowMs() >= next) {
                printProgress(s, start);
                next += 10000;
            }
        }
    });
    for (std::thread& t : running) t.join();
    done = true;
    reporter.join();
    for (Worker& w : workers) freeThreads(w.thread);
    closeOutput(s);
    summary = s.summary;
    summary.seconds = (nowMs() - start) / 1000;
    error = s.failure;
    return error.empty();
}
