// SPDX-License-Identifier: GPL-3.0-or-later
// Game files: encoding training records as the moves between them, decoding them back.
#include "tools/lib/gamefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "board/makemove.h"
#include "platform/platform.h"
#include "tools/lib/files.h"

namespace {

constexpr size_t LENGTH_SIZE = 4;
constexpr int MOST_FOUND_PLIES = 16;        // longest gap between records searched through
constexpr long MOST_SEARCH_NODES = 200000;  // effort spent on one gap before giving up

int resultFor(const PositionRecord& start, int sideToMove) {
    return sideToMove == (start.flags & 1) ? start.result : 2 - start.result;
}

int predictedScore(int lastScore, int plies) { return plies % 2 ? -lastScore : lastScore; }

int plyOf(int fullMove, int sideToMove) { return 2 * fullMove + sideToMove; }

void putVarint(std::vector<uint8_t>& out, uint32_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(uint8_t(value | 0x80));
    out.push_back(uint8_t(value));
}

uint32_t zigzag(int value) { return value >= 0 ? uint32_t(value) * 2 : uint32_t(-value) * 2 - 1; }

int unzigzag(uint32_t value) { return value & 1 ? -int(value >> 1) - 1 : int(value >> 1); }

void putBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// The legal moves in ascending word order: the order in which a move's rank is counted.
int sortedLegalMoves(Board& board, Move* list) {
    const int count = collectLegalMoves(board, list);
    std::sort(list, list + count);
    return count;
}

// Whether a pseudo-legal move is legal. Out of check, a move that neither moves the king nor
// takes en passant nor leaves a line to the king keeps the king safe without being tried.
bool isLegal(Board& board, Move move) {
    const int king = kingSquare(board, board.sideToMove);
    const int kind = moveKind(move), from = moveFrom(move);
    if (!board.checkers && (kind == NORMAL || kind == PROMOTION) && from != king &&
        !(PieceReach[pieceCode(QUEEN, WHITE)][king] & squareBit(from)))
        return true;
    UndoRecord undo;
    playMove(board, move, undo);
    const bool legal = !moverInCheck(board, move, undo);
    takeBackMove(board, move, undo);
    return legal;
}

// The legal move of the rank, or NO_MOVE when there are not that many. Ordinary moves (kind
// 0) come first in word order, destination then origin: they are walked by destination with
// a set of origins each; the few others follow, sorted.
Move legalMoveOfRank(Board& board, int rank) {
    Move list[MAX_MOVES];
    int count = collectNoisyMoves(board, list);
    count += collectQuietMoves(board, list + count);
    Bitboard origins[64], destinations = 0;
    int others = 0;
    for (int i = 0; i < count; i++) {
        const Move m = list[i];
        if (m >> 12) {
            list[others++] = m;
            continue;
        }
        const Bitboard bit = squareBit(moveTo(m));
        if (!(destinations & bit)) origins[moveTo(m)] = 0;
        destinations |= bit;
        origins[moveTo(m)] |= squareBit(moveFrom(m));
    }
    while (destinations) {
        const int to = popLowest(destinations);
        for (Bitboard from = origins[to]; from;) {
            const Move m = makeMove(popLowest(from), to);
            if (isLegal(board, m) && rank-- == 0) return m;
        }
    }
    std::sort(list, list + others);
    for (int i = 0; i < others; i++)
        if (isLegal(board, list[i]) && rank-- == 0) return list[i];
    return NO_MOVE;
}

// Plays a move of a game being read or written; a game keeps no history of its own.
void advance(Board& board, Move move) {
    UndoRecord undo;
    playMove(board, move, undo);
    board.historyCount = 0;
}

void startGame(GameWriter& w, const PositionRecord& record, const Board& board) {
    endGame(w);
    w.board = board;
    w.start = record;
    putBytes(w.game, &record, sizeof record);
    w.lastScore = record.score;
    w.open = true;
}

// Adds the moves and the record to the open game when they reproduce the record there.
bool extendGame(GameWriter& w, const PositionRecord& record, const Move* moves, int count) {
    Board board = w.board;
    std::vector<uint8_t> ranks(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        Move list[MAX_MOVES];
        const int legal = sortedLegalMoves(board, list);
        const Move* found = std::find(list, list + legal, moves[i]);
        if (found == list + legal) return false;
        ranks[size_t(i)] = uint8_t(found - list);
        advance(board, moves[i]);
    }
    const PositionRecord made =
        makeRecord(board, record.score, resultFor(w.start, board.sideToMove));
    if (memcmp(&made, &record, sizeof record) != 0) return false;
    const int delta = record.score - predictedScore(w.lastScore, count);
    for (int i = 0; i < count; i++) {
        w.game.push_back(ranks[size_t(i)]);
        putVarint(w.game, i + 1 < count ? 0 : zigzag(delta) + 1);
    }
    w.board = board;
    w.lastScore = record.score;
    return true;
}

// Search for the moves between the open game's last position and a record.
struct PathSearch {
    Board board;
    Board target;
    PositionRecord record;
    PositionRecord start;
    long nodes = 0;
    std::unordered_set<uint64_t> failed;  // positions and plies left that lead nowhere
    Move moves[MOST_FOUND_PLIES];
};

// False when the record cannot be reached in the plies left: by its half-move clock, or when
// a side has fewer moves left than it needs to capture the pieces that the record lacks or
// to bring its pieces to the squares where the record has them and they are not now (a
// castling brings two).
bool mayReach(const PathSearch& s, int left) {
    const Board& b = s.board;
    const int clock = s.record.halfMoveClock;
    if (left <= clock && std::min(b.halfMoveClock + left, 255) != clock) return false;
    for (int colour = WHITE; colour <= BLACK; colour++) {
        const int moves = colour == b.sideToMove ? (left + 1) / 2 : left / 2;
        const int captures =
            countSquares(b.colourSets[colour ^ 1]) - countSquares(s.target.colourSets[colour ^ 1]);
        int missing = 0;
        for (int type = PAWN; type <= KING; type++)
            missing += countSquares(piecesOf(s.target, colour, type) & ~piecesOf(b, colour, type));
        const bool castles = (b.castlingRookSet & b.colourSets[colour]) != 0;
        if (captures < 0 || captures > moves || missing > moves * (castles ? 2 : 1)) return false;
    }
    return true;
}

// Moves that put a piece where the record has it are tried first, then captures.
int promise(const PathSearch& s, Move move) {
    const int to = moveTo(move);
    const int piece = moveKind(move) == PROMOTION
                          ? pieceCode(promotedType(move), s.board.sideToMove)
                          : s.board.squares[moveFrom(move)];
    return (s.target.squares[to] == piece ? 2 : 0) + (isNoisy(s.board, move) ? 1 : 0);
}

bool reachesRecord(const PathSearch& s) {
    if (occupied(s.board) != s.record.occupied) return false;
    const PositionRecord made =
        makeRecord(s.board, s.record.score, resultFor(s.start, s.board.sideToMove));
    return memcmp(&made, &s.record, sizeof made) == 0;
}

bool searchPath(PathSearch& s, int ply, int left) {
    if (left == 0) return reachesRecord(s);
    const uint64_t visit = s.board.key ^ (uint64_t(left) * 0x9e3779b97f4a7c15ULL);
    if (++s.nodes > MOST_SEARCH_NODES || !mayReach(s, left) || s.failed.count(visit)) return false;
    Move list[MAX_MOVES];
    const int count = collectLegalMoves(s.board, list);
    std::stable_sort(list, list + count,
                     [&](Move a, Move b) { return promise(s, a) > promise(s, b); });
    for (int i = 0; i < count; i++) {
        UndoRecord undo;
        playMove(s.board, list[i], undo);
        const bool found = searchPath(s, ply + 1, left - 1);
        takeBackMove(s.board, list[i], undo);
        if (found) {
            s.moves[ply] = list[i];
            return true;
        }
    }
    s.failed.insert(visit);
    return false;
}

bool hasMagic(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= GAME_FILE_MAGIC_SIZE &&
           memcmp(bytes.data(), GAME_FILE_MAGIC, GAME_FILE_MAGIC_SIZE) == 0;
}

// The whole games after the magic; false at a length that cannot be a game's.
bool findGames(const std::vector<uint8_t>& bytes, std::vector<GameSpan>& games, size_t& end,
               std::string& error) {
    end = GAME_FILE_MAGIC_SIZE;
    while (bytes.size() - end >= LENGTH_SIZE) {
        uint32_t length;
        memcpy(&length, &bytes[end], LENGTH_SIZE);
        if (length < sizeof(PositionRecord)) {
            error = "game of " + std::to_string(length) + " bytes at byte " + std::to_string(end);
            return false;
        }
        if (bytes.size() - end - LENGTH_SIZE < length) break;
        games.push_back({end + LENGTH_SIZE, length});
        end += LENGTH_SIZE + length;
    }
    return true;
}

bool decodeGame(const uint8_t* data, size_t size, std::vector<PositionRecord>& out) {
    PositionRecord start;
    memcpy(&start, data, sizeof start);
    GameReader reader;
    if (!startReading(reader, data, size, start, sizeof start)) return false;
    out.push_back(start);
    ReadStep step;
    while ((step = readNextRecord(reader)) == READ_RECORD) out.push_back(reader.last);
    return step == READ_END;
}

// Decodes the games from first to last (exclusive); the index of the first damaged one, or
// last when all are whole.
size_t decodeGames(const std::vector<uint8_t>& bytes, const std::vector<GameSpan>& games,
                   size_t first, size_t last, std::vector<PositionRecord>& out) {
    for (size_t g = first; g < last; g++)
        if (!decodeGame(&bytes[games[g].offset], games[g].size, out)) return g;
    return last;
}

}  // namespace

