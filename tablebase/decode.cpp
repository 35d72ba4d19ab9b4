// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a table file into decoding state, the index of a position inside a table and the
// decompression of the value stored at an index. Every offset read from a file is checked
// against the file's size, so a damaged file is refused instead of being read past its end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "tablebase/internal.h"

namespace {

// Indexed by table kind, like SUFFIX: parseTable compares the first four bytes of a file with the
// row of its kind.
constexpr uint8_t MAGIC[TABLE_KINDS][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};
constexpr const char* SUFFIX[TABLE_KINDS] = {".rtbw", ".rtbz"};
// Pair records hold 12-bit symbol numbers, so 4096 covers them all. It also sizes the state array
// that readPairs keeps on the stack.
constexpr int MAX_SYMBOLS = 4096;
constexpr int NO_DIGIT = 15;

// ChooseTable[k][n] is the number of ways to choose k of n squares, 0 when k > n. The index code
// uses it both for the size of a group and for the rank of a placement within it.
uint64_t ChooseTable[7][64];
int8_t TriangleSlot[64];
int8_t BelowDiagonalIndex[64];
int8_t DiagonalIndex[64];
int8_t DiagonalSide[64];
int8_t DiagonalMirror[64];
int8_t LeadPawnSlot[64];
int8_t PawnOrder[64];
constexpr int FoldedFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};
int16_t KingPairIndex[10][64];
uint64_t LeadPawnIndex[6][24];
uint64_t LeadPawnFactor[6][4];

// The ranges of threePieceIndex add up to this: 6 * 3906 + 4 * 1736 + 4 * 196 + 4 * 42 = 31332.
constexpr uint64_t THREE_PIECE_PLACEMENTS = 31332;
// initKingPairs hands out this many numbers: 441 pairs with at least one king off the diagonal,
// then 21 with both on it.
constexpr uint64_t KING_PAIR_PLACEMENTS = 462;

inline unsigned read16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
inline uint32_t read32(const uint8_t* p) {
    return uint32_t(read16(p)) | uint32_t(read16(p + 2)) << 16;
}
inline uint32_t readBig32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t readBig64(const uint8_t* p) {
    return uint64_t(readBig32(p)) << 32 | readBig32(p + 4);
}

bool belowDiagonal(int sq) { return rankOf(sq) < fileOf(sq); }
bool aboveDiagonal(int sq) { return rankOf(sq) > fileOf(sq); }
// The a1-d1-d4 triangle in slot order: b1, c1, d1, c2, d2, d3, then the diagonal a1..d4.
constexpr int TRIANGLE[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};

void initSquareTables() {
    int below = 0;
    for (int sq = 0; sq < 64; sq++) {
        int f = fileOf(sq), r = rankOf(sq);
        // Folds the square by file, rank and diagonal into the triangle. For h8 both coordinates
        // become 0, which is a1, slot 6.
        int ff = f > 3 ? 7 - f : f, rr = r > 3 ? 7 - r : r;
        if (rr > ff) std::swap(ff, rr);
        for (int t = 0; t < 10; t++)
            if (TRIANGLE[t] == makeSquare(ff, rr)) TriangleSlot[sq] = int8_t(t);
        DiagonalMirror[sq] = int8_t(makeSquare(r, f));
        DiagonalSide[sq] = int8_t(r > f ? 1 : r < f ? -1 : 0);
        DiagonalIndex[sq] = int8_t(r == f ? r : r + f == 7 ? 8 + r : 0);
        // The 28 squares below the diagonal get 0..27 in square order and the diagonal gets
        // 28..35. Squares above it have to wait for the second loop, because their mirror image
        // may not be numbered yet.
        if (belowDiagonal(sq)) BelowDiagonalIndex[sq] = int8_t(below++);
        if (r == f) BelowDiagonalIndex[sq] = int8_t(28 + r);
        bool inner = r >= 1 && r <= 6;
        int edge = std::min(f, 7 - f);
        // Slots run up the files from the edge: a2 is 0, a7 is 5 and d7 is 23, with h2 sharing
        // slot 0 with a2.
        LeadPawnSlot[sq] = int8_t(inner ? edge * 6 + r - 1 : 0);
        // Runs the other way and tells the two wings apart: a2 is 47, h2 is 46, d7 is 1 and e7 is
        // 0. A leading pawn with the smallest slot, once on files a to d, therefore has the
        // highest order of its group.
        PawnOrder[sq] = int8_t(inner ? (3 - edge) * 12 + (6 - r) * 2 + (f < 4) : 0);
    }
    for (int sq = 0; sq < 64; sq++)
        if (aboveDiagonal(sq)) BelowDiagonalIndex[sq] = BelowDiagonalIndex[DiagonalMirror[sq]];
    for (int k = 0; k < 7; k++)
        for (int n = 0; n < 64; n++) {
            uint64_t c = 1;
            // Each division is exact because c is itself a binomial after every step: for n = 5
            // and k = 3 it goes 5, 10, 10.
            for (int i = 0; i < k; i++) c = c * uint64_t(n - i) / uint64_t(i + 1);
            ChooseTable[k][n] = k > n ? 0 : c;
        }
}

