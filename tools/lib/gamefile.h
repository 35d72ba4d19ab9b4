// SPDX-License-Identifier: GPL-3.0-or-later
// Game files: self-play games kept whole, a few bytes per position, holding exactly the
// training records (records.h) of the games. datagen writes one when its output name ends in
// ".games"; tune, the trainer and datagen --text read both kinds of file.
//
// Layout, little-endian: the 8 bytes "TVGAMES1", then games back to back, each written at
// once; files are only appended to, and a reader leaves out a last game that runs past the
// end of the file (a writer still at work). A game:
//
//   bytes 0-3    length   uint32, bytes of the game after this field (at least 32)
//   bytes 4-35   start    the PositionRecord of the game's first position, a training
//                         position: board, its score and the game's result for its side to move
//   then one entry per ply played from there, up to the game's last training position:
//     byte       move     rank (from 0) of the move played among the legal moves of the
//                         position, in ascending order of the move word (board/moves.h:
//                         from | to << 6 | kind << 12 | promotion << 14)
//     varint     tag      0: the position after the move is not a training position;
//                         n > 0: it is, and its score is prediction + delta, n - 1 = zigzag(delta)
//
// Varints hold 7 bits a byte, low bits first, the top bit set on every byte but the last.
// zigzag(d) is 2d for d >= 0 and -2d - 1 for d < 0. The prediction is the score of the game's
// previous training position, negated when an odd number of plies lies between the two.
// A training position's result is the start's when the same side is to move, else 2 minus it.
// Its record is makeRecord of the reader's board: the start record's board (recordToBoard)
// after the moves. A writer puts into a game only records that come out so, and starts a new
// game with a record that would not (a record of another game, or one whose board the start
// record's board does not give back, such as a Chess960 castling right of an inner rook).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/moves.h"
#include "tools/lib/records.h"

constexpr char GAME_FILE_MAGIC[] = "TVGAMES1";
constexpr size_t GAME_FILE_MAGIC_SIZE = 8;
constexpr const char* GAME_FILE_EXTENSION = ".games";

// Games being encoded: whole games in bytes, the open one in game and board.
struct GameWriter {
    std::vector<uint8_t> bytes;  // whole games, ready to be appended to a file
    std::vector<uint8_t> game;   // the open game's start record and entries
    Board board;                 // its last position, as a reader rebuilds it
    PositionRecord start;        // its first record
    int lastScore = 0;           // score of its last training position
    bool open = false;
};

// Adds a training record that follows the open game's last position after the moves (legal
// moves, the last one reaching the record); without them, or when the record would not come
// out of the game so, the open game ends and the record starts a new one. False, and nothing
// added, when the record holds no playable position.
bool addTrainingRecord(GameWriter& writer, const PositionRecord& record, const Move* moves,
                       int count);
// The same for a record of a stream without moves: the moves that lead from the open game's
// last position to the record in the plies between them are searched for (within a bound
// on the plies and the effort).
bool addFoundRecord(GameWriter& writer, const PositionRecord& record);
// Ends the open game, moving it to bytes.
void endGame(GameWriter& writer);
// Appends one game to the file: its training records in order, its moves, and for each
// record the number of moves played before it. The bytes written, 0 for a game without records
// (nothing is written) or when the file cannot be written.
size_t appendGame(FILE* file, const std::vector<PositionRecord>& records,
                  const std::vector<size_t>& recordPlies, const std::vector<Move>& moves);

// Reads the varint tag of an entry at data[at] on, moving at past it; false when it runs past
// size or past 32 bits.
bool readTag(const uint8_t* data, size_t size, size_t& at, uint32_t& tag);

// A game being read one training record after another.
struct GameReader {
    const uint8_t* data;  // the game's start record and entries
    size_t size;
    size_t at;            // offset of the next entry
    Board board;          // the position reached
    PositionRecord last;  // the last training record read (the start record first)
    int plies;            // plies played since it
};

enum ReadStep { READ_RECORD, READ_END, READ_DAMAGED };

// Starts reading a game (its start record and entries, size bytes) at its start record, or
// resumes at one of its training records, given with the offset of the entry after it (the
// record's board must be the game's there: the same castling rooks and en-passant square);
// false when the record holds no playable position.
bool startReading(GameReader& reader, const uint8_t* data, size_t size, const PositionRecord& from,
                  size_t at);
// Reads on to the game's next training record (into reader.last); READ_END after its last,
// READ_DAMAGED at a move rank or tag that the game cannot hold.
ReadStep readNextRecord(GameReader& reader);

// A game in a file's bytes: the offset of its start record, its size without the length.
struct GameSpan {
    size_t offset;
    size_t size;
};

// The whole games of a game file's bytes and the end of the last (a game cut short after it is
// left out); false with a message when the bytes lack the magic or hold a length that cannot
// be a game's.
bool listGames(const std::vector<uint8_t>& bytes, std::vector<GameSpan>& games, size_t& end,
               std::string& error);

// True when the file name ends in ".games".
bool hasGameFileName(const std::string& path);
// True when the file is a regular file (files.h) that starts with the game file's magic.
bool isGameFile(const char* path);

// The training records of a file of whole games (the game cut short at its end by a writer
// still appending is left out), decoded on up to the given number of threads; false with a
// message when it cannot be read or is damaged.
bool readGameFile(const char* path, int threads, std::vector<PositionRecord>& records,
                  std::string& error);
// The records of either kind of file, told apart by its first bytes, appended after checking
// every one (checkRecords); false with a one-line message naming the file.
bool readTrainingFile(const char* path, int threads, std::vector<PositionRecord>& records,
                      std::string& error);

// Opens a game file for appending, without waiting on a FIFO: a new or empty file, a FIFO or a
// device gets the magic, and a game left half written by a run that was stopped is cut off.
// Null with a message when it cannot be used.
// The size of the file's whole games, magic included, goes to wholeBytes.
FILE* openGameOutput(const std::string& path, uintmax_t& wholeBytes, std::string& error);
