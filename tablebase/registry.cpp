// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the tablebase files of every material of up to seven pieces, the registry keyed
// by the material key, and the summary of what was found.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tablebase/internal.h"

// Keeps the registry of tablebase files. setTablebasePath drops the old registry, splits the text
// into directories and walks the possible materials; a name whose .rtbw file is found takes the
// next entry of a fixed array, and the hash slots then point to it under its key and its mirrored
// key. lookupTablebase walks those slots, while the loaded tables and their states live in the
// entries. Arrays, slots and counters are rewritten in place without a lock, so a path change must
// not overlap with lookups.
int tablebaseLargest = 0;

namespace {

// A power of two: the top 12 key bits pick the slot and the mask wraps the walk. At most 2 * (650
// + 861) = 3022 slots are filled, so every walk meets an empty one and ends.
constexpr int HASH_SLOTS = 4096;
// Exactly the pawnless materials enumerateMaterials can name, as PAWN_ENTRIES is for those with
// pawns. A new group there needs larger arrays, since registerName does not check the bounds.
constexpr int PAWNLESS_ENTRIES = 650;
constexpr int PAWN_ENTRIES = 861;
// Room for "/", the longest name and a suffix after a directory in a table's path.
constexpr int MAX_DIRECTORY_LENGTH = TABLE_PATH_SIZE - 16;

// Key constants per piece type (pawn .. queen), white's column then black's.
constexpr uint64_t KEY_CONSTANTS[2][5] = {
    {0xec0ade190c0f6003ULL, 0xd2fb81862830191fULL, 0xaadc1a2be446234dULL, 0x985deb9fc49333f9ULL,
     0xa3ec1abc71e90863ULL},
    {0xa24f0f571bb202e7ULL, 0xbaeb854cd3259441ULL, 0xd5a4c95928f2fbe3ULL, 0xfd7866b439b94495ULL,
     0xd6e4e47d24962951ULL}};

// In the order of the piece types, so that a letter's index is its type.
constexpr char PIECE_LETTERS[] = "PNBRQK";

struct HashSlot {
    uint64_t key;
    TablebaseEntry* entry;
};

HashSlot slots[HASH_SLOTS];
TablebaseEntry pawnlessEntries[PAWNLESS_ENTRIES];
TablebaseEntry pawnEntries[PAWN_ENTRIES];
int pawnlessUsed, pawnUsed;
int wdlFiles, dtmFiles, dtzFiles, largest, largestWithDtm;

// Owned here together with directories, whose pointers lead into this text; both are replaced in
// one go.
char* pathText;  // the option's text, split in place into the directories
const char** directories;
int directoryCount;

Mutex* loadingMutex;
bool indexTablesBuilt;

void* allocateOrExit(size_t bytes) {
    void* memory = malloc(bytes);
    if (memory) return memory;
    fprintf(stderr, "Out of memory.\n");
    exit(1);
}

// The test of c comes first because strchr also finds the terminator, which would make '\0' a
// separator.
bool isSeparator(char c) { return c && strchr(PATH_LIST_SEPARATORS, c); }

// Splits a copy of the text at the system's list separators, as many directories as it
// names; empty entries are dropped, and so are directories too long for a table's path, with
// a message.
void splitDirectories(const char* text) {
    free(pathText);
    free(directories);
    size_t length = strlen(text), most = 1;
    // One more than the separators: three of them can part at most four directories.
    for (const char* p = text; *p; p++) most += isSeparator(*p);
    pathText = static_cast<char*>(allocateOrExit(length + 1));
    memcpy(pathText, text, length + 1);
    directories = static_cast<const char**>(allocateOrExit(most * sizeof(const char*)));
    directoryCount = 0;
    char* start = pathText;
    for (char* p = pathText;; p++) {
        // Read before the separator is overwritten with '\0'; read afterwards, the first separator
        // would end the loop.
        bool end = *p == '\0';
        if (!end && !isSeparator(*p)) continue;
        *p = '\0';
        long directoryLength = long(p - start);
        if (directoryLength > MAX_DIRECTORY_LENGTH)
            printf("info string SyzygyPath directory of %ld characters dropped (at most %d)\n",
                   directoryLength, MAX_DIRECTORY_LENGTH);
        else if (directoryLength > 0)
            directories[directoryCount++] = start;
        if (end) break;
        start = p + 1;
    }
}

// Whether the file is there with a valid size; a wrong size is reported as incomplete.
bool fileFound(const char* name, const char* suffix) {
    char path[TABLE_PATH_SIZE];
    long long size = findTablebaseFile(name, suffix, path, sizeof path);
    if (size < 0) return false;
    // A size of 80 passes (80 = 64 + 16), one of 64 or 100 does not.
    if (size % 64 == 16) return true;
    fprintf(stderr, "Incomplete tablebase file %s.%s\n", name, suffix + 1);
    printf("info string Incomplete tablebase file %s.%s\n", name, suffix + 1);
    return false;
}

// Linear probing without a check for duplicates: the caller must not insert a key twice. The entry
// stays in its static array; the slot only points to it.
void insertSlot(uint64_t key, TablebaseEntry* entry) {
    int i = int(key >> 52);
    while (slots[i].entry) i = (i + 1) & (HASH_SLOTS - 1);
    slots[i] = {key, entry};
}

// Counts the letters of the name; the side before the 'v' is side 0.
void countPieces(const char* name, int pieces[2][6]) {
    // The size is spelt out because the parameter is a pointer, whose sizeof would cover only one
    // side's row.
    memset(pieces, 0, sizeof(int) * 12);
    int side = 0;
    for (const char* c = name; *c; c++) {
        if (*c == 'v') side = 1;
        if (const char* letter = strchr(PIECE_LETTERS, *c)) pieces[side][letter - PIECE_LETTERS]++;
    }
}

// Kings are not looked at. KRRvK gives true; KRvKR gives false, as each side has a single rook.
bool onlyKingsUnique(const int pieces[2][6]) {
    for (int side = 0; side < 2; side++)
        for (int type = PAWN; type < KING; type++)
            if (pieces[side][type] == 1) return false;
    return true;
}

void registerName(const char* name) {
    int pieces[2][6];
    countPieces(name, pieces);
    bool hasPawns = pieces[0][PAWN] + pieces[1][PAWN] > 0;
    TablebaseEntry& e = hasPawns ? pawnEntries[pawnUsed++] : pawnlessEntries[pawnlessUsed++];
    uint64_t key = materialKeyOf(pieces, false), mirroredKey = materialKeyOf(pieces, true);
    e.key = key;
    snprintf(e.name, sizeof e.name, "%s", name);
    memcpy(e.pieces, pieces, sizeof e.pieces);
    e.hasPawns = hasPawns;
    // KRvKR has the same key both ways, KQvKR does not.
    e.symmetric = key == mirroredKey;
    e.pieceCount = 0;
    for (int side = 0; side < 2; side++)
        for (int type = PAWN; type <= KING; type++) e.pieceCount += pieces[side][type];
    // Counted without a look at the disk: registerIfPresent has already found the .rtbw file.
    wdlFiles++;
    e.hasDtm = fileFound(name, ".rtbm");
    e.hasDtz = fileFound(name, ".rtbz");
    dtmFiles += e.hasDtm;
    dtzFiles += e.hasDtz;
    if (e.pieceCount > largest) largest = e.pieceCount;
    if (e.hasDtm && e.pieceCount > largestWithDtm) largestWithDtm = e.pieceCount;
    for (int kind = 0; kind < TABLE_KINDS; kind++) {
        e.loaded[kind] = nullptr;
        e.state[kind].store(TABLE_UNLOADED, std::memory_order_relaxed);
    }
    e.kingsOnlyUnique = !hasPawns && onlyKingsUnique(pieces);
    // The leading side is the one with the fewer pawns, not counting a side without any.
    int first = pieces[0][PAWN], second = pieces[1][PAWN];
    // KPPvKP exchanges to {1, 2} and KQvKP to {1, 0}; KPvK stays {1, 0}.
    bool exchange = second > 0 && (first == 0 || first > second);
    e.pawnCount[0] = exchange ? second : first;
    e.pawnCount[1] = exchange ? first : second;
    insertSlot(key, &e);
    // Lets a position find the entry whichever colour holds the first side's pieces. Symmetric
    // material has one key and takes one slot.
    if (mirroredKey != key) insertSlot(mirroredKey, &e);
}

// The WDL file decides the registration; a material with only a DTM or DTZ file is left out.
void registerIfPresent(const char* name) {
    if (fileFound(name, ".rtbw")) registerName(name);
}

// Every material of the group: each side's letters never rise in Q, R, B, N, P order, and
// with equal counts the first side is not the weaker one.
void enumerateGroup(int firstCount, int secondCount, int* letters, int placed) {
    int total = firstCount + secondCount;
    if (placed == total) {
        // Letters count from the queen as 0, so KQvKR {0, 1} is kept and its mirror KRvKQ {1, 0}
        // dropped. Comparing bytes orders the ints correctly because the values stay below 5.
        if (firstCount == secondCount &&
            memcmp(letters, letters + firstCount, sizeof(int) * size_t(firstCount)) > 0)
            return;
        char name[16];
        int n = 0;
        name[n++] = 'K';
        for (int i = 0; i < total; i++) {
            if (i == firstCount) {
                name[n++] = 'v';
                name[n++] = 'K';
            }
            name[n++] = PIECE_LETTERS[NAME_TYPES[letters[i]]];
        }
        // The loop writes "vK" on reaching the second side's first letter, which a bare king does
        // not have.
        if (secondCount == 0) {
            name[n++] = 'v';
            name[n++] = 'K';
        }
        name[n] = '\0';
        registerIfPresent(name);
        return;
    }
    // Each side starts again from the queen; within a side the next letter starts at the previous
    // one, so RQ is not built beside QR.
    bool sideStart = placed == 0 || placed == firstCount;
    for (int letter = sideStart ? 0 : letters[placed - 1]; letter < 5; letter++) {
        letters[placed] = letter;
        enumerateGroup(firstCount, secondCount, letters, placed + 1);
    }
}

void enumerateMaterials() {
    // Pieces besides the two kings, at most five, with the first side never the smaller.
    constexpr int GROUPS[][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {2, 2},
                                 {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}};
    int letters[MAX_TABLE_PIECES];
    for (const auto& group : GROUPS) enumerateGroup(group[0], group[1], letters, 0);
}

void releaseEntries(TablebaseEntry* entries, int count) {
    for (int i = 0; i < count; i++)
        for (int kind = 0; kind < TABLE_KINDS; kind++) {
            freeTable(entries[i].loaded[kind]);
            entries[i].loaded[kind] = nullptr;
            // Broken tables go back to unloaded as well.
            entries[i].state[kind].store(TABLE_UNLOADED, std::memory_order_relaxed);
        }
}

}  // namespace