bool readTag(const uint8_t* data, size_t size, size_t& at, uint32_t& tag) {
    tag = 0;
    for (int shift = 0;; shift += 7) {
        if (at >= size || shift > 28) return false;
        tag |= uint32_t(data[at] & 0x7f) << shift;
        if (!(data[at++] & 0x80)) return true;
    }
}

bool startReading(GameReader& reader, const uint8_t* data, size_t size, const PositionRecord& from,
                  size_t at) {
    if (!recordToBoard(from, reader.board)) return false;
    reader.data = data;
    reader.size = size;
    reader.at = at;
    reader.last = from;
    reader.plies = 0;
    return true;
}

ReadStep readNextRecord(GameReader& r) {
    while (r.at < r.size) {
        const Move move = legalMoveOfRank(r.board, r.data[r.at++]);
        if (move == NO_MOVE) return READ_DAMAGED;
        advance(r.board, move);
        r.plies++;
        uint32_t tag;
        if (!readTag(r.data, r.size, r.at, tag)) return READ_DAMAGED;
        if (tag == 0) continue;
        const int score = predictedScore(r.last.score, r.plies) + unzigzag(tag - 1);
        if (score < INT16_MIN || score > INT16_MAX) return READ_DAMAGED;
        r.last = makeRecord(r.board, score, resultFor(r.last, r.board.sideToMove));
        r.plies = 0;
        return READ_RECORD;
    }
    return READ_END;
}