// Numbers the king pairs for a first king in the triangle. Equal or touching squares keep -1, as
// do pairs whose first king is on the diagonal and second above it, since a reflection turns those
// into a numbered pair.
void initKingPairs() {
    int next = 0, asideCount = 0;
    int aside[64][2];
    for (int t = 0; t < 10; t++) {
        int first = TRIANGLE[t];
        for (int s = 0; s < 64; s++) {
            KingPairIndex[t][s] = -1;
            if (s == first || (KingStep[first] & squareBit(s))) continue;
            if (t >= 6 && aboveDiagonal(s)) continue;
            if (t >= 6 && !belowDiagonal(s)) {
                // Pairs with both kings on the diagonal are numbered after all the others. The
                // first one, a1 with c3, gets 441.
                aside[asideCount][0] = t;
                aside[asideCount++][1] = s;
                continue;
            }
            KingPairIndex[t][s] = int16_t(next++);
        }
    }
    for (int i = 0; i < asideCount; i++) KingPairIndex[aside[i][0]][aside[i][1]] = int16_t(next++);
}

// For k further pawns, LeadPawnIndex is the number of placements before a given leading pawn on
// its file, and LeadPawnFactor the total for the file. With k = 1 on the a-file the steps are 47,
// 45, 43, 41, 39 and 37: a2 starts at 0, a3 at 47, and the file has 252. The sum restarts at each
// file because files have separate subtables.
void initLeadPawnTables() {
    for (int k = 0; k < 6; k++) {
        uint64_t s = 0;
        for (int j = 0; j < 24; j++) {
            LeadPawnIndex[k][j] = s;
            s += ChooseTable[k][PawnOrder[makeSquare(j / 6, j % 6 + 1)]];
            if (j % 6 == 5) {
                LeadPawnFactor[k][j / 6] = s;
                s = 0;
            }
        }
    }
}

// A reading position in a mapped file.
struct Cursor {
    const uint8_t* base;
    size_t size;
    size_t pos;
};

// Whether the bytes from the position on are inside the file.
bool fits(const Cursor& c, size_t bytes) { return c.pos <= c.size && bytes <= c.size - c.pos; }
const uint8_t* at(const Cursor& c) { return c.base + c.pos; }
void align(Cursor& c, size_t to) { c.pos = (c.pos + to - 1) / to * to; }

// Codes with low bits 0 or 7 give -1 or 6, which setupCoding refuses before using the type as an
// array index. Bit 3 is the side.
int codeType(int code) { return (code & 7) - 1; }
int codeSide(int code) { return code >> 3; }

