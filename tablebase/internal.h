// SPDX-License-Identifier: GPL-3.0-or-later
// What the tablebase files share: the registry entries, the decoding state and the lookups.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "tablebase/tablebase.h"

enum TableKind : int { WDL_TABLE = 0, DTZ_TABLE = 1, TABLE_KINDS = 2 };

// Load state of one kind of table of an entry.
enum LoadState : int { TABLE_UNLOADED = 0, TABLE_READY = 1, TABLE_BROKEN = -1 };

constexpr int MAX_TABLE_PIECES = 7;
constexpr int MAX_SUBTABLES = 8;
constexpr int MAX_CODE_LENGTH = 32;

// The Huffman-coded, pair-expanded value stream of one sub-table.
struct CompressedTable {
    const uint8_t* indexTable;
    const uint8_t* sizeTable;
    const uint8_t* data;
    const uint8_t* offsets;  // 16-bit symbol offsets per code length, from minLength
    const uint8_t* symbolPairs;
    uint8_t* symbolLength;
    uint64_t codeBase[MAX_CODE_LENGTH + 1];
    uint64_t tableSize;
    uint64_t indexSize;
    uint64_t sizeSize;
    uint64_t dataSize;
    uint32_t blockCount;
    uint32_t sizeCount;
    int blockExponent;
    int indexExponent;
    int minLength;
    int maxLength;
    int symbolCount;
    int constant;  // the value of a single-value table, else -1
};

// How the pieces of one (file, side) sub-table are numbered into its index.
struct SubtableCoding {
    uint8_t pieceCodes[MAX_TABLE_PIECES];
    uint8_t groupSize[MAX_TABLE_PIECES];
    uint64_t groupFactor[MAX_TABLE_PIECES];
    CompressedTable table;
};

struct LoadedTable {
    MappedFile file;
    int sides;
    SubtableCoding coding[MAX_SUBTABLES];
    // DTZ only, per file: the flags byte, the value maps and where each class's map starts.
    uint8_t dtzFlags[4];
    const uint8_t* maps[4];
    uint32_t mapStart[4][4];
    uint32_t mapLength[4][4];
};

struct TablebaseEntry {
    uint64_t key;
    char name[16];
    LoadedTable* loaded[TABLE_KINDS];
    std::atomic<int> state[TABLE_KINDS];
    int pieceCount;
    bool symmetric;
    bool hasPawns;
    bool hasDtm;
    bool hasDtz;
    bool kingsOnlyUnique;
    int pawnCount[2];
    // Pieces of the name: [side][type], side 0 before the 'v'.
    int pieces[2][6];
};

// The piece types of the name in writing order, and their letters.
constexpr int NAME_TYPES[5] = {4, 3, 2, 1, 0};  // queen, rook, bishop, knight, pawn

// The pieces of one type (pawn .. king) of the position.
inline Bitboard typeSet(const ProbePosition& p, int type) {
    const Bitboard* sets[6] = {&p.pawns, &p.knights, &p.bishops, &p.rooks, &p.queens, &p.kings};
    return *sets[type];
}

uint64_t materialKeyOf(const int pieces[2][6], bool mirrored);
// The key of the position's material, white in the first column unless mirrored.
uint64_t materialKey(const ProbePosition& position, bool mirrored);
TablebaseEntry* lookupTablebase(uint64_t key);
// The size of the buffers that hold a table's full path.
constexpr int TABLE_PATH_SIZE = 4200;
// The full path in the first directory that has the file as a regular file, and its size;
// -1 when none has it (directories, FIFOs and devices of the name are passed over).
long long findTablebaseFile(const char* name, const char* suffix, char* path, int pathSize);
// Serialises lazy loading.
void lockTablebaseLoading();
void unlockTablebaseLoading();

void initTablebaseIndexTables();
// Maps and parses one kind of table of the entry; false when it is missing or damaged.
bool loadTable(TablebaseEntry& entry, int kind);
void freeTable(LoadedTable* table);
// The stored value of the position in the entry's table of the kind: WDL values - 2, DTZ
// raw before the class maps (the caller maps it); status PROBE_FAILED on any fault and
// PROBE_OTHER_SIDE when a DTZ file stores the other side to move.
int readTableValue(TablebaseEntry& entry, int kind, const ProbePosition& pos, int wdl, int& status);
