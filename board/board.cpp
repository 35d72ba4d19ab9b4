// SPDX-License-Identifier: GPL-3.0-or-later
// Zobrist keys, FEN reading and writing, and the from-scratch key computations.
#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/psqt.h"

uint64_t PieceSquareKey[32][64];
uint64_t EnPassantFileKey[8];
uint64_t CastleRookKey[64];
uint64_t SideToMoveKey;

namespace {

constexpr const char* PIECE_LETTERS[2] = {"PNBRQK", "pnbrqk"};
constexpr int HALFMOVE_LIMIT = 1000;
constexpr int FULLMOVE_LIMIT = 100000;

// A run of non-blank characters of the FEN text (not terminated).
struct Field {
    const char* text;
    int length;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool fieldIs(const Field& field, const char* word) {
    return field.length == int(strlen(word)) &&
           strncmp(field.text, word, size_t(field.length)) == 0;
}

// Splits the text into up to `limit` fields; returns how many were found. The word
// "moves" (the move list of a position command) ends the FEN.
int splitFields(const char* text, Field* fields, int limit) {
    int count = 0;
    while (count < limit) {
        while (isBlank(*text)) text++;
        if (!*text) break;
        const char* start = text;
        while (*text && !isBlank(*text)) text++;
        fields[count] = {start, int(text - start)};
        if (fieldIs(fields[count], "moves")) break;
        count++;
    }
    return count;
}

// Appends a character of the FEN to a note, printable or as '?', while there is room.
void noteCharacter(char* note, int size, char c) {
    int length = int(strlen(note));
    if (length + 1 >= size) return;
    note[length] = c > ' ' && c < 127 ? c : '?';
    note[length + 1] = '\0';
}

// Reads a leading integer as atoi does, saturating far beyond any clamp; false when the
// field does not start with a number.
bool readNumber(const Field& field, int& value) {
    int i = 0;
    bool negative = false;
    if (i < field.length && (field.text[i] == '-' || field.text[i] == '+'))
        negative = field.text[i++] == '-';
    if (i >= field.length || field.text[i] < '0' || field.text[i] > '9') return false;
    long long n = 0;
    for (; i < field.length && field.text[i] >= '0' && field.text[i] <= '9'; i++)
        n = std::min(n * 10 + (field.text[i] - '0'), 1000000000LL);
    value = int(negative ? -n : n);
    return true;
}

void putPiece(Board& board, int code, int square) {
    board.squares[square] = uint8_t(code);
    board.typeSets[typeOf(code)] |= squareBit(square);
    board.colourSets[colourOf(code)] |= squareBit(square);
}

int pieceFromLetter(char c) {
    for (int colour = 0; colour < 2; colour++) {
        const char* found = c ? strchr(PIECE_LETTERS[colour], c) : nullptr;
        if (found) return pieceCode(int(found - PIECE_LETTERS[colour]), colour);
    }
    return -1;
}

const char* readPlacement(Board& board, const Field& field) {
    int rank = 7, file = 0;
    for (int i = 0; i < field.length; i++) {
        char c = field.text[i];
        if (c == '/') {
            if (file != 8) return "each rank must have exactly 8 squares";
            if (--rank < 0) return "the placement must have exactly 8 ranks";
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8) return "each rank must have exactly 8 squares";
        } else {
            int code = pieceFromLetter(c);
            if (code < 0) return "unknown character in the piece placement";
            if (file >= 8) return "each rank must have exactly 8 squares";
            putPiece(board, code, makeSquare(file++, rank));
        }
    }
    if (rank != 0) return "the placement must have exactly 8 ranks";
    if (file != 8) return "each rank must have exactly 8 squares";
    return nullptr;
}

const char* checkMaterial(const Board& board) {
    static const char* const KING_REASON[2] = {"white must have exactly one king",
                                               "black must have exactly one king"};
    for (int colour = 0; colour < 2; colour++) {
        if (countSquares(piecesOf(board, colour, KING)) != 1) return KING_REASON[colour];
        if (countSquares(board.colourSets[colour]) > 16) return "more than 16 pieces of one colour";
        if (countSquares(piecesOf(board, colour, PAWN)) > 8)
            return "more than 8 pawns of one colour";
    }
    if (board.typeSets[PAWN] & BACK_RANKS) return "pawn on the first or last rank";
    return nullptr;
}

// The castling rook a letter names, or -1.
int castlingRook(const Board& board, char letter) {
    int colour = letter >= 'a' ? BLACK : WHITE;
    Bitboard backRank = colour == WHITE ? RANK_1 : RANK_8;
    Bitboard king = piecesOf(board, colour, KING) & backRank;
    Bitboard rooks = piecesOf(board, colour, ROOK) & backRank;
    if (!king || !rooks) return -1;
    int kingAt = lowestSquare(king);
    char upper = char(letter & ~0x20);
    if (upper == 'K') return highestSquare(rooks) > kingAt ? highestSquare(rooks) : -1;
    if (upper == 'Q') return lowestSquare(rooks) < kingAt ? lowestSquare(rooks) : -1;
    int square = makeSquare(upper - 'A', colour == WHITE ? 0 : 7);
    return rooks & squareBit(square) ? square : -1;
}

bool isCastlingLetter(char c) {
    return c == 'K' || c == 'Q' || c == 'k' || c == 'q' || (c >= 'A' && c <= 'H') ||
           (c >= 'a' && c <= 'h');
}

// Letters that name no castling rook, or one already named, are dropped into the note.
void readCastling(Board& board, const Field& field, FenIgnored& ignored) {
    if (fieldIs(field, "-")) return;
    for (int i = 0; i < field.length; i++) {
        char c = field.text[i];
        int rook = isCastlingLetter(c) ? castlingRook(board, c) : -1;
        if (rook < 0 || (board.castlingRookSet & squareBit(rook)))
            noteCharacter(ignored.castling, sizeof ignored.castling, c);
        else
            board.castlingRookSet |= squareBit(rook);
    }
}

void setCastlingKeepMasks(Board& board) {
    for (Bitboard& mask : board.castlingKeepMasks) mask = ~0ULL;
    for (Bitboard rooks = board.castlingRookSet; rooks;) {
        int s = popLowest(rooks);
        board.castlingKeepMasks[s] &= ~squareBit(s);
    }
    for (int colour = 0; colour < 2; colour++)
        board.castlingKeepMasks[kingSquare(board, colour)] &= ~board.colourSets[colour];
}

// The square the field names when it lies behind a pawn that has just moved two squares;
// -1 otherwise.
int squareBehindDoublePush(const Board& board, const Field& field) {
    int us = board.sideToMove;
    if (field.length != 2 || field.text[0] < 'a' || field.text[0] > 'h') return -1;
    if (field.text[1] != (us == WHITE ? '6' : '3')) return -1;
    int square = makeSquare(field.text[0] - 'a', us == WHITE ? 5 : 2);
    int pusher = us == WHITE ? square - 8 : square + 8;
    int origin = us == WHITE ? square + 8 : square - 8;
    bool pushed = board.squares[pusher] == pieceCode(PAWN, us ^ 1) &&
                  board.squares[square] == EMPTY && board.squares[origin] == EMPTY;
    return pushed ? square : -1;
}

// FEN writes the square after every double push; the board keeps it only when a pawn can
// take there, as a double push played on the board does. A field that names no such
// square is dropped into the note.
void readEnPassant(Board& board, const Field& field, FenIgnored& ignored) {
    board.enPassantSquare = -1;
    if (fieldIs(field, "-")) return;
    int square = squareBehindDoublePush(board, field);
    if (square < 0) {
        for (int i = 0; i < field.length; i++)
            noteCharacter(ignored.enPassant, sizeof ignored.enPassant, field.text[i]);
        return;
    }
    int us = board.sideToMove;
    if (PawnCapture[us ^ 1][square] & piecesOf(board, us, PAWN)) board.enPassantSquare = square;
}

// Standard castling text (the king's two-square step) names castling only for a king on
// the e-file with its rooks in the corners; any other castling is written and read as king
// takes rook, whatever the option says.
bool needsChess960Castling(const Board& board) {
    if (board.castlingRookSet & NOT_CORNERS) return true;
    for (int colour = 0; colour < 2; colour++)
        if ((board.castlingRookSet & board.colourSets[colour]) &&
            fileOf(kingSquare(board, colour)) != 4)
            return true;
    return false;
}

void readClocks(Board& board, const Field* fields, int count) {
    int halfMove = 0, fullMove = 1;
    if (count > 4 && readNumber(fields[4], halfMove) && count > 5) readNumber(fields[5], fullMove);
    board.halfMoveClock = std::clamp(halfMove, 0, HALFMOVE_LIMIT);
    board.fullMoveNumber = std::clamp(fullMove, 1, FULLMOVE_LIMIT);
}

// Reads the FEN into the cleared board; the reason of the rejection or null. Castling and
// en passant fields that are missing read as "-"; what they hold that cannot be played is
// dropped and noted.
const char* readFen(Board& board, const char* text, FenIgnored& ignored) {
    Field fields[6];
    int count = splitFields(text, fields, 6);
    if (count < 1) return "no FEN text";
    if (const char* reason = readPlacement(board, fields[0])) return reason;
    if (const char* reason = checkMaterial(board)) return reason;
    if (count > 1 && fieldIs(fields[1], "w"))
        board.sideToMove = WHITE;
    else if (count > 1 && fieldIs(fields[1], "b"))
        board.sideToMove = BLACK;
    else
        return "the side to move must be w or b";
    int them = board.sideToMove ^ 1;
    if (attackedByOpponent(board, them, kingSquare(board, them)))
        return "the side not to move is in check";
    const Field none = {"-", 1};
    readCastling(board, count > 2 ? fields[2] : none, ignored);
    readEnPassant(board, count > 3 ? fields[3] : none, ignored);
    readClocks(board, fields, count);
    return nullptr;
}

}  // namespace

