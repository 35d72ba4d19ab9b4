// Self-play data generation: one game per worker thread, each worker with its own thread
// record; all workers share the engine's one transposition table.
#include "tools/lib/selfplay.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "search/internal.h"
#include "tablebase/tablebase.h"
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

struct Shared {
    const DatagenConfig* config;
    std::vector<std::string> openings;
    FILE* output;
    bool gameFile;  // whole games (gamefile.h) rather than records
    std::mutex outputLock;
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

std::string openingText(const Shared& s, uint64_t& rng) {
    if (!s.openings.empty()) return s.openings[splitMix(rng) % s.openings.size()];
    if (s.config->chess960) return chess960Fen(int(splitMix(rng) % 960));
    return START_FEN;
}

// An opening with a playable, not too lopsided position (the last try is taken as it is).
void makeOpening(Worker& w, uint64_t& rng, Board& board) {
    const Shared& s = *w.shared;
    int plies = s.config->randomPlies >= 0 ? s.config->randomPlies : s.openings.empty() ? 8 : 0;
    if (plies > MOST_RANDOM_PLIES) plies = MOST_RANDOM_PLIES;
    for (int tries = 1;; tries++) {
        board.accumulator = nullptr;
        if (!setupFromFen(board, openingText(s, rng).c_str(), s.config->chess960)) continue;
        board.accumulator = nullptr;
        if (!playRandomPlies(board, plies, rng)) continue;
        int score = searchBoard(w, board).score;
        if (tries >= OPENING_TRIES || (score <= OPENING_BOUND && score >= -OPENING_BOUND)) return;
    }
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

// The white-relative result (+1, 0, -1) once the game is decided before the move, else 2.
constexpr int UNDECIDED = 2;

// The tables' verdict on a position without castling rights that they cover; wins and
// losses that the fifty-move rule spoils count as draws.
int tablebaseResult(const Board& board) {
    if (board.castlingRookSet || countSquares(occupied(board)) > TablebaseLargest) return UNDECIDED;
    int status;
    const int wdl = probeWdl(probePositionOf(board), status);
    if (status == PROBE_FAILED) return UNDECIDED;
    const int mover = wdl > 1 ? 1 : wdl < -1 ? -1 : 0;
    return board.sideToMove == WHITE ? mover : -mover;
}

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

// Plays one game; returns its white-relative result and the number of plies.
int playGame(Worker& w, uint64_t gameIndex, int& plies) {
    uint64_t rng = w.shared->config->seed * 0x2545f4914f6cdd1dULL + gameIndex;
    splitMix(rng);
    Board board;
    makeOpening(w, rng, board);
    w.records.clear();
    w.movers.clear();
    w.moves.clear();
    w.recordPlies.clear();
    Streak resign, quiet;
    int result;
    for (plies = 0; (result = decidedBeforeSearch(board)) == UNDECIDED; plies++) {
        SearchAnswer answer = searchBoard(w, board);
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
    return result;
}

bool finished(const Shared& s) {
    const DatagenConfig& c = *s.config;
    return (c.positions && s.positions.load() >= c.positions) ||
           (c.stopRequest && c.stopRequest->load());
}

void runWorker(Worker& w) {
    Shared& s = *w.shared;
    const DatagenConfig& c = *s.config;
    while (!finished(s)) {
        uint64_t game = s.nextGame.fetch_add(1);
        if (c.games && game >= c.games) break;
        int plies;
        int result = playGame(w, game, plies);
        std::lock_guard<std::mutex> hold(s.outputLock);
        if (s.gameFile)
            appendGame(s.output, w.records, w.recordPlies, w.moves);
        else
            appendRecords(s.output, w.records.data(), w.records.size());
        s.summary.games++;
        s.summary.positions += w.records.size();
        s.summary.plies += uint64_t(plies);
        s.summary.results[1 - result]++;
        s.positions += w.records.size();
        s.games++;
    }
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

bool readOpenings(const std::string& path, std::vector<std::string>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
    return !out.empty();
}

// Opens the output for appending, first cutting off a record left half written by a run
// that was stopped while writing.
FILE* openOutput(const std::string& path) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    if (!ignored && size % sizeof(PositionRecord))
        std::filesystem::resize_file(path, size - size % sizeof(PositionRecord), ignored);
    return fopen(path.c_str(), "ab");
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
    if (!config.openingsPath.empty() && !readOpenings(config.openingsPath, s.openings)) {
        error = "cannot read openings from " + config.openingsPath;
        return false;
    }
    s.gameFile = hasGameFileName(config.outputPath);
    s.output =
        s.gameFile ? openGameOutput(config.outputPath, error) : openOutput(config.outputPath);
    if (!s.output) {
        if (error.empty()) error = "cannot append to " + config.outputPath;
        return false;
    }
    if (!config.syzygyPath.empty()) setTablebasePath(config.syzygyPath.c_str());
    ttResize(uint64_t(config.hashMegabytes));
    ttClear();
    const int count = config.threads > 0 ? config.threads : 1;
    std::vector<Worker> workers(static_cast<size_t>(count));
    for (Worker& w : workers) {
        w.shared = &s;
        w.thread = createThreads(1);
        w.limits = SearchLimits{};
        w.limits.pvLines = 1;
        w.limits.maxNodes = config.depth ? 0 : config.nodes;
        w.limits.fixedDepth = config.depth ? 1 : 0;
        w.limits.maxDepth = config.depth;
    }
    const double start = nowMs();
    std::vector<std::thread> running;
    for (Worker& w : workers) running.emplace_back(runWorker, std::ref(w));
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        for (double next = nowMs() + 10000; !done; sleepMs(100))
            if (config.progress && nowMs() >= next) {
                printProgress(s, start);
                next += 10000;
            }
    });
    for (std::thread& t : running) t.join();
    done = true;
    reporter.join();
    for (Worker& w : workers) freeThreads(w.thread);
    fclose(s.output);
    summary = s.summary;
    summary.seconds = (nowMs() - start) / 1000;
    return true;
}