// Checks the piece codes against the material of the name and builds the groups and
// their factors; the table size goes into the compressed table.
bool setupCoding(SubtableCoding& c, const TablebaseEntry& e, const uint8_t* record, int high,
                 int order, int order2, int file) {
    int n = e.pieceCount, counts[2][6] = {};
    for (int i = 0; i < n; i++) {
        int code = high ? record[i] >> 4 : record[i] & 15;
        if (codeType(code) < 0 || codeType(code) > KING) return false;
        c.pieceCodes[i] = uint8_t(code);
        counts[codeSide(code)][codeType(code)]++;
    }
    if (memcmp(counts, e.pieces, sizeof counts) != 0) return false;
    memset(c.groupSize, 0, sizeof c.groupSize);

    // Without pawns the leading group is the two kings, or three pieces that each occur once. With
    // pawns it is one side's pawns, and the other side's pawns, if there are some, form the second
    // group.
    int lead = e.hasPawns ? e.pawnCount[0] : e.kingsOnlyUnique ? 2 : 3;
    int second = e.hasPawns ? e.pawnCount[1] : 0;
    for (int i = 0; i < lead + second; i++) {
        int code = c.pieceCodes[i], wanted = i < lead ? c.pieceCodes[0] : c.pieceCodes[lead];
        bool pawnGroupOk = codeType(code) == PAWN && code == wanted &&
                           (i < lead || codeSide(code) != codeSide(c.pieceCodes[0]));
        if (e.hasPawns ? !pawnGroupOk : counts[codeSide(code)][codeType(code)] != 1) return false;
    }
    // A group's size is stored at the index of its first piece and the other entries stay 0.
    // addGroups steps from group to group by these sizes.
    c.groupSize[0] = uint8_t(lead);
    if (second) c.groupSize[lead] = uint8_t(second);
    int groups = second ? 2 : 1;
    uint16_t seen = 0;
    for (int i = lead + second; i < n;) {
        int code = c.pieceCodes[i], j = i;
        // Equal codes must stand together. listSquares starts again from the full piece set
        // whenever the code changes, so a split run would list the same pieces twice.
        if (seen & (1 << code)) return false;
        seen = uint16_t(seen | 1 << code);
        while (j < n && c.pieceCodes[j] == code) j++;
        c.groupSize[i] = uint8_t(j - i);
        groups++;
        i = j;
    }
    // An order names the place of its group among the digits. One out of range or used twice would
    // leave a group without a factor.
    if (order >= groups || (second && (order2 >= groups || order2 == order))) return false;
    if (!second && order2 != NO_DIGIT) return false;

    // The index is a mixed-radix number: a group's factor is the product of the sizes of the
    // digits before it. With three leading pieces, one more piece and order 0, the factors are 1
    // and 31332 and the table has 31332 * 61 = 1911252 positions; with order 1 the leading factor
    // is 61 and the other is 1.
    uint64_t product = 1;
    int free = 64 - lead - second, next = lead + second;
    for (int d = 0; d < groups; d++) {
        if (d == order) {
            c.groupFactor[0] = product;
            product *= e.hasPawns          ? LeadPawnFactor[lead - 1][file]
                       : e.kingsOnlyUnique ? KING_PAIR_PLACEMENTS
                                           : THREE_PIECE_PLACEMENTS;
        } else if (second && d == order2) {
            c.groupFactor[lead] = product;
            // Pawns have 48 squares, less those taken by the leading pawns.
            product *= ChooseTable[second][48 - lead];
        } else {
            int m = c.groupSize[next];
            c.groupFactor[next] = product;
            product *= ChooseTable[m][free];
            free -= m;
            next += m;
        }
    }
    c.table.tableSize = product;
    return true;
}

// Expanded length - 1 of a symbol, children first; false on a loop or a bad child.
bool measureSymbol(CompressedTable& t, uint8_t* state, int s) {
    // State 0 is unvisited, 1 is in progress and 2 is done. Meeting a 1 again means that the
    // symbol contains itself, which would otherwise recurse without end.
    if (state[s] == 2) return true;
    if (state[s] == 1) return false;
    state[s] = 1;
    const uint8_t* p = t.symbolPairs + 3 * s;
    int left = p[0] | (p[1] & 15) << 8, right = p[1] >> 4 | p[2] << 4;
    // Right child 0xFFF marks a leaf, which stands for one value. A pair of two leaves has length
    // 0 + 0 + 1 = 1, meaning two values.
    if (right == 0xFFF) {
        t.symbolLength[s] = 0;
    } else {
        if (left >= t.symbolCount || right >= t.symbolCount) return false;
        if (!measureSymbol(t, state, left) || !measureSymbol(t, state, right)) return false;
        int length = t.symbolLength[left] + t.symbolLength[right] + 1;
        if (length > 255) return false;
        t.symbolLength[s] = uint8_t(length);
    }
    state[s] = 2;
    return true;
}

// Leaves of a WDL table hold 0..4.
bool leavesInRange(const CompressedTable& t) {
    for (int s = 0; s < t.symbolCount; s++) {
        const uint8_t* p = t.symbolPairs + 3 * s;
        if (t.symbolLength[s] == 0 && p[0] > 4) return false;
    }
    return true;
}