void initZobristKeys() {
    uint64_t state = 0x105524;
    for (int type = PAWN; type <= KING; type++) {
        for (int s = 0; s < 64; s++) {
            PieceSquareKey[pieceCode(type, WHITE)][s] = nextRandom(state);
            PieceSquareKey[pieceCode(type, BLACK)][s] = nextRandom(state);
        }
    }
    for (uint64_t& key : EnPassantFileKey) key = nextRandom(state);
    for (uint64_t& key : CastleRookKey) key = nextRandom(state);
    SideToMoveKey = nextRandom(state);
}

uint64_t computeKey(const Board& board) {
    uint64_t key = 0;
    for (int s = 0; s < 64; s++) key ^= PieceSquareKey[board.squares[s]][s];
    for (Bitboard rooks = board.castlingRookSet; rooks;) key ^= CastleRookKey[popLowest(rooks)];
    if (board.enPassantSquare >= 0) key ^= EnPassantFileKey[fileOf(board.enPassantSquare)];
    if (board.sideToMove == BLACK) key ^= SideToMoveKey;
    return key;
}

uint64_t computePawnKingKey(const Board& board) {
    uint64_t key = 0;
    for (Bitboard pieces = board.typeSets[PAWN] | board.typeSets[KING]; pieces;) {
        int s = popLowest(pieces);
        key ^= PieceSquareKey[board.squares[s]][s];
    }
    return key;
}

