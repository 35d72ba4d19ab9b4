// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer's store of game files (tools/lib/gamefile.h): the games kept as their bytes, a
// few per position, and decoded into records on the fly, loaded with ctypes (gamestore.py).
//
// Each file's records are numbered in file order. The trainer marks the records it trains on
// (keep), and the store then numbers the kept records of all files one after another
// (select); gather decodes kept records by that number. A record is decoded from the last
// snapshot before it in its game (the game's start record, or a record kept every interval
// records of the game with the offset of the entry after it), so that a record costs a few
// plies of decoding whatever its place in the game.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/attacks.h"
#include "board/psqt.h"
#include "tools/lib/files.h"
#include "tools/lib/gamefile.h"

namespace {

constexpr size_t LENGTH_SIZE = 4;

struct Snapshot {
    PositionRecord record;
    uint32_t at;     // offset of the entry after it in its game
    uint32_t index;  // its record number in the game
};

struct StoreFile {
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<GameSpan> games;
    std::vector<uint64_t> firstRecord;    // per game, and the file's record count at the end
    std::vector<uint64_t> kept;           // a bit per record
    std::vector<uint64_t> keptBefore;     // per game, and the file's kept count at the end
    std::vector<uint32_t> firstSnapshot;  // per game, and the snapshot count at the end
    std::vector<Snapshot> snapshots;
};

struct GameStore {
    std::vector<std::unique_ptr<StoreFile>> files;
    std::vector<uint64_t> keptBefore;  // per file, and the kept count at the end
    uint32_t interval;
};

// A reader of kept records: the game it is in and its record number there.
struct Cursor {
    GameReader reader;
    const StoreFile* file = nullptr;
    size_t game = 0;
    uint64_t index = 0;
};

void setError(char* error, int size, const std::string& text) {
    snprintf(error, size_t(size), "%s", text.c_str());
}

std::string damagedAt(const StoreFile& file, size_t game) {
    return file.path + ": damaged game at byte " +
           std::to_string(file.games[game].offset - LENGTH_SIZE);
}

// The training records of a game counted from its tags alone; 0 when an entry runs past it.
uint64_t countRecords(const uint8_t* data, size_t size) {
    uint64_t count = 1;
    for (size_t at = sizeof(PositionRecord); at < size;) {
        at++;  // the move's rank
        uint32_t tag;
        if (!readTag(data, size, at, tag)) return 0;
        count += tag != 0;
    }
    return count;
}

bool startGame(Cursor& c, const StoreFile& file, size_t game) {
    const uint8_t* data = &file.bytes[file.games[game].offset];
    PositionRecord start;
    memcpy(&start, data, sizeof start);
    c.file = &file;
    c.game = game;
    c.index = 0;
    return startReading(c.reader, data, file.games[game].size, start, sizeof start);
}

bool readRecord(Cursor& c) {
    if (readNextRecord(c.reader) != READ_RECORD) return false;
    c.index++;
    return true;
}

// The number of parts that count things are cut into for up to threads threads.
size_t partsFor(size_t count, int threads) {
    return std::clamp<size_t>(size_t(threads), 1, std::max<size_t>(count, 1));
}

// Runs work(p, first, last) for each part p of [0, count) cut into parts, each on a thread.
template <typename Work>
void inParallel(size_t count, size_t parts, Work work) {
    std::vector<std::thread> running;
    for (size_t p = 0; p < parts; p++)
        running.emplace_back([&, p] { work(p, count * p / parts, count * (p + 1) / parts); });
    for (std::thread& t : running) t.join();
}

// The game of a file holding its record number.
size_t gameOf(const StoreFile& file, uint64_t record) {
    return size_t(std::upper_bound(file.firstRecord.begin(), file.firstRecord.end(), record) -
                  file.firstRecord.begin() - 1);
}

// What went wrong in decoding a range of records: the first damaged game, or the first record
// that is no training position and its problem.
struct RangeFault {
    size_t game = SIZE_MAX;
    uint64_t record = UINT64_MAX;
    const char* problem = nullptr;
};

// Decodes the records [first, last) of games [from, to) of the file into out (record first
// at out[0]), checking each (recordProblem); false with the fault at the first that fails.
bool decodeRange(const StoreFile& file, size_t from, size_t to, uint64_t first, uint64_t last,
                 PositionRecord* out, RangeFault& fault) {
    for (size_t g = from; g < to; g++) {
        Cursor c;
        const uint64_t base = file.firstRecord[g], end = std::min(file.firstRecord[g + 1], last);
        for (bool whole = startGame(c, file, g);; whole = readRecord(c)) {
            if (!whole) {
                fault.game = g;
                return false;
            }
            const uint64_t record = base + c.index;
            if (record >= first) {
                out[record - first] = c.reader.last;
                if ((fault.problem = recordProblem(c.reader.last))) {
                    fault.record = record;
                    return false;
                }
            }
            if (record + 1 >= end) break;
        }
    }
    return true;
}

bool isKept(const StoreFile& file, uint64_t record) {
    return file.kept[record / 64] >> (record % 64) & 1;
}

// The snapshots of a game with kept records, every interval records where the record gives
// back the game's board; false when the game is damaged.
bool snapshotGame(const StoreFile& file, size_t game, uint32_t interval,
                  std::vector<Snapshot>& out) {
    Cursor c;
    if (!startGame(c, file, game)) return false;
    const uint64_t count = file.firstRecord[game + 1] - file.firstRecord[game];
    uint64_t due = interval;
    while (c.index + 1 < count) {
        if (!readRecord(c)) return false;
        if (c.index < due) continue;
        Board rebuilt;
        if (recordToBoard(c.reader.last, rebuilt) &&
            rebuilt.castlingRookSet == c.reader.board.castlingRookSet &&
            rebuilt.enPassantSquare == c.reader.board.enPassantSquare) {
            out.push_back({c.reader.last, uint32_t(c.reader.at), uint32_t(c.index)});
            due = c.index + interval;
        }
    }
    return readNextRecord(c.reader) == READ_END;
}

// The kept counts before each game, and the snapshots of the games with kept records; false
// with a message at a damaged game.
bool indexFile(StoreFile& file, uint32_t interval, int threads, std::string& error) {
    const size_t games = file.games.size();
    file.keptBefore.assign(games + 1, 0);
    for (size_t g = 0; g < games; g++) {
        uint64_t kept = 0;
        for (uint64_t r = file.firstRecord[g]; r < file.firstRecord[g + 1]; r++)
            kept += isKept(file, r);
        file.keptBefore[g + 1] = file.keptBefore[g] + kept;
    }
    const size_t parts = partsFor(games, threads);
    std::vector<std::vector<Snapshot>> found(parts);
    std::vector<std::vector<uint32_t>> counts(parts);
    std::vector<size_t> failed(parts, games);
    inParallel(games, parts, [&](size_t p, size_t first, size_t last) {
        for (size_t g = first; g < last && failed[p] == games; g++) {
            const size_t before = found[p].size();
            if (file.keptBefore[g + 1] > file.keptBefore[g] &&
                !snapshotGame(file, g, interval, found[p]))
                failed[p] = g;
            counts[p].push_back(uint32_t(found[p].size() - before));
        }
    });
    file.snapshots.clear();
    file.firstSnapshot.assign(1, 0);
    for (size_t p = 0; p < parts; p++) {
        if (failed[p] != games) {
            error = damagedAt(file, failed[p]);
            return false;
        }
        file.snapshots.insert(file.snapshots.end(), found[p].begin(), found[p].end());
        for (uint32_t n : counts[p]) file.firstSnapshot.push_back(file.firstSnapshot.back() + n);
    }
    file.snapshots.shrink_to_fit();
    return true;
}

// The record number in its game of the game's n-th kept record.
uint64_t keptRecord(const StoreFile& file, size_t game, uint64_t n) {
    uint64_t r = file.firstRecord[game];
    for (;; r++)
        if (isKept(file, r) && n-- == 0) return r - file.firstRecord[game];
}

// Moves the cursor to the record of the game, from where it is when that lies on the way,
// else from the last snapshot before the record.
bool seek(Cursor& c, const StoreFile& file, size_t game, uint64_t index) {
    const Snapshot* first = file.snapshots.data() + file.firstSnapshot[game];
    const Snapshot* last = file.snapshots.data() + file.firstSnapshot[game + 1];
    const Snapshot* s = std::upper_bound(first, last, index,
                                         [](uint64_t i, const Snapshot& x) { return i < x.index; });
    const uint64_t from = s == first ? 0 : s[-1].index;
    const bool onTheWay = c.file == &file && c.game == game && c.index <= index && c.index >= from;
    if (!onTheWay) {
        if (s == first) {
            if (!startGame(c, file, game)) return false;
        } else {
            const GameSpan& span = file.games[game];
            c.file = &file;
            c.game = game;
            c.index = from;
            if (!startReading(c.reader, &file.bytes[span.offset], span.size, s[-1].record,
                              s[-1].at))
                return false;
        }
    }
    while (c.index < index)
        if (!readRecord(c)) return false;
    return true;
}

}  // namespace

