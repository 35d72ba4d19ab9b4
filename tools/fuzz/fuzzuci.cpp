// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the engine with generated and damaged UCI input and checks that it never
// crashes, never hangs (every readyok and best move within a bound) and never answers a
// move that is illegal in the position it was given.
// Usage: fuzzuci ENGINE [lines per process [processes [seed [bound ms [log directory]]]]]
// Each process runs one engine with its own seed; its input is kept in
// <log directory>/fuzz-<process>.in so that a finding can be replayed. Exit status 0 when
// nothing was found.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/makemove.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "frontend/frontend.h"
#include "tests/support/engine_process.h"
#include "tools/lib/arguments.h"
#include "tools/lib/processes.h"

namespace {

using testsupport::EngineProcess;
using testsupport::monotonicMs;

// Feeds an engine process random lines and judges its answers against a second copy of the game.
// Each worker runs one Session, whose run method draws lines from the generator functions and
// passes them to send, which logs a line, replays it on the local front end and queues a snapshot
// for a go command. Output comes back through readFor and take, and a best move is checked against
// the oldest snapshot. The mirrored state lives in the front end's globals frontBoard,
// positionIsSet and chess960Setting, so main calls initEngine before it creates the Session.
struct Random {
    uint64_t state;
    uint64_t next() { return nextRandom(state); }
    // n must be positive: zero would divide by zero, so callers check that a string or list has
    // entries first.
    int below(int n) { return int(next() % uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(int(N))];
    }
};

// Besides ordinary positions these hold castling rights written as file letters (HFhf), rights
// claimed for a missing rook, a stalemate, a checkmate, a halfmove clock of 99 and pawns one step
// from promotion.
const char* const SEED_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "4QQ2/5Q2/k4K2/7Q/4Q3/1R2Q3/8/2R1Q3 w - - 0 1",
    "r3k2r/8/8/8/8/8/8/4K2R w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/R4K1R w KQ - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 80",
    "7k/6Q1/6K1/8/8/8/8/8 b - - 0 80",
    "8/8/4k3/8/8/4K3/8/8 w - - 99 120",
    "8/P7/8/8/8/8/p7/K6k w - - 0 1",
};

// damagedFen measures this with strlen, so a zero byte inside would hide what follows it. A hex
// digit written directly after one of the escapes would be read as part of that escape.
const char* const FEN_ALPHABET = "pnbrqkPNBRQK0123456789/ -wbKQkqABCDEFGHabcdefgh\x01\x7f\xff";