uint64_t materialKeyOf(const int pieces[2][6], bool mirrored) {
    uint64_t key = 0;
    // Kings are left out, as both sides have one. The sum wraps modulo 2^64, and mirroring just
    // swaps the columns of constants.
    for (int side = 0; side < 2; side++)
        for (int type = PAWN; type < KING; type++)
            key += uint64_t(pieces[side][type]) * KEY_CONSTANTS[side ^ mirrored][type];
    return key;
}

uint64_t materialKey(const ProbePosition& pos, bool mirrored) {
    int pieces[2][6] = {};
    for (int type = PAWN; type < KING; type++) {
        pieces[0][type] = countSquares(typeSet(pos, type) & pos.white);
        pieces[1][type] = countSquares(typeSet(pos, type) & pos.black);
    }
    return materialKeyOf(pieces, mirrored);
}

TablebaseEntry* lookupTablebase(uint64_t key) {
    if (!tablebaseLargest) return nullptr;
    // Stopping at the first empty slot is right because slots are never emptied singly, only all
    // at once.
    for (int i = int(key >> 52); slots[i].entry; i = (i + 1) & (HASH_SLOTS - 1))
        if (slots[i].key == key) return slots[i].entry;
    return nullptr;
}

long long findTablebaseFile(const char* name, const char* suffix, char* path, int pathSize) {
    for (int i = 0; i < directoryCount; i++) {
        // Not cut short: 4184 for the directory, 1 for the slash, 8 for the longest name, 5 for
        // the suffix and 1 for the terminator make 4199 of 4200 bytes.
        snprintf(path, size_t(pathSize), "%s/%s%s", directories[i], name, suffix);
        long long size = fileSize(path);
        // The first directory with the file wins even if its size is wrong; fileFound then rejects
        // the name without trying later directories.
        if (size >= 0) return size;
    }
    return -1;
}

