// The training record: packing a board, unpacking it into FEN text, and the file helpers.
#include "tools/lib/records.h"

#include <algorithm>
#include <cstring>

namespace {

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

// The engine's square codes of the record's pieces, each stored as type * 2 + colour; a
// value past the last piece (12 to 15) reads as an empty square.
void unpackSquares(const PositionRecord& record, uint8_t (&squares)[64]) {
    std::fill(squares, squares + 64, uint8_t(EMPTY));
    int index = 0;
    for (Bitboard occ = record.occupied; occ; index++) {
        int s = popLowest(occ);
        int p = (record.pieces[index / 2] >> (4 * (index % 2))) & 15;
        if (p < 12) squares[s] = uint8_t(pieceCode(p >> 1, p & 1));
    }
}

}  // namespace

PositionRecord makeRecord(const Board& board, int score, int result) {
    PositionRecord r{};
    r.occupied = occupied(board);
    int index = 0;
    for (Bitboard occ = r.occupied; occ; index++) {
        int s = popLowest(occ);
        int code = board.squares[s];
        r.pieces[index / 2] |= uint8_t((typeOf(code) * 2 + colourOf(code)) << (4 * (index % 2)));
    }
    r.score = int16_t(score);
    r.result = uint8_t(result);
    r.flags = uint8_t(board.sideToMove | castlingFlags(board));
    r.epSquare = uint8_t(board.enPassantSquare >= 0 ? board.enPassantSquare : 64);
    r.halfMoveClock = uint8_t(std::min(board.halfMoveClock, 255));
    r.fullMove = uint16_t(board.fullMoveNumber);
    return r;
}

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
    if (record.epSquare < 64) {
        *out++ = char('a' + fileOf(record.epSquare));
        *out++ = char('1' + rankOf(record.epSquare));
    } else {
        *out++ = '-';
    }
    sprintf(out, " %d %d", record.halfMoveClock, record.fullMove);
}

bool recordToBoard(const PositionRecord& record, Board& board) {
    char fen[128];
    recordToFen(record, fen);
    board.accumulator = nullptr;
    if (!setupFromFen(board, fen, 1)) return false;
    board.accumulator = nullptr;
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
    return fwrite(records, sizeof(PositionRecord), count, file) == count && fflush(file) == 0;
}

bool readRecordFile(const char* path, std::vector<PositionRecord>& records) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    PositionRecord chunk[4096];
    size_t n;
    while ((n = fread(chunk, sizeof(PositionRecord), 4096, file)) > 0)
        records.insert(records.end(), chunk, chunk + n);
    fclose(file);
    return true;
}