// Engine-side commands for the options; values include the odd ones (negative, zero,
// beyond the range, not numbers, missing). Hash and Threads stay small: the machine is
// shared and a huge table is no fault.
const char* const OPTION_LINES[] = {
    "setoption name Hash value 1",
    "setoption name Hash value 2",
    "setoption name Hash value 17",
    "setoption name Hash value 64",
    "setoption name Hash value -5",
    "setoption name Hash value abc",
    "setoption name Hash value ",
    "setoption name Hash",
    "setoption name Threads value 1",
    "setoption name Threads value 2",
    "setoption name Threads value 3",
    "setoption name Threads value 0",
    "setoption name Threads value -7",
    "setoption name Threads value x",
    "setoption name MultiPV value 1",
    "setoption name MultiPV value 3",
    "setoption name MultiPV value 0",
    "setoption name MultiPV value 256",
    "setoption name MultiPV value 99999",
    "setoption name MultiPV value -3",
    "setoption name MoveOverhead value 0",
    "setoption name MoveOverhead value 10000",
    "setoption name MoveOverhead value -1",
    "setoption name MoveOverhead value 50",
    "setoption name SyzygyProbeDepth value 0",
    "setoption name SyzygyProbeDepth value 300",
    "setoption name SyzygyProbeDepth value -2",
    "setoption name SyzygyPath value /nonexistent",
    "setoption name SyzygyPath value <empty>",
    "setoption name SyzygyPath value /tmp:/nonexistent::",
    "setoption name EvalFile value /nonexistent.nnue",
    "setoption name EvalFile value /dev/null",
    "setoption name EvalFile value /etc/passwd",
    "setoption name EvalFile value <empty>",
    "setoption name Ponder value true",
    "setoption name Ponder value maybe",
    "setoption name AnalysisMode value true",
    "setoption name AnalysisMode value false",
    "setoption name AnalysisMode value 1",
    "setoption name UCI_Chess960 value true",
    "setoption name UCI_Chess960 value false",
    "setoption name UCI_Chess960 value truest",
    "setoption name UCI_Chess960 value TRUE",
    "setoption name uci_chess960 value True",
    "setoption name UCI_CHESS960 value false",
    "setoption name UCI_Chess960 Value true",
    "setoption name UCI_ShowWDL value true",
    "setoption name UCI_ShowWDL value false",
    "setoption name UCI_LimitStrength value true",
    "setoption name UCI_LimitStrength value false",
    "setoption name UCI_Elo value 0",
    "setoption name UCI_Elo value 1800",
    "setoption name UCI_Elo value 99999",
    "setoption name Clear Hash",
    "setoption name Clear Hash value now",
    "setoption name Syzygy50MoveRule value false",
    "setoption name Syzygy50MoveRule value true",
    "setoption name SyzygyProbeLimit value 0",
    "setoption name SyzygyProbeLimit value 4",
    "setoption name SyzygyProbeLimit value -1",
    "setoption name SyzygyProbeLimit value 99",
    "setoption name multipv value 3",
    "setoption name threads value 2",
    "setoption name NoSuchOption value 3",
    "setoption name",
    "setoption",
    "setoption name  Hash  value  8",
};

// Shared by goLine, which writes these words, and freeGoWords, which skips the word after them. A
// value word missing here would have its value taken for a keyword or a root move.
const char* const GO_VALUE_WORDS[] = {"wtime",     "btime", "winc",    "binc",
                                      "movestogo", "depth", "movetime"};

// The empty entry leaves two spaces or a trailing one after the go word, so the next word of the
// line, if there is one, stands where the value belongs.
const char* const ODD_NUMBERS[] = {"0",    "-1",         "-99999",      "1",  "x",          "",
                                   "12ab", "2147483647", "-2147483648", "+5", "99999999999"};

// A small, ordinary value for a go word.
std::string smallValue(Random& r, const char* word) {
    // The results stay under the limits goLine uses for long searches (depth at most 7 against 10,
    // the rest at most 2999 against 5000), so a small value does not ask for a stop.
    if (!strcmp(word, "depth")) return std::to_string(1 + r.below(7));
    if (!strcmp(word, "movestogo")) return std::to_string(1 + r.below(40));
    if (!strcmp(word, "movetime")) return std::to_string(1 + r.below(300));
    if (!strcmp(word, "winc") || !strcmp(word, "binc")) return std::to_string(r.below(100));
    return std::to_string(r.below(3000));
}

bool isNumberAbove(const std::string& value, long limit) {
    // strtol reads leading digits and gives 0 for text without them: "12ab" counts as 12, "x" as
    // 0. A number too large for long is clamped to its maximum and still compares as above.
    return !value.empty() && strtol(value.c_str(), nullptr, 10) > limit;
}

// The engine's view of the game, kept with the engine's own position code: what a best
// move is checked against.
struct Mirror {
    // Held by value, because later position lines change frontBoard while a go command still waits
    // for its answer.
    Board board;
    bool hasPosition;
};

Mirror mirrorNow() { return {frontBoard, positionIsSet}; }

// A sent line as the engine's reader sees it: cut at the first carriage return.
std::string readerView(const std::string& sent) { return sent.substr(0, sent.find('\r')); }