// The mutex exists only after the first setTablebasePath.
void lockTablebaseLoading() { lockMutex(loadingMutex); }
void unlockTablebaseLoading() { unlockMutex(loadingMutex); }

void releaseTablebases() {
    releaseEntries(pawnlessEntries, pawnlessUsed);
    releaseEntries(pawnEntries, pawnUsed);
}

int registeredWdlFiles() { return wdlFiles; }
int registeredDtzFiles() { return dtzFiles; }

void setTablebasePath(const char* text) {
    if (!indexTablesBuilt) {
        initTablebaseIndexTables();
        loadingMutex = createMutex();
        indexTablesBuilt = true;
    }
    // Must precede the zeroing of the used counts, which tell how many entries may hold loaded
    // tables; the other way round those tables would leak.
    releaseTablebases();
    memset(slots, 0, sizeof slots);
    pawnlessUsed = pawnUsed = 0;
    wdlFiles = dtmFiles = dtzFiles = largest = largestWithDtm = 0;
    directoryCount = 0;
    tablebaseLargest = 0;
    if (!*text || strcmp(text, "<empty>") == 0) return;

    splitDirectories(text);
    enumerateMaterials();
    printf("info string Found %d WDL, %d DTM and %d DTZ tablebase files. Largest %d-men\n",
           wdlFiles, dtmFiles, dtzFiles, largest);
    fflush(stdout);
    tablebaseLargest = largest > largestWithDtm ? largest : largestWithDtm;
}

ProbePosition probePositionOf(const Board& b) {
    ProbePosition p;
    p.white = b.colourSets[WHITE];
    p.black = b.colourSets[BLACK];
    p.kings = b.typeSets[KING];
    p.queens = b.typeSets[QUEEN];
    p.rooks = b.typeSets[ROOK];
    p.bishops = b.typeSets[BISHOP];
    p.knights = b.typeSets[KNIGHT];
    p.pawns = b.typeSets[PAWN];
    // Clamped before narrowing: a clock of 300 would otherwise wrap to 44.
    p.fiftyMoveClock = uint8_t(b.halfMoveClock > 255 ? 255 : b.halfMoveClock);
    // Board has -1 for no square, which would narrow to 255. Square 0 is a1, which no en passant
    // capture can reach, so it can stand for none.
    p.enPassantSquare =
        uint8_t(b.enPassantSquare < 0 || b.enPassantSquare >= 64 ? 0 : b.enPassantSquare);
    p.whiteToMove = b.sideToMove == WHITE;
    return p;
}