PackedScore computePsqtSum(const Board& board) {
    PackedScore sum = 0;
    for (int s = 0; s < 64; s++) sum += PieceSquareTable[board.squares[s]][s];
    return sum;
}

bool setupFromFen(Board& board, const char* text, int chess960, const char** reason,
                  FenIgnored* ignored) {
    Board next{};
    memset(next.squares, EMPTY, sizeof next.squares);
    FenIgnored dropped{};
    const char* failure = text ? readFen(next, text, dropped) : "no FEN text";
    if (failure) {
        if (reason) *reason = failure;
        return false;
    }
    if (ignored) *ignored = dropped;
    setCastlingKeepMasks(next);
    next.key = computeKey(next);
    next.pawnKingKey = computePawnKingKey(next);
    next.psqtSum = computePsqtSum(next);
    int us = next.sideToMove;
    next.checkers =
        attackersOf(next, occupied(next), kingSquare(next, us)) & next.colourSets[us ^ 1];
    next.chess960 = chess960 || needsChess960Castling(next);
    board = next;
    return true;
}

char* writePlacement(const uint8_t (&squares)[64], char* out) {
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            int code = squares[makeSquare(file, rank)];
            if (code == EMPTY) {
                empty++;
                continue;
            }
            if (empty) *out++ = char('0' + empty);
            empty = 0;
            *out++ = PIECE_LETTERS[colourOf(code)][typeOf(code)];
        }
        if (empty) *out++ = char('0' + empty);
        if (rank) *out++ = '/';
    }
    return out;
}

void writeFen(const Board& board, char* buffer) {
    char* out = writePlacement(board.squares, buffer);
    *out++ = ' ';
    *out++ = board.sideToMove == WHITE ? 'w' : 'b';
    *out++ = ' ';
    const char* castlingStart = out;
    for (int colour = 0; colour < 2; colour++) {
        for (Bitboard rooks = board.castlingRookSet & board.colourSets[colour]; rooks;) {
            int square = highestSquare(rooks);
            rooks ^= squareBit(square);
            int file = fileOf(square);
            char letter = board.chess960 ? char('A' + file) : file == 7 ? 'K' : 'Q';
            *out++ = colour == WHITE ? letter : char(letter | 0x20);
        }
    }
    if (out == castlingStart) *out++ = '-';
    char enPassant[3] = "-";
    if (board.enPassantSquare >= 0) {
        enPassant[0] = char('a' + fileOf(board.enPassantSquare));
        enPassant[1] = char('1' + rankOf(board.enPassantSquare));
    }
    snprintf(out, size_t(128 - (out - buffer)), " %s %d %d", enPassant, board.halfMoveClock,
             board.fullMoveNumber);
}