// Searching backwards from index 0 tests the start of the line alone, where find would scan a long
// line to its end. No word boundary is required, so "position" also matches a longer first word.
bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // Runs of spaces give no empty words: "go  depth 3" becomes go, depth and 3.
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The words of a go command that are not the value of a value word: the ones that can be
// keywords or root moves.
std::vector<std::string> freeGoWords(const std::string& text) {
    std::vector<std::string> words = wordsOf(text), free;
    // Starts at 1 to pass over "go" itself. From "go depth 3 searchmoves e2e4" the words
    // searchmoves and e2e4 remain.
    for (size_t i = 1; i < words.size(); i++) {
        bool takesValue = false;
        for (const char* word : GO_VALUE_WORDS) takesValue |= words[i] == word;
        // The next word is consumed as the value whatever it is: in "go wtime searchmoves e2e4"
        // the word searchmoves is wtime's value, so the search counts as unrestricted.
        if (takesValue)
            i++;
        else
            free.push_back(words[i]);
    }
    return free;
}

std::string lowerCase(std::string text) {
    // The cast is needed because tolower is undefined for negative values other than EOF, which a
    // signed char above 0x7f would give.
    for (char& c : text) c = char(tolower((unsigned char)c));
    return text;
}

// Only position commands and the Chess960 option change the game; the option's name and
// the words true and false are read in any letter case, the other words as written.
void mirrorLine(const std::string& line) {
    // Handled by the same code the engine is built on, so a damaged FEN or move list is accepted,
    // cut or refused here by that code's rules rather than by a second parser.
    if (startsWith(line, "position")) handlePosition(line.c_str());
    const std::string before = "setoption name ", name = "uci_chess960", after = " value ";
    if (!startsWith(line, before.c_str())) return;
    size_t at = before.size();
    // The prefix test above guarantees that the line is at least this long; substr would throw for
    // a start beyond the end.
    if (lowerCase(line.substr(at, name.size())) != name) return;
    at += name.size();
    // Matched as written, so "setoption name UCI_Chess960 Value true" changes nothing here.
    if (line.compare(at, after.size(), after) != 0) return;
    std::string value = lowerCase(line.substr(at + after.size()));
    // A prefix is enough: "truest" and "TRUE" both switch the setting on, while a value such as
    // "1" leaves it as it was.
    if (startsWith(value, "true")) chess960Setting = true;
    if (startsWith(value, "false")) chess960Setting = false;
}

std::vector<std::string> legalTexts(Board board) {
    Move legal[MAX_MOVES];
    int count = collectLegalMoves(board, legal);
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        char text[8];
        // The board's chess960 flag selects the notation, so that castling moves compare equal to
        // the engine's text. The longest move text, a promotion, has five characters and fits the
        // buffer.
        moveToText(legal[i], text, board.chess960);
        texts.push_back(text);
    }
    return texts;
}

// A random legal game from the board, as move texts, some of them damaged.
std::string moveList(Random& r, Board board, int plies) {
    std::string list;
    for (int p = 0; p < plies; p++) {
        Move legal[MAX_MOVES];
        int count = collectLegalMoves(board, legal);
        // Ends the game at mate or stalemate, where there is no move to draw, and before the key
        // history is full.
        if (count == 0 || board.historyCount >= KEY_HISTORY_SIZE - 1) break;
        Move move = legal[r.below(count)];
        char text[8];
        moveToText(move, text, board.chess960);
        std::string token = text;
        // Two tokens in a hundred get one character replaced; the space among the choices can
        // split a token in two. The undamaged move is still the one played below, so the later
        // texts continue a legal game.
        if (r.chance(2)) token[size_t(r.below(int(token.size())))] = "a1h8QxZ "[r.below(8)];
        list += " " + token;
        UndoRecord undo;
        playMove(board, move, undo);
        // A capture or pawn move makes earlier positions unreachable, so their keys can be
        // dropped. Without this a game of a thousand plies would soon hit the history limit above.
        if (board.halfMoveClock == 0) board.historyCount = 0;
    }
    return list;
}

std::string damagedFen(Random& r, std::string fen) {
    int edits = 1 + r.below(4);
    // Erasures can use up a very short string, and drawing an index from an empty one would divide
    // by zero.
    for (int e = 0; e < edits && !fen.empty(); e++) {
        size_t at = size_t(r.below(int(fen.size())));
        char c = FEN_ALPHABET[r.below(int(strlen(FEN_ALPHABET)))];
        int kind = r.below(3);
        // The three kinds replace, insert and erase; the last makes no use of the character drawn.
        if (kind == 0) fen[at] = c;
        if (kind == 1) fen.insert(at, 1, c);
        if (kind == 2) fen.erase(at, 1);
    }
    return fen;
}