// The pairs header at the cursor: one value, or the Huffman and pair tables.
bool readPairs(Cursor& cur, CompressedTable& t, int kind, uint8_t& flags) {
    if (!fits(cur, 2)) return false;
    const uint8_t* h = at(cur);
    flags = h[0];
    // A table with one value has no streams. Its sizes stay 0 from calloc, so the region loops in
    // parseTable advance by nothing for it.
    if (h[0] & 0x80) {
        t.constant = kind == WDL_TABLE ? h[1] : 0;
        cur.pos += 2;
        return t.constant <= 4;
    }
    t.constant = -1;
    if (!fits(cur, 14)) return false;
    t.blockExponent = h[1];
    t.indexExponent = h[2];
    t.blockCount = read32(h + 4);
    // The size table may be longer than the list of blocks. decompress may walk through the extra
    // entries but has to end on a real block.
    t.sizeCount = t.blockCount + h[3];
    t.maxLength = h[8];
    t.minLength = h[9];
    // These bounds keep later shifts defined: decompress shifts by indexExponent - 1, and by 64
    // minus the code length, which would be a shift by 64 for length 0.
    if (t.blockExponent > 24 || t.indexExponent < 1 || t.indexExponent > 40 || t.minLength < 1 ||
        t.maxLength > MAX_CODE_LENGTH || t.minLength > t.maxLength)
        return false;
    int lengths = t.maxLength - t.minLength;
    if (!fits(cur, 14 + 2 * size_t(lengths))) return false;
    t.offsets = h + 10;
    t.symbolCount = int(read16(h + 12 + 2 * lengths));
    if (t.symbolCount < 1 || t.symbolCount > MAX_SYMBOLS) return false;
    // An odd number of 3-byte pair records is followed by one padding byte, which keeps the next
    // header on an even offset.
    size_t headerSize = 14 + 2 * size_t(lengths) + 3 * size_t(t.symbolCount) + (t.symbolCount & 1);
    if (!fits(cur, headerSize)) return false;
    t.symbolPairs = h + 14 + 2 * lengths;
    cur.pos += headerSize;

    uint64_t perEntry = uint64_t(1) << t.indexExponent;
    // One 6-byte entry per stretch of 2^indexExponent positions, rounded up: 31332 positions with
    // exponent 10 need 31 entries, 186 bytes. tableSize comes from setupCoding, which must have
    // run before.
    t.indexSize = 6 * ((t.tableSize + perEntry - 1) / perEntry);
    t.sizeSize = 2 * uint64_t(t.sizeCount);
    t.dataSize = uint64_t(t.blockCount) << t.blockExponent;

    t.symbolLength = static_cast<uint8_t*>(malloc(size_t(t.symbolCount)));
    uint8_t state[MAX_SYMBOLS] = {};
    if (!t.symbolLength) return false;
    for (int s = 0; s < t.symbolCount; s++)
        if (!measureSymbol(t, state, s)) return false;
    if (kind == WDL_TABLE && !leavesInRange(t)) return false;

    // Finds the lowest code of each length, from the longest to the shortest, then aligns it to
    // the top of 64 bits. With lengths 1 and 2 and offsets 2 and 0 the bases are 1 and 0: a
    // leading 1 bit is symbol 2, while 00 and 01 are symbols 0 and 1. The last base is 0, which
    // ends the length search in decompress.
    t.codeBase[lengths] = 0;
    for (int i = lengths - 1; i >= 0; i--)
        t.codeBase[i] =
            (t.codeBase[i + 1] + read16(t.offsets + 2 * i) - read16(t.offsets + 2 * i + 2)) / 2;
    for (int i = 0; i <= lengths; i++) t.codeBase[i] <<= 64 - (t.minLength + i);
    return true;
}

// The value maps of one DTZ file: four maps of 8- or 16-bit values, the 16-bit ones from
// an even offset. The files' maps follow one another without padding.
bool readMaps(Cursor& cur, LoadedTable& t, int file) {
    int unit = t.dtzFlags[file] & 16 ? 2 : 1;
    align(cur, size_t(unit));
    t.maps[file] = at(cur);
    size_t start = cur.pos;
    for (int c = 0; c < 4; c++) {
        if (!fits(cur, size_t(unit))) return false;
        uint32_t length = unit == 2 ? read16(at(cur)) : *at(cur);
        cur.pos += size_t(unit);
        // Starts count in units from the beginning of the file's maps and skip the length field.
        // With 8-bit units and a first map of 5 values, the first start is 1 and the second 7.
        t.mapStart[file][c] = uint32_t((cur.pos - start) / size_t(unit));
        t.mapLength[file][c] = length;
        if (!fits(cur, size_t(length) * size_t(unit))) return false;
        cur.pos += size_t(length) * size_t(unit);
    }
    return true;
}