bool listGames(const std::vector<uint8_t>& bytes, std::vector<GameSpan>& games, size_t& end,
               std::string& error) {
    if (hasMagic(bytes) && findGames(bytes, games, end, error)) return true;
    if (error.empty()) error = "not a game file";
    return false;
}

bool addTrainingRecord(GameWriter& w, const PositionRecord& record, const Move* moves, int count) {
    if (w.open && count > 0 && extendGame(w, record, moves, count)) return true;
    Board board;
    if (!recordToBoard(record, board)) return false;
    startGame(w, record, board);
    return true;
}

bool addFoundRecord(GameWriter& w, const PositionRecord& record) {
    if (!w.open) return addTrainingRecord(w, record, nullptr, 0);
    PathSearch s;
    const int plies = plyOf(record.fullMove, record.flags & 1) -
                      plyOf(w.board.fullMoveNumber, w.board.sideToMove);
    if (plies < 1 || plies > MOST_FOUND_PLIES || !recordToBoard(record, s.target))
        return addTrainingRecord(w, record, nullptr, 0);
    s.board = w.board;
    s.record = record;
    s.start = w.start;
    const bool found = searchPath(s, 0, plies);
    return addTrainingRecord(w, record, s.moves, found ? plies : 0);
}

void endGame(GameWriter& w) {
    if (!w.open) return;
    const uint32_t length = uint32_t(w.game.size());
    putBytes(w.bytes, &length, sizeof length);
    putBytes(w.bytes, w.game.data(), w.game.size());
    w.game.clear();
    w.open = false;
}

size_t appendGame(FILE* file, const std::vector<PositionRecord>& records,
                  const std::vector<size_t>& recordPlies, const std::vector<Move>& moves) {
    GameWriter w;
    for (size_t i = 0; i < records.size(); i++) {
        const size_t from = i ? recordPlies[i - 1] : recordPlies[i];
        addTrainingRecord(w, records[i], moves.data() + from, int(recordPlies[i] - from));
    }
    endGame(w);
    if (w.bytes.empty()) return 0;
    const bool written =
        fwrite(w.bytes.data(), 1, w.bytes.size(), file) == w.bytes.size() && fflush(file) == 0;
    return written ? w.bytes.size() : 0;
}