std::string positionLine(Random& r) {
    std::string fen = r.chance(40) ? START_FEN : r.pick(SEED_FENS);
    if (r.chance(30)) fen = damagedFen(r, fen);
    // The second chance applies to what the first leaves: 5% are a bare "position", 28.5% use
    // startpos and 66.5% a FEN.
    std::string line = r.chance(5)    ? "position"
                       : r.chance(30) ? "position startpos"
                                      : "position fen " + fen;
    // The board the move list is played from must match what the line sets up, or its moves would
    // be mostly illegal. A bare "position" keeps the present board.
    Board start = frontBoard;
    if (startsWith(line, "position startpos")) setupFromFen(start, START_FEN, chess960Setting);
    if (startsWith(line, "position fen")) setupFromFen(start, fen.c_str(), chess960Setting);
    if (r.chance(70)) {
        // Now and then a long game: past a thousand plies the line runs to several kilobytes.
        int plies = r.chance(5) ? 300 + r.below(1100) : r.below(40);
        // Zero plies are possible and give the word "moves" with nothing after it.
        line += " moves" + moveList(r, start, plies);
    }
    return line;
}

// A go command and whether it may run until stopped.
struct GoLine {
    std::string text;
    // Tells Session::run to send a stop, since a search without a near limit would otherwise count
    // as overdue.
    bool mayRunLong;
};

GoLine goLine(Random& r) {
    GoLine go{"go", false};
    int words = r.below(5);
    // Set by value words other than depth. Without one, a depth of 1 to 6 is appended at the end,
    // so "go" becomes for example "go depth 4" and "go infinite" also gets a depth.
    bool timed = false;
    for (int i = 0; i < words; i++) {
        int kind = r.below(10);
        if (kind < 6) {
            const char* word = r.pick(GO_VALUE_WORDS);
            std::string value = r.chance(20) ? r.pick(ODD_NUMBERS) : smallValue(r, word);
            go.text += std::string(" ") + word + (r.chance(3) ? "" : " " + value);
            timed |= strcmp(word, "depth") != 0;
            // Judged by the drawn value even when it was left out of the text; at worst this
            // brings an unneeded stop. The limit is 10 for depth and 5000 for the other words.
            go.mayRunLong |= isNumberAbove(value, strcmp(word, "depth") ? 5000 : 10);
        } else if (kind == 6) {
            go.text += " infinite";
            go.mayRunLong = true;
        } else if (kind == 7) {
            go.text += " ponder";
            go.mayRunLong = true;
        } else if (kind == 8) {
            go.text += " searchmoves";
            // frontBoard is the position the engine has at this point, as goLine is called
            // directly before its line is sent. The list may also stay empty, leaving searchmoves
            // without moves.
            std::vector<std::string> legal = legalTexts(frontBoard);
            for (int m = r.below(4); m > 0 && !legal.empty(); m--)
                go.text += " " + legal[size_t(r.below(int(legal.size())))];
            if (r.chance(30)) go.text += " e2e5 a7a8q";
        } else {
            go.text += r.chance(50) ? " nonsense" : "  ";
        }
    }
    if (!words || !timed) go.text += " depth " + std::to_string(1 + r.below(6));
    return go;
}

std::string garbageLine(Random& r) {
    std::string line;
    // Mostly 0 to 59 bytes, and in three cases of a hundred 2000 to 6999, to exercise long lines.
    int length = r.chance(3) ? 2000 + r.below(5000) : r.below(60);
    for (int i = 0; i < length; i++) {
        char c = char(1 + r.below(255));
        // A newline would split the text into two lines for the engine, and the second could be a
        // command the mirror knows nothing of.
        if (c == '\n') c = ' ';
        line += c;
    }
    // Start with a letter that begins no command: the damaged bytes follow.
    return "x" + line;
}