bool parseTable(LoadedTable& t, const TablebaseEntry& e, int kind) {
    Cursor cur{t.file.data, t.file.size, 0};
    if (!fits(cur, 5) || memcmp(at(cur), MAGIC[kind], 4) != 0) return false;
    t.sides = kind == WDL_TABLE && (at(cur)[4] & 1) ? 2 : 1;
    int files = e.hasPawns ? 4 : 1, subtables = files * t.sides;
    bool twoOrders = e.hasPawns && e.pawnCount[1] > 0;
    cur.pos = 5;
    for (int f = 0; f < files; f++) {
        // A record is one or two order bytes and then one byte per piece. The low nibbles belong
        // to the first side and the high nibbles to the second, so both sides read the same bytes.
        if (!fits(cur, size_t(e.pieceCount) + 1 + twoOrders)) return false;
        const uint8_t* record = at(cur);
        for (int side = 0; side < t.sides; side++) {
            int shift = side ? 4 : 0;
            int order = (record[0] >> shift) & 15;
            int order2 = twoOrders ? (record[1] >> shift) & 15 : NO_DIGIT;
            SubtableCoding& c = t.coding[f * t.sides + side];
            if (!setupCoding(c, e, record + 1 + twoOrders, side, order, order2, f)) return false;
            // The leading pawns, found through file 0's codes, select the file.
            if (c.pieceCodes[0] != t.coding[side].pieceCodes[0]) return false;
        }
        cur.pos += size_t(e.pieceCount) + 1 + twoOrders;
    }
    align(cur, 2);
    // Each kind of region is stored for all subtables before the next kind begins, hence the
    // separate loops. Each loop needs the sizes worked out here by readPairs.
    for (int s = 0; s < subtables; s++) {
        uint8_t flags;
        if (!readPairs(cur, t.coding[s].table, kind, flags)) return false;
        if (kind == DTZ_TABLE) t.dtzFlags[s] = flags;
    }
    if (kind == DTZ_TABLE) {
        for (int f = 0; f < files; f++)
            if ((t.dtzFlags[f] & 2) && !readMaps(cur, t, f)) return false;
        align(cur, 2);
    }
    for (int s = 0; s < subtables; s++) {
        CompressedTable& c = t.coding[s].table;
        if (!fits(cur, c.indexSize)) return false;
        c.indexTable = at(cur);
        cur.pos += c.indexSize;
    }
    for (int s = 0; s < subtables; s++) {
        CompressedTable& c = t.coding[s].table;
        if (!fits(cur, c.sizeSize)) return false;
        c.sizeTable = at(cur);
        cur.pos += c.sizeSize;
    }
    for (int s = 0; s < subtables; s++) {
        CompressedTable& c = t.coding[s].table;
        align(cur, 64);
        if (!fits(cur, c.dataSize)) return false;
        c.data = at(cur);
        cur.pos += c.dataSize;
    }
    // The regions end, padded to 64 bytes, where the 16-byte checksum starts.
    align(cur, 64);
    return cur.pos + 16 == cur.size;
}

// The value at the index, or -1 when the stream does not decode inside the file. WDL leaves
// hold their value in the first byte only.
int decompress(const CompressedTable& t, const uint8_t* fileEnd, uint64_t index, bool wdl) {
    if (t.constant >= 0) return t.constant;
    if (index >= t.tableSize) return -1;
    // An index entry points at the middle of its stretch, so the offset is signed. With exponent
    // 10, index 3000 is in stretch 2 at 952, which gives 952 - 512 = 440 before the entry's own
    // offset is added.
    uint64_t main = index >> t.indexExponent;
    int64_t lit = int64_t(index & ((uint64_t(1) << t.indexExponent) - 1)) -
                  (int64_t(1) << (t.indexExponent - 1));
    const uint8_t* entry = t.indexTable + 6 * main;
    uint32_t block = read32(entry);
    lit += read16(entry + 4);
    if (block >= t.sizeCount) return -1;
    // Walks to the block that holds the value. The size table stores the number of values in a
    // block minus one, hence the + 1 at each step.
    while (lit < 0) {
        if (block == 0) return -1;
        block--;
        lit += int64_t(read16(t.sizeTable + 2 * block)) + 1;
    }
    while (lit > int64_t(read16(t.sizeTable + 2 * block))) {
        lit -= int64_t(read16(t.sizeTable + 2 * block)) + 1;
        if (++block >= t.sizeCount) return -1;
    }
    if (block >= t.blockCount) return -1;

    const uint8_t* p = t.data + (uint64_t(block) << t.blockExponent);
    if (fileEnd - p < 8) return -1;
    uint64_t code = readBig64(p);
    p += 8;
    const uint64_t* base = t.codeBase;
    const uint8_t* lengths = t.symbolLength;
    int bits = 0, symbol;
    for (;;) {
        int k = 0;
        while (code < base[k]) k++;
        int l = t.minLength + k;
        // The distance from the base, reduced to the code's own bits, counts symbols of this
        // length from their first one.
        uint64_t wide = read16(t.offsets + 2 * k) + ((code - base[k]) >> (64 - l));
        if (wide >= uint64_t(t.symbolCount)) return -1;
        symbol = int(wide);
        if (lit <= lengths[symbol]) break;
        // The wanted value lies behind this symbol, so all the values it stands for are skipped
        // without expanding them.
        lit -= lengths[symbol] + 1;
        code <<= l;
        bits += l;
        // Refills the window by 32 bits once that many are used. After 40 used bits the low 40 are
        // empty; bits becomes 8 and the new word fills bits 8 to 39.
        if (bits >= 32) {
            bits -= 32;
            if (fileEnd - p < 4) return -1;
            code |= uint64_t(readBig32(p)) << bits;
            p += 4;
        }
    }
    // Goes down the pair tree to the one value wanted. If the left child has length 2, it covers
    // offsets 0 to 2, so offset 4 becomes 1 in the right child.
    while (t.symbolLength[symbol]) {
        const uint8_t* pair = t.symbolPairs + 3 * symbol;
        int left = pair[0] | (pair[1] & 15) << 8;
        if (lit > t.symbolLength[left]) {
            lit -= t.symbolLength[left] + 1;
            symbol = pair[1] >> 4 | pair[2] << 4;
        } else {
            symbol = left;
        }
    }
    const uint8_t* leaf = t.symbolPairs + 3 * symbol;
    return wdl ? leaf[0] : leaf[0] | (leaf[1] & 15) << 8;
}