bool hasGameFileName(const std::string& path) {
    const std::string extension = GAME_FILE_EXTENSION;
    return path.size() > extension.size() &&
           path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

bool isGameFile(const char* path) {
    long long size;
    std::string reason;
    FILE* file = openDataFile(path, size, reason);
    if (!file) return false;
    char magic[GAME_FILE_MAGIC_SIZE];
    const bool match = fread(magic, 1, sizeof magic, file) == sizeof magic &&
                       memcmp(magic, GAME_FILE_MAGIC, sizeof magic) == 0;
    fclose(file);
    return match;
}

bool readGameFile(const char* path, int threads, std::vector<PositionRecord>& records,
                  std::string& error) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readDataFile(path, bytes, reason)) {
        error = std::string("cannot read ") + path + ": " + reason;
        return false;
    }
    std::vector<GameSpan> games;
    size_t end;
    if (!listGames(bytes, games, end, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    const size_t parts = std::clamp<size_t>(size_t(threads), 1, std::max<size_t>(games.size(), 1));
    std::vector<std::vector<PositionRecord>> decoded(parts);
    std::vector<size_t> bounds(parts + 1), failed(parts);
    for (size_t p = 0; p <= parts; p++) bounds[p] = games.size() * p / parts;
    std::vector<std::thread> running;
    for (size_t p = 0; p < parts; p++)
        running.emplace_back([&, p] {
            failed[p] = decodeGames(bytes, games, bounds[p], bounds[p + 1], decoded[p]);
        });
    for (std::thread& t : running) t.join();
    for (size_t p = 0; p < parts; p++) {
        if (failed[p] != bounds[p + 1]) {
            const size_t at = games[failed[p]].offset - LENGTH_SIZE;
            error = std::string(path) + ": damaged game at byte " + std::to_string(at);
            return false;
        }
        records.insert(records.end(), decoded[p].begin(), decoded[p].end());
    }
    return true;
}

bool readTrainingFile(const char* path, int threads, std::vector<PositionRecord>& records,
                      std::string& error) {
    if (!isGameFile(path)) return loadCheckedRecords(path, records, error);
    const size_t first = records.size();
    return readGameFile(path, threads, records, error) && checkRecords(path, records, first, error);
}

namespace {

// The bytes of the file named by the path when it is a regular file, none when there is none, a
// FIFO or a device; false with a message when it cannot be read.
bool readExistingOutput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* file;
    long long size;
    errno = 0;
    const FileOpening opening = openRegularFile(path.c_str(), file, size);
    std::string reason = strerror(errno);
    if (opening == FILE_NOT_REGULAR || (opening == FILE_NOT_OPENED && errno == ENOENT)) return true;
    if (opening == FILE_OPENED && readOpenedFile(file, size, bytes, reason)) return true;
    error = "cannot read " + path + ": " + reason;
    return false;
}

// Cuts off a game left half written at the end of an output with games; false with a message
// when the bytes are not a game file's or cannot be cut.
bool cutToWholeGames(const std::string& path, const std::vector<uint8_t>& bytes,
                     uintmax_t& wholeBytes, std::string& error) {
    std::vector<GameSpan> games;
    size_t end;
    if (!listGames(bytes, games, end, error)) {
        error = path + ": " + error;
        return false;
    }
    std::error_code failure;
    if (end < bytes.size()) std::filesystem::resize_file(path, end, failure);
    if (failure) error = "cannot append to " + path + ": " + failure.message();
    wholeBytes = end;
    return !failure;
}

}  // namespace

FILE* openGameOutput(const std::string& path, uintmax_t& wholeBytes, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readExistingOutput(path, bytes, error) ||
        (!bytes.empty() && !cutToWholeGames(path, bytes, wholeBytes, error)))
        return nullptr;
    errno = 0;
    FILE* file = openForAppending(path.c_str());
    if (!file) {
        error = "cannot append to " + path + ": " + strerror(errno);
        return nullptr;
    }
    if (!bytes.empty()) return file;
    const bool written =
        fwrite(GAME_FILE_MAGIC, 1, GAME_FILE_MAGIC_SIZE, file) == GAME_FILE_MAGIC_SIZE &&
        fflush(file) == 0;
    if (written) {
        wholeBytes = GAME_FILE_MAGIC_SIZE;
        return file;
    }
    error = "cannot write " + path + ": " + strerror(errno);
    fclose(file);
    return nullptr;
}