std::string otherLine(Random& r) {
    // Repeated entries raise the odds of a line. "isready " with its trailing space is not counted
    // by send as a request, so no readyok is expected for it.
    static const char* const LINES[] = {
        "isready", "isready", "isready", "stop",     "stop",     "ponderhit",  "print",
        "eval",    "perft 1", "perft 3", "perft",    "perft -4", "perft x",    "ucinewgame",
        "uci",     "",        "   ",     "go\r",     "stop\r",   "isready\r",  "Stop",
        "quitx",   "evals",   "perft 2", "isready ", "printx",   "ponderhit ", "eval\r"};
    return r.pick(LINES);
}

// One go command awaiting its best move, with the position at the time it was sent, as further
// position lines may follow before the answer.
struct PendingGo {
    Mirror mirror;
    std::string text;
};

// One engine under test with its generator, its unanswered requests and its findings. The first
// finding ends the loop of generated lines.
class Session {
public:
    // Multiplying by an odd constant keeps different seeds apart modulo 2^64, and the index
    // separates the processes of one run: seed 0 with process 0 starts from state 1. If the log
    // cannot be opened, input_ is null and the session runs without it.
    Session(const std::string& engine, int index, uint64_t seed, int boundMs,
            const std::string& log)
        : engine_(engine),
          random_{seed * 0x9e3779b97f4a7c15ULL + uint64_t(index) + 1},
          boundMs_(boundMs),
          index_(index) {
        std::string path = log + "/fuzz-" + std::to_string(index) + ".in";
        input_ = fopen(path.c_str(), "w");
    }
    ~Session() {
        if (input_) fclose(input_);
    }

    int run(int lines) {
        if (!engine_.started()) return finding("the engine did not start");
        // The number of lines still to send before a stop, or -1 when none is due. With 2 after
        // "go infinite", two more lines go out and the stop precedes the third; with 0 it precedes
        // the next line.
        int stopIn = -1;
        for (int i = 0; i < lines && findings_ == 0; i++) {
            if (stopIn == 0) send("stop");
            if (stopIn >= 0) stopIn--;
            // The bounds below are cumulative: 20% position lines, 18% go, 10% options, 5% garbage
            // and 47% from otherLine.
            int kind = random_.below(100);
            if (kind < 20) {
                send(positionLine(random_));
            } else if (kind < 38) {
                GoLine go = goLine(random_);
                send(go.text);
                if (go.mayRunLong)
                    stopIn = go.text.find("infinite") != std::string::npos ? random_.below(4) : 0;
            } else if (kind < 48) {
                send(random_.pick(OPTION_LINES));
            } else if (kind < 53) {
                send(garbageLine(random_));
            } else {
                send(otherLine(random_));
            }
            // Nine pauses in ten are under 4 ms, so many lines reach the engine while a search is
            // still running.
            int pause = random_.chance(10) ? random_.below(60) : random_.below(4);
            readFor(pause);
            if (stalled()) return findings_;
        }
        // Ends a search still running without limit, so that its best move falls due; the loop
        // below then waits until no answer is outstanding or the bound has passed.
        send("stop");
        send("isready");
        while (findings_ == 0 && (pendingReady_ > 0 || !pendingGos_.empty())) {
            readFor(50);
            if (stalled()) break;
        }
        send("quit");
        int status = engine_.waitExit(10000);
        // Takes the lines printed up to the exit, so that a surplus readyok or best move is still
        // reported.
        readFor(0);
        std::string errors = engine_.errorOutput(1000);
        // The text is searched before the status is looked at because the undefined-behaviour
        // sanitizer by default reports and carries on, which can leave an exit status of 0. A
        // report together with a bad status makes one finding.
        if (errors.find("runtime error") != std::string::npos ||
            errors.find("Sanitizer") != std::string::npos)
            finding("sanitizer report:\n" + errors.substr(0, 4000));
        else if (status != 0)
            finding("exit status " + std::to_string(status) + "\n" + errors.substr(0, 2000));
        return findings_;
    }