Bitboard piecesOfCode(const ProbePosition& pos, int code, bool mirror) {
    return typeSet(pos, codeType(code)) & ((codeSide(code) ^ mirror) ? pos.black : pos.white);
}

// Lists the squares of the pieces from index first on in the order of the codes; false
// when the position lacks a piece the table has.
bool listSquares(const SubtableCoding& c, int first, int n, const ProbePosition& pos, bool mirror,
                 int flip, int* squares) {
    Bitboard set = 0;
    for (int i = first; i < n; i++) {
        // A new code starts a new set; equal codes keep taking squares from the same one, lowest
        // first and before the flip is applied.
        if (i == first || c.pieceCodes[i] != c.pieceCodes[i - 1])
            set = piecesOfCode(pos, c.pieceCodes[i], mirror);
        if (!set) return false;
        squares[i] = popLowest(set) ^ flip;
    }
    return true;
}

// Insertion sort of a few squares by the order.
template <typename Before>
void sortSquares(int* squares, int count, Before before) {
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && before(squares[j], squares[j - 1]); j--)
            std::swap(squares[j], squares[j - 1]);
}

int lowerCount(const int* squares, int count, int square) {
    int lower = 0;
    for (int i = 0; i < count; i++) lower += squares[i] < square;
    return lower;
}

// The digits of the groups after the leading one (the second pawn group with base 8).
bool addGroups(const SubtableCoding& c, int* squares, int start, int n, int secondPawns,
               uint64_t& index) {
    for (int i = start; i < n;) {
        int m = c.groupSize[i];
        if (m == 0) return false;
        sortSquares(squares + i, m, [](int a, int b) { return a < b; });
        int base = i == start && secondPawns ? 8 : 0;
        uint64_t digit = 0;
        for (int j = 0; j < m; j++) {
            // Ranks the square among those not taken by earlier groups. With earlier pieces on 0,
            // 12 and 40, a pair on 10 and 20 becomes 9 and 18, and the digit is 9 + 153 = 162.
            // Sorting first makes the digit independent of the order of equal pieces.
            int free = squares[i + j] - lowerCount(squares, i, squares[i + j]) - base;
            if (free < 0) return false;
            digit += ChooseTable[j + 1][free];
        }
        index += digit * c.groupFactor[i];
        i += m;
    }
    return true;
}

// Four cases, by which piece is the first off the diagonal; each begins where the one before ends.
// a1 and a2 close the gaps left by squares already taken, so the factors are 63 * 62, 28 * 62, 7 *
// 28 and 7 * 6. The first piece must already be in the triangle and the first piece off the
// diagonal below it, which pawnlessIndex arranges.
uint64_t threePieceIndex(const int* s) {
    int s0 = s[0], s1 = s[1], s2 = s[2];
    int a1 = s1 > s0, a2 = (s2 > s0) + (s2 > s1);
    if (DiagonalSide[s0]) return uint64_t(TriangleSlot[s0] * 3906 + (s1 - a1) * 62 + (s2 - a2));
    if (DiagonalSide[s1])
        return uint64_t(23436 + DiagonalIndex[s0] * 1736 + BelowDiagonalIndex[s1] * 62 + s2 - a2);
    if (DiagonalSide[s2])
        return uint64_t(30380 + DiagonalIndex[s0] * 196 + (DiagonalIndex[s1] - a1) * 28 +
                        BelowDiagonalIndex[s2]);
    int d2 = DiagonalIndex[s2] - (s2 > s0) - (s2 > s1);
    return uint64_t(31164 + DiagonalIndex[s0] * 42 + (DiagonalIndex[s1] - a1) * 6 + d2);
}

