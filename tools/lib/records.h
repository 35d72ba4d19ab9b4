// SPDX-License-Identifier: GPL-3.0-or-later
// Training positions of the developer programs: the 32-byte record that datagen writes and
// tune (and the NNUE trainer) read, and its conversion to and from boards and FEN text.
//
// Layout, little-endian, records back to back, files only appended to:
//
//   bytes  0-7   occupied       uint64, bit n = square n (a1 = 0 .. h8 = 63) holds a piece
//   bytes  8-23  pieces         4 bits per occupied square in ascending square order, low
//                               nibble of byte 8 first; value = pieceType * 2 + colour
//                               (pawn 0 .. king 5; white 0, black 1); unused nibbles 0
//   bytes 24-25  score          int16, search score in centipawns for the side to move,
//                               never a mate score
//   byte  26     result         uint8, final game result for the side to move: 0 loss,
//                               1 draw, 2 win
//   byte  27     flags          bit 0 side to move (0 white, 1 black); bits 1-4 castling
//                               rights: white short, white long, black short, black long
//   byte  28     epSquare       uint8, en-passant square or 64 for none
//   byte  29     halfMoveClock  uint8, clamped to 255
//   bytes 30-31  fullMove       uint16
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

struct PositionRecord {
    uint64_t occupied;
    uint8_t pieces[16];
    int16_t score;
    uint8_t result;
    uint8_t flags;
    uint8_t epSquare;
    uint8_t halfMoveClock;
    uint16_t fullMove;
};

static_assert(std::endian::native == std::endian::little, "records are written as stored");
static_assert(sizeof(PositionRecord) == 32 && offsetof(PositionRecord, pieces) == 8 &&
                  offsetof(PositionRecord, score) == 24 && offsetof(PositionRecord, result) == 26 &&
                  offsetof(PositionRecord, flags) == 27 &&
                  offsetof(PositionRecord, epSquare) == 28 &&
                  offsetof(PositionRecord, halfMoveClock) == 29 &&
                  offsetof(PositionRecord, fullMove) == 30,
              "record layout");

enum RecordResult : uint8_t { RESULT_LOSS = 0, RESULT_DRAW = 1, RESULT_WIN = 2 };

// The record of a board with its search score and result, both for the side to move.
PositionRecord makeRecord(const Board& board, int score, int result);

// The FEN of the record's position (castling as KQkq letters, outermost rook).
void recordToFen(const PositionRecord& record, char* fen);
// Sets the board from the record; false when the record holds no playable position (more
// than 32 occupied squares, a piece value past the last piece, or what setupFromFen refuses).
bool recordToBoard(const PositionRecord& record, Board& board);
// What makes the record no training position, or null: no playable position, a score at or
// beyond the mate bounds, a result past 2, an en-passant value past 64 or unknown flag bits.
// Needs the engine's start-up tables.
const char* recordProblem(const PositionRecord& record);
// The text line "<FEN>;score=<s>;result=<r>" without a line end.
std::string recordToText(const PositionRecord& record);

// Appends the records to the file and flushes it; false when it cannot be written.
bool appendRecords(FILE* file, const PositionRecord* records, size_t count);
// Appends every whole record of the file (read as files.h says); false when it cannot be read.
bool readRecordFile(const char* path, std::vector<PositionRecord>& records);
// Appends the file's whole records to the list after checking every one (recordProblem);
// false with a one-line message naming the file and, for a bad record, its index in the
// file. A partly written last record (a generator still appending) is left out.
bool loadCheckedRecords(const std::string& path, std::vector<PositionRecord>& records,
                        std::string& error);
// Checks the records from index first on (recordProblem); false with a message naming the file
// and the first bad record's index counted from first (its byte in a record file).
bool checkRecords(const std::string& path, const std::vector<PositionRecord>& records, size_t first,
                  std::string& error);