    long sent() const { return sentLines_; }

private:
    void send(const std::string& text) {
        if (input_) fprintf(input_, "%s\n", text.c_str());
        // Kept short for the report: at most 12 lines of up to 200 characters, the oldest dropped
        // first.
        recent_.push_back(text.substr(0, 200));
        if (recent_.size() > 12) recent_.pop_front();
        // Mirror, counters and engine get the same cut line and so agree on what was sent: "go\r"
        // counts as a go and "isready\r" as an isready.
        const std::string line = readerView(text);
        mirrorLine(line);
        if (line == "isready") pendingReady_++;
        // Any line beginning with go queues an entry, which holds because the generators write no
        // other line with that start. Each entry demands one best move.
        if (startsWith(line, "go")) pendingGos_.push_back({mirrorNow(), line});
        sentLines_++;
        if (!engine_.send(line)) finding("the engine closed its input");
    }

    void readFor(int ms) {
        double deadline = monotonicMs() + ms;
        std::string line;
        for (;;) {
            // Clamped at zero, so that lines already waiting are still read after the deadline.
            // readFor(0) thus empties what is there and returns at the first read without a line.
            int wait = std::max(0, int(deadline - monotonicMs()));
            if (engine_.readLine(line, wait))
                take(line);
            else if (monotonicMs() >= deadline)
                return;
        }
    }

    // Only answers count as progress: a search that loops may still print.
    void take(const std::string& line) {
        if (line == "readyok" || startsWith(line, "bestmove ")) progressMs_ = monotonicMs();
        if (line == "readyok") {
            // Tests the count before lowering it: with one request due, 1 passes and 0 remains;
            // with none due, the 0 is a finding.
            if (pendingReady_-- <= 0) finding("readyok without isready");
        } else if (startsWith(line, "bestmove ")) {
            checkBestMove(line);
        }
    }

    void checkBestMove(const std::string& line) {
        if (pendingGos_.empty()) return (void)finding("best move without go: " + line);
        // Answers are matched in the order of the go commands, so one missing or surplus best move
        // would shift those after it.
        PendingGo go = pendingGos_.front();
        pendingGos_.pop_front();
        char best[16] = "", word[16] = "", ponder[16] = "";
        // The width 15 leaves room for the terminating zero. "bestmove e2e4" gives 1 field,
        // "bestmove e2e4 ponder e7e5" gives 3.
        int fields = sscanf(line.c_str(), "bestmove %15s %15s %15s", best, word, ponder);
        std::vector<std::string> legal =
            go.mirror.hasPosition ? legalTexts(go.mirror.board) : std::vector<std::string>{};
        const std::vector<std::string> words = freeGoWords(go.text);
        const bool restricted = contains(words, "searchmoves");
        // The legal moves that the go command permits: with searchmoves, those named among its
        // free words. Damaged or illegal names match nothing and drop out.
        std::vector<std::string> allowed;
        for (const std::string& m : legal)
            if (!restricted || contains(words, m.c_str())) allowed.push_back(m);
        if (allowed.empty()) allowed = legal;  // a list without a legal move restricts nothing
        // With no legal move, as after mate, stalemate or without a position, the answer must be
        // 0000; otherwise 0000 is not in the list and fails.
        bool ok = allowed.empty() ? !strcmp(best, "0000") : contains(allowed, best);
        // A ponder move belongs to the position after the best move, so that move is played on a
        // copy first: from the start position "bestmove e2e4 ponder e7e5" passes because e7e5 is
        // legal for Black then.
        if (ok && fields == 3 && !strcmp(word, "ponder")) {
            Board after = go.mirror.board;
            Move list[MAX_MOVES];
            int count = collectLegalMoves(after, list);
            Move played = findMoveByText(list, count, best, after.chess960);
            UndoRecord undo;
            playMove(after, played, undo);
            ok = contains(legalTexts(after), ponder);
        }
        if (!ok) {
            char fen[128] = "(no position)";
            if (go.mirror.hasPosition) writeFen(go.mirror.board, fen);
            finding("illegal answer \"" + line + "\" to \"" + go.text + "\" in " + fen);
        }
    }