extern "C" {

// A new empty store; snapshots every interval records of a game.
GameStore* storeCreate(int interval) {
    static const bool tables = [] {
        initAttackTables();
        initZobristKeys();
        initPieceSquareTable();
        return true;
    }();
    (void)tables;
    GameStore* store = new GameStore;
    store->interval = uint32_t(std::max(interval, 1));
    return store;
}

void storeFree(GameStore* store) { delete store; }

// Reads a game file into the store; its number in the store, or -1 with a message. Its records
// are counted from the tags (a damaged move shows when the records are decoded).
int storeAdd(GameStore* store, const char* path, char* error, int errorSize) {
    auto file = std::make_unique<StoreFile>();
    file->path = path;
    std::string reason;
    if (!readDataFile(path, file->bytes, reason)) {
        setError(error, errorSize, std::string(path) + ": cannot read (" + reason + ")");
        return -1;
    }
    size_t end;
    if (!listGames(file->bytes, file->games, end, reason)) {
        setError(error, errorSize, std::string(path) + ": " + reason);
        return -1;
    }
    file->bytes.resize(end);
    file->bytes.shrink_to_fit();
    file->firstRecord.assign(1, 0);
    for (size_t g = 0; g < file->games.size(); g++) {
        const uint64_t count =
            countRecords(&file->bytes[file->games[g].offset], file->games[g].size);
        if (count == 0) {
            setError(error, errorSize, damagedAt(*file, g));
            return -1;
        }
        file->firstRecord.push_back(file->firstRecord.back() + count);
    }
    file->kept.assign(size_t(file->firstRecord.back() + 63) / 64, 0);
    store->files.push_back(std::move(file));
    return int(store->files.size() - 1);
}

int64_t storeRecordCount(const GameStore* store, int file) {
    return int64_t(store->files[size_t(file)]->firstRecord.back());
}

// The records [first, first + count) of a file decoded into out on up to threads threads and
// checked (recordProblem); false with a message at the first damaged game or bad record.
int storeRecords(const GameStore* store, int fileNumber, int64_t first, int64_t count,
                 PositionRecord* out, int threads, char* error, int errorSize) {
    const StoreFile& file = *store->files[size_t(fileNumber)];
    if (count <= 0) return 1;
    const uint64_t low = uint64_t(first), high = uint64_t(first + count);
    const size_t from = gameOf(file, low), to = gameOf(file, high - 1) + 1;
    std::vector<RangeFault> faults(partsFor(to - from, threads));
    inParallel(to - from, faults.size(), [&](size_t p, size_t a, size_t b) {
        decodeRange(file, from + a, from + b, low, high, out, faults[p]);
    });
    for (const RangeFault& f : faults) {  // the parts in file order: the first fault is the first
        if (f.game != SIZE_MAX) setError(error, errorSize, damagedAt(file, f.game));
        if (f.problem)
            setError(error, errorSize,
                     file.path + ": record " + std::to_string(f.record) + ": " + f.problem +
                         "; not a record file?");
        if (f.game != SIZE_MAX || f.problem) return 0;
    }
    return 1;
}

// Marks the records [first, first + count) of a file whose mask byte is set as kept.
void storeKeep(GameStore* store, int fileNumber, int64_t first, int64_t count,
               const uint8_t* mask) {
    StoreFile& file = *store->files[size_t(fileNumber)];
    for (int64_t i = 0; i < count; i++)
        if (mask[i]) file.kept[size_t(first + i) / 64] |= uint64_t(1) << ((first + i) % 64);
}

// Numbers the kept records of all files one after another and takes the snapshots of their
// games; the number of kept records, or -1 with a message at a damaged game.
int64_t storeSelect(GameStore* store, int threads, char* error, int errorSize) {
    store->keptBefore.assign(1, 0);
    for (auto& file : store->files) {
        std::string reason;
        if (!indexFile(*file, store->interval, threads, reason)) {
            setError(error, errorSize, reason);
            return -1;
        }
        store->keptBefore.push_back(store->keptBefore.back() + file->keptBefore.back());
    }
    return int64_t(store->keptBefore.back());
}

// The kept records of the numbers (below storeSelect's count) into out, on up to threads
// threads; numbers in ascending order share the decoding of a game. False with a message at a
// damaged game.
int storeGather(const GameStore* store, const int64_t* numbers, int64_t count, PositionRecord* out,
                int threads, char* error, int errorSize) {
    std::vector<std::string> failed(partsFor(size_t(count), threads));
    inParallel(size_t(count), failed.size(), [&](size_t p, size_t from, size_t to) {
        Cursor c;
        for (size_t i = from; i < to; i++) {
            const uint64_t n = uint64_t(numbers[i]);
            const size_t f =
                size_t(std::upper_bound(store->keptBefore.begin(), store->keptBefore.end(), n) -
                       store->keptBefore.begin() - 1);
            const StoreFile& file = *store->files[f];
            const uint64_t inFile = n - store->keptBefore[f];
            const size_t g =
                size_t(std::upper_bound(file.keptBefore.begin(), file.keptBefore.end(), inFile) -
                       file.keptBefore.begin() - 1);
            if (!seek(c, file, g, keptRecord(file, g, inFile - file.keptBefore[g]))) {
                failed[p] = damagedAt(file, g);
                return;
            }
            out[i] = c.reader.last;
        }
    });
    for (const std::string& reason : failed)
        if (!reason.empty()) {
            setError(error, errorSize, reason);
            return 0;
        }
    return 1;
}

// Bytes the store holds: the games, their indices, the kept bits and the snapshots.
int64_t storeBytes(const GameStore* store) {
    size_t total = store->keptBefore.capacity() * sizeof(uint64_t);
    for (const auto& f : store->files)
        total += f->bytes.capacity() + f->games.capacity() * sizeof(GameSpan) +
                 (f->firstRecord.capacity() + f->kept.capacity() + f->keptBefore.capacity()) *
                     sizeof(uint64_t) +
                 f->firstSnapshot.capacity() * sizeof(uint32_t) +
                 f->snapshots.capacity() * sizeof(Snapshot);
    return int64_t(total);
}

}  // extern "C"