bool pawnlessIndex(const TablebaseEntry& e, const SubtableCoding& c, const ProbePosition& pos,
                   bool mirror, uint64_t& index) {
    int n = e.pieceCount, squares[MAX_TABLE_PIECES];
    if (!listSquares(c, 0, n, pos, mirror, 0, squares)) return false;
    // Brings the first piece into the a1-d4 quarter and moves the whole position with it.
    int flip = (fileOf(squares[0]) >= 4 ? 7 : 0) ^ (rankOf(squares[0]) >= 4 ? 56 : 0);
    for (int i = 0; i < n; i++) squares[i] ^= flip;
    int lead = e.kingsOnlyUnique ? 2 : 3, i = 0;
    while (i < n && !DiagonalSide[squares[i]]) i++;
    // The first piece off the diagonal decides the reflection: with c3 and then b5, b5 becomes e2.
    // If the whole leading group is on the diagonal, the board stays as it is.
    if (i < lead && DiagonalSide[squares[i]] > 0)
        for (int j = 0; j < n; j++) squares[j] = DiagonalMirror[squares[j]];
    int kingPair = e.kingsOnlyUnique ? KingPairIndex[TriangleSlot[squares[0]]][squares[1]] : 0;
    if (kingPair < 0) return false;
    index = (e.kingsOnlyUnique ? uint64_t(kingPair) : threePieceIndex(squares)) * c.groupFactor[0];
    return addGroups(c, squares, lead, n, 0, index);
}

// Lists the leading pawns with the one of the smallest slot first; the folded file.
int leadingPawns(const TablebaseEntry& e, const SubtableCoding& c, const ProbePosition& pos,
                 bool mirror, int* squares) {
    int flip = mirror ? 56 : 0;
    if (!listSquares(c, 0, e.pawnCount[0], pos, mirror, flip, squares)) return -1;
    // Only the first place matters here, as it selects the file. pawnIndex gets the same array and
    // sorts the other pawns itself.
    for (int i = 1; i < e.pawnCount[0]; i++)
        if (LeadPawnSlot[squares[0]] > LeadPawnSlot[squares[i]]) std::swap(squares[0], squares[i]);
    return FoldedFile[fileOf(squares[0])];
}

bool pawnIndex(const TablebaseEntry& e, const SubtableCoding& c, const ProbePosition& pos,
               bool mirror, int* squares, uint64_t& index) {
    int n = e.pieceCount, k = e.pawnCount[0];
    if (!listSquares(c, k, n, pos, mirror, mirror ? 56 : 0, squares)) return false;
    // All squares move together, and this has to come before the sort because PawnOrder differs
    // between the two wings.
    if (fileOf(squares[0]) >= 4)
        for (int i = 0; i < n; i++) squares[i] ^= 7;
    sortSquares(squares + 1, k - 1, [](int a, int b) { return PawnOrder[a] > PawnOrder[b]; });
    index = LeadPawnIndex[k - 1][LeadPawnSlot[squares[0]]];
    // Adds the rank of the other pawns below the leading one. With pawns on a2 and h2 this is 0 +
    // 46, the last of the 47 placements led by a2.
    for (int i = 1; i < k; i++) index += ChooseTable[k - i][PawnOrder[squares[i]]];
    index *= c.groupFactor[0];
    return addGroups(c, squares, k, n, e.pawnCount[1], index);
}

// The DTZ value of a stored value: through the class map, then doubled where the table
// stores halved distances.
int mapDtz(const LoadedTable& t, int file, int value, int wdl) {
    // Both arrays are indexed by wdl + 2, so wdl must be in -2..2.
    constexpr int CLASS_OF[5] = {1, 3, 0, 2, 0};
    constexpr int HALVED_FLAG[5] = {8, 0, 0, 0, 4};
    uint8_t flags = t.dtzFlags[file];
    if (flags & 2) {
        int c = CLASS_OF[wdl + 2];
        if (uint32_t(value) >= t.mapLength[file][c]) return -1;
        uint32_t at = t.mapStart[file][c] + uint32_t(value);
        value = flags & 16 ? int(read16(t.maps[file] + 2 * at)) : t.maps[file][at];
    }
    // Only the classes -2 and 2 can be stored undoubled, each with its own flag. A stored 7 with
    // wdl 2 becomes 14 when flag 4 is clear and stays 7 when it is set.
    if (!(flags & HALVED_FLAG[wdl + 2]) || (wdl & 1)) value *= 2;
    return value;
}

void reportDamaged(const TablebaseEntry& e, int kind) {
    printf("info string Damaged tablebase file %s%s, not used\n", e.name, SUFFIX[kind]);
    fflush(stdout);
}

// A table found damaged while probing is reported by the first thread to find it and is not
// probed again; its mapping stays until the tables are released, as other threads may
// still be reading it.
void setAside(TablebaseEntry& e, int kind) {
    int ready = TABLE_READY;
    // The exchange succeeds for one thread only, so the message appears once.
    if (e.state[kind].compare_exchange_strong(ready, TABLE_BROKEN, std::memory_order_relaxed))
        reportDamaged(e, kind);
}