    // Compares whole texts, so "a7a8" does not pass where the legal move is "a7a8q".
    static bool contains(const std::vector<std::string>& list, const char* text) {
        for (const std::string& m : list)
            if (m == text) return true;
        return false;
    }

    // True (with a finding) when an answer is overdue or the engine has gone.
    bool stalled() {
        if (findings_) return true;
        bool waiting = pendingReady_ > 0 || !pendingGos_.empty();
        // While nothing is due the clock moves along, so the first request after an idle spell
        // gets the full bound. An answer restarts it too: with two due and a bound of 30000 ms,
        // the second has 30000 ms from the first.
        if (!waiting) progressMs_ = monotonicMs();
        if (waiting && monotonicMs() - progressMs_ > boundMs_)
            return finding("no answer within " + std::to_string(boundMs_) + " ms (" +
                           std::to_string(pendingReady_) + " readyok and " +
                           std::to_string(pendingGos_.size()) + " best moves due)");
        return false;
    }

    // Returns the running total, which is at least 1, so a caller can return the result directly
    // as a count or, in stalled, as true.
    int finding(const std::string& what) {
        findings_++;
        fprintf(stderr, "fuzz process %d, line %ld: %s\n  last lines sent:\n", index_, sentLines_,
                what.c_str());
        for (const std::string& line : recent_) fprintf(stderr, "    %s\n", line.c_str());
        return findings_;
    }

    EngineProcess engine_;
    Random random_;
    int boundMs_;
    int index_;
    FILE* input_ = nullptr;
    long sentLines_ = 0;
    int findings_ = 0;
    // Counts isready lines not yet answered by readyok.
    int pendingReady_ = 0;
    // Time of the last readyok or best move, or of the last check at which nothing was due.
    double progressMs_ = monotonicMs();
    // Oldest first, in the order sent.
    std::deque<PendingGo> pendingGos_;
    std::deque<std::string> recent_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fuzzuci ENGINE [lines [processes [seed [bound ms [log dir]]]]]\n");
        return 2;
    }
    const std::string engine = argv[1];
    uint64_t lineCount, processCount, seed, bound;
    if (!readPlacedWhole("fuzzuci", argc, argv, 2, {"lines", 1, INT_MAX, 3000}, lineCount) ||
        !readPlacedWhole("fuzzuci", argc, argv, 3, {"processes", 1, 1024, 4}, processCount) ||
        !readPlacedWhole("fuzzuci", argc, argv, 4, {"seed", 0, UINT64_MAX, 1}, seed) ||
        !readPlacedWhole("fuzzuci", argc, argv, 5, {"bound ms", 1, INT_MAX, 30000}, bound))
        return 2;
    // The ranges given above end at INT_MAX or below, so these conversions lose nothing.
    const int lines = int(lineCount), processes = int(processCount), boundMs = int(bound);
    const std::string log = argc > 6 ? argv[6] : ".";

    // The workers share the seed and differ by their index p, which the Session mixes into its
    // generator and its log name.
    const std::vector<int> statuses = runProcesses(processes, [&](int p) -> int {
        // The mirror runs the engine's own position code, which prints its messages.
        if (!freopen("/dev/null", "w", stdout)) return 2;
        initEngine();
        Session session(engine, p, seed, boundMs, log);
        int found = session.run(lines);
        fprintf(stderr, "fuzz process %d: %ld lines, %d findings\n", p, session.sent(), found);
        // Out at once, without waiting for the engine to end.
        _exit(found ? 1 : 0);
    });
    // Counts workers, not findings: a worker fails by exit status 1 after a finding, by 2 when its
    // output could not be redirected, or by ending in a crash.
    const int failed = int(std::count_if(statuses.begin(), statuses.end(),
                                         [](int status) { return !endedWell(status); }));
    printf("fuzz: %d processes x %d lines, seed %llu: %s\n", processes, lines,
           (unsigned long long)seed, findingsText(failed).c_str());
    return failed ? 1 : 0;
}
