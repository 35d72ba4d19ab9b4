// SPDX-License-Identifier: GPL-3.0-or-later
// The training record: packing a board, unpacking it into FEN text, and the file helpers.
#include "tools/lib/records.h"

#include <algorithm>
#include <cstring>

#include "search/search.h"
#include "tools/lib/files.h"

namespace {

// Scans the rooks that still carry castling rights and sorts them by square against their own
// king: a lower square is the long side. White's king on e1 (4) with a rook on a1 (0) gives 1 <<
// 2, the white long bit.
int castlingFlags(const Board& board) {
    int flags = 0;
    for (int colour = WHITE; colour <= BLACK; colour++) {
        int king = kingSquare(board, colour);
        for (Bitboard rooks = board.castlingRookSet & board.colourSets[colour]; rooks;) {
            int rook = popLowest(rooks);
            flags |= 1 << (1 + 2 * colour + (rook < king ? 1 : 0));
        }
    }
    return flags;
}

constexpr int RECORD_PIECES = 2 * int(sizeof(PositionRecord::pieces));

// The engine's square codes of the record's pieces, each stored as type * 2 + colour; a
// value past the last piece (12 to 15), and any square past the 32nd, reads as empty.
void unpackSquares(const PositionRecord& record, uint8_t (&squares)[64]) {
    std::fill(squares, squares + 64, uint8_t(EMPTY));
    int index = 0;
    // Nibbles pair up with squares purely by ascending order, so this walk must match the one in
    // makeRecord. The index bound keeps reads inside the 16 bytes.
    for (Bitboard occ = record.occupied; occ && index < RECORD_PIECES; index++) {
        int s = popLowest(occ);
        int p = (record.pieces[index / 2] >> (4 * (index % 2))) & 15;
        if (p < 12) squares[s] = uint8_t(pieceCode(p >> 1, p & 1));
    }
}

}  // namespace

PositionRecord makeRecord(const Board& board, int score, int result) {
    // Zeroed first because the loop below ORs nibbles in, and unused ones must stay 0.
    PositionRecord r{};
    r.occupied = occupied(board);
    int index = 0;
    for (Bitboard occ = r.occupied; occ; index++) {
        int s = popLowest(occ);
        int code = board.squares[s];
        // A black king is 5 * 2 + 1 = 11; as the fourth piece (index 3) it adds 0xB0 to pieces[1].
        r.pieces[index / 2] |= uint8_t((typeOf(code) * 2 + colourOf(code)) << (4 * (index % 2)));
    }
    r.score = int16_t(score);
    r.result = uint8_t(result);
    // castlingFlags starts at bit 1, which leaves bit 0 free for the side to move.
    r.flags = uint8_t(board.sideToMove | castlingFlags(board));
    r.epSquare = uint8_t(board.enPassantSquare >= 0 ? board.enPassantSquare : 64);
    // Without the clamp a clock of 300 would wrap to 44.
    r.halfMoveClock = uint8_t(std::min(board.halfMoveClock, 255));
    r.fullMove = uint16_t(board.fullMoveNumber);
    return r;
}

// Nothing here checks the buffer's size. The longest text is 71 characters of placement and 20 for
// the rest, so the caller must provide at least 92 bytes with the terminator.
void recordToFen(const PositionRecord& record, char* fen) {
    uint8_t squares[64];
    unpackSquares(record, squares);
    char* out = writePlacement(squares, fen);
    *out++ = ' ';
    *out++ = (record.flags & 1) ? 'b' : 'w';
    *out++ = ' ';
    const char* castling = "KQkq";
    char* castlingStart = out;
    for (int i = 0; i < 4; i++)
        if (record.flags & (2 << i)) *out++ = castling[i];
    if (out == castlingStart) *out++ = '-';
    *out++ = ' ';
    // Values past 64 also print as '-', so the text hides them; recordProblem tests the raw field
    // for that reason.
    if (record.epSquare < 64) {
        *out++ = char('a' + fileOf(record.epSquare));
        *out++ = char('1' + rankOf(record.epSquare));
    } else {
        *out++ = '-';
    }
    sprintf(out, " %d %d", record.halfMoveClock, record.fullMove);
}

namespace {

bool hasUnknownPiece(const PositionRecord& record) {
    const int count = countSquares(record.occupied);
    for (int i = 0; i < count && i < RECORD_PIECES; i++)
        if (((record.pieces[i / 2] >> (4 * (i % 2))) & 15) >= 12) return true;
    return false;
}

}  // namespace

bool recordToBoard(const PositionRecord& record, Board& board) {
    // Tested before the conversion because unpackSquares silently leaves out such pieces, and the
    // FEN would then describe a different position.
    if (countSquares(record.occupied) > RECORD_PIECES || hasUnknownPiece(record)) return false;
    char fen[128];
    recordToFen(record, fen);
    // The record doesn't say whether its game was Chess960, so each one is set up with that switch
    // on.
    if (!setupFromFen(board, fen, 1)) return false;
    return true;
}

std::string recordToText(const PositionRecord& record) {
    char line[192];
    recordToFen(record, line);
    size_t length = strlen(line);
    snprintf(line + length, sizeof line - length, ";score=%d;result=%d", record.score,
             record.result);
    return line;
}

bool appendRecords(FILE* file, const PositionRecord* records, size_t count) {
    // An empty batch skips the write but still flushes. Flushing here lets an error held back by
    // buffering show up in this call's result.
    return (count == 0 || fwrite(records, sizeof(PositionRecord), count, file) == count) &&
           fflush(file) == 0;
}

const char* recordProblem(const PositionRecord& record) {
    Board board;
    if (!recordToBoard(record, board)) return "no playable position";
    if (record.score >= SCORE_DECISIVE || record.score <= -SCORE_DECISIVE)
        return "score beyond the mate bounds";
    if (record.result > RESULT_WIN) return "result past 2";
    if (record.epSquare > 64) return "en-passant square past 64";
    // Bits 0 to 4 are in use, so a flags value of 32 or more leaves something after the shift.
    if (record.flags >> 5) return "unknown flag bits";
    return nullptr;
}

bool readRecordFile(const char* path, std::vector<PositionRecord>& records) {
    std::string reason;
    return readDataFile(path, records, reason);
}

bool loadCheckedRecords(const std::string& path, std::vector<PositionRecord>& records,
                        std::string& error) {
    // The list may already hold records from elsewhere; only those from this index on belong to
    // this file.
    const size_t first = records.size();
    std::string reason;
    if (!readDataFile(path, records, reason)) {
        error = path + ": cannot read (" + reason + ")";
        return false;
    }
    // Tested separately because checkRecords accepts an empty range.
    if (records.size() == first) {
        error = path + ": no records (a record file holds 32-byte records)";
        return false;
    }
    // When a check fails, the appended records stay in the list.
    return checkRecords(path, records, first, error);
}

bool checkRecords(const std::string& path, const std::vector<PositionRecord>& records, size_t first,
                  std::string& error) {
    for (size_t i = first; i < records.size(); i++)
        if (const char* problem = recordProblem(records[i])) {
            // Counting from first makes the position relative to the file: its fourth record is
            // reported as record 3, byte 96.
            error = path + ": record " + std::to_string(i - first) + " (byte " +
                    std::to_string((i - first) * sizeof(PositionRecord)) + "): " + problem +
                    "; not a record file?";
            return false;
        }
    return true;
}