bool ensureLoaded(TablebaseEntry& e, int kind) {
    // The acquire pairs with the release below: a thread that sees TABLE_READY also sees the
    // loaded pointer and the parsed table. The state is read again under the lock because another
    // thread may have finished loading in the meantime. A failure is stored too, so the file is
    // not tried again.
    int state = e.state[kind].load(std::memory_order_acquire);
    if (state == TABLE_UNLOADED) {
        lockTablebaseLoading();
        state = e.state[kind].load(std::memory_order_relaxed);
        if (state == TABLE_UNLOADED) {
            state = loadTable(e, kind) ? TABLE_READY : TABLE_BROKEN;
            e.state[kind].store(state, std::memory_order_release);
        }
        unlockTablebaseLoading();
    }
    return state == TABLE_READY;
}

}  // namespace

void initTablebaseIndexTables() {
    // The squares come first because initLeadPawnTables reads ChooseTable and PawnOrder. All three
    // must run before a table is loaded, as setupCoding takes its factors from them.
    initSquareTables();
    initKingPairs();
    initLeadPawnTables();
}

void freeTable(LoadedTable* t) {
    if (!t) return;
    // Also works on a half-parsed table: calloc left the unused pointers null, which free accepts.
    for (SubtableCoding& c : t->coding) free(c.table.symbolLength);
    unmapFile(t->file);
    free(t);
}

bool loadTable(TablebaseEntry& e, int kind) {
    char path[TABLE_PATH_SIZE];
    if (findTablebaseFile(e.name, SUFFIX[kind], path, sizeof path) < 0) return false;
    LoadedTable* t = static_cast<LoadedTable*>(calloc(1, sizeof(LoadedTable)));
    if (!t) return false;
    if (!mapFile(path, t->file)) {
        fprintf(stderr, "Could not map %s%s into memory.\n", e.name, SUFFIX[kind]);
        free(t);
        return false;
    }
    if (!parseTable(*t, e, kind)) {
        fprintf(stderr, "Corrupted table.\n");
        reportDamaged(e, kind);
        freeTable(t);
        return false;
    }
    // The entry owns the table from here on. ensureLoaded publishes it afterwards through the
    // state and holds the loading lock during this call.
    e.loaded[kind] = t;
    return true;
}

int readTableValue(TablebaseEntry& e, int kind, const ProbePosition& pos, int wdl, int& status) {
    status = PROBE_FAILED;
    if ((kind == DTZ_TABLE && !e.hasDtz) || !ensureLoaded(e, kind)) return 0;
    const LoadedTable& t = *e.loaded[kind];
    bool mirror, whiteToMove = pos.whiteToMove != 0;
    int side;
    // With equal material on both sides the table has White to move, so a position with Black to
    // move is mirrored. Otherwise the position is mirrored when its material key is not the
    // entry's, and side is 0 when the table's White is to move.
    if (e.symmetric) {
        mirror = !whiteToMove;
        side = 0;
    } else {
        mirror = materialKey(pos, false) != e.key;
        side = whiteToMove == mirror;
    }
    int squares[MAX_TABLE_PIECES], file = 0;
    if (e.hasPawns) {
        file = leadingPawns(e, t.coding[side < t.sides ? side : 0], pos, mirror, squares);
        if (file < 0) return 0;
    }
    // A DTZ file stores one side to move, named by flag 1. The other side gets its own status, so
    // the caller can tell this from a failed probe.
    if (kind == DTZ_TABLE && (t.dtzFlags[file] & 1) != side && !e.symmetric) {
        status = PROBE_OTHER_SIDE;
        return 0;
    }
    int sub = kind == DTZ_TABLE ? file : file * t.sides + side;
    if (kind == WDL_TABLE && side >= t.sides) return 0;
    const SubtableCoding& c = t.coding[sub];
    uint64_t index;
    bool indexed = e.hasPawns ? pawnIndex(e, c, pos, mirror, squares, index)
                              : pawnlessIndex(e, c, pos, mirror, index);
    if (!indexed) return 0;
    int value = decompress(c.table, t.file.data + t.file.size, index, kind == WDL_TABLE);
    if (value >= 0 && kind == DTZ_TABLE) value = mapDtz(t, file, value, wdl);
    // Only a value that does not decode or map condemns the file. A position that could not be
    // indexed returned earlier without touching the table's state.
    if (value < 0) {
        setAside(e, kind);
        return 0;
    }
    status = PROBE_OK;
    // Stored WDL values 0..4 become -2..2, the same scale mapDtz expects in wdl.
    return kind == WDL_TABLE ? value - 2 : value;
}
