// SPDX-License-Identifier: GPL-3.0-or-later
// Attack and geometry tables, filled once at start-up, and the attack queries.
#include "board/attacks.h"

#include <algorithm>
#include <cstdlib>

#include "board/board.h"

// Precomputes the squares that pieces attack, so that attack questions become table reads. Kings,
// knights and pawns get one bitboard per square; bishops and rooks get a record per square
// pointing to a block of a shared array, indexed by the blockers on its rays. The order in
// initAttackTables matters: the rank and file masks feed the slider records, and the line and
// reach tables are read out of the finished slider lookups. Until it has run, the slider records
// hold null pointers, so it must come before any query.
Bitboard KingStep[64];
Bitboard KnightJump[64];
Bitboard PawnCapture[2][64];
SliderEntry BishopEntry[64];
SliderEntry RookEntry[64];
Bitboard Between[64][64];
Bitboard PieceReach[32][64];
int32_t Distance[64][64];
Bitboard FileMask[8];
Bitboard RankMask[8];
Bitboard NeighbourFiles[8];

// Found by tools/findmagics (default seed).
const uint64_t RookMagic[64] = {
    0x1080004008801020ULL, 0x840092002c03000ULL,  0x1900200010400900ULL, 0x880100008000480ULL,
    0x4200100420080200ULL, 0x8100020100080400ULL, 0x200040110886200ULL,  0x200008040220411ULL,
    0x404800084400220ULL,  0x401000402000ULL,     0x86001081220440ULL,   0x408800800100280ULL,
    0xa001201040820ULL,    0x8848800200840080ULL, 0x4001000100040200ULL, 0x442000102105084ULL,
    0x9080010020804100ULL, 0x40404000201009ULL,   0x808010002009ULL,     0x2200090021d00100ULL,
    0x8008008040080ULL,    0x4004002010040ULL,    0x11040008015042ULL,   0xa0001768104ULL,
    0x800080204009ULL,     0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL,
    0x442000a00049020ULL,  0x2100040080020080ULL, 0x800120400900148ULL,  0x10040a00128541ULL,
    0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL, 0x610008410800800ULL,
    0x400802402800800ULL,  0xc100020080800400ULL, 0x2000802000401ULL,    0x182085882000401ULL,
    0x220204000808000ULL,  0x2860100040024022ULL, 0x1002004110040ULL,    0x99101042000a0020ULL,
    0x4080004008080ULL,    0x10040002008080ULL,   0x2012004881020004ULL, 0x8300842444820011ULL,
    0x88403882010200ULL,   0x820400080210100ULL,  0x110910040a00300ULL,  0x801100280080480ULL,
    0x242009008200600ULL,  0x1002000489500200ULL, 0x40800200010080ULL,   0x91800041000080ULL,
    0x209300488001ULL,     0x4c1002414824001ULL,  0x20020000b001041ULL,  0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x888221800813004ULL,  0x4000002840840112ULL,
};
// The position in the list is the square number, a1 first. A changed multiplier must still send
// blocker sets with different attacks to different indices, or fillSliderEntry overwrites one
// attack set with another.
const uint64_t BishopMagic[64] = {
    0xa010041108003100ULL, 0x6082020a002900ULL,   0x6810010619200000ULL, 0x8281a0520000408ULL,
    0x1104001000400ULL,    0x18901008048400ULL,   0x40a0210245280ULL,    0x200210808a402ULL,
    0x9140048410821200ULL, 0x800091010820041ULL,  0x20504804832202c0ULL, 0x100091401081000ULL,
    0x8021011140000012ULL, 0x810020804450400ULL,  0x208b0542109008a2ULL, 0x80084a08040204ULL,
    0x40e2a80811244cULL,   0x2505022008008108ULL, 0x430220100420040ULL,  0x10a040420220040ULL,
    0x1105000290400000ULL, 0x93001200822120ULL,   0x4000a62048043004ULL, 0x280120048a015004ULL,
    0x6090002a020814ULL,   0x44042000240800d0ULL, 0x1102800040a4400ULL,  0x1004080080220040ULL,
    0x1001011004024ULL,    0x10044000805040ULL,   0x914041200820100ULL,  0x4821012821480ULL,
    0x24040500c05021ULL,   0x88611002080200ULL,   0x116080a00040020ULL,  0x4000020080080080ULL,
    0x2450450140840040ULL, 0x880201484100ULL,     0x222020404020092ULL,  0x8081110600002e00ULL,
    0x2842101105000801ULL, 0x1100809008001025ULL, 0x20202221c0400ULL,    0x422014022009020ULL,
    0x210046102100c00ULL,  0xc004008082029102ULL, 0xaa461801101200ULL,   0x404080080201108ULL,
    0x20542108c205002ULL,  0x410544804100100ULL,  0x40910841100000ULL,   0x400200042021100ULL,
    0x4204850400c0ULL,     0x200100410a42102ULL,  0x1040020801210102ULL, 0x805040410420000ULL,
    0x2884804130100200ULL, 0x800c262201242000ULL, 0x1058000194108800ULL, 0x14221054420204ULL,
    0x104000012a02200ULL,  0x200881003300100ULL,  0x140400202840100ULL,  0x402020801010201ULL,
};

namespace {

// A block has two to the power of its mask's square count entries. Rooks need 4096 on the 4
// corners, 2048 on the 24 other edge squares and 1024 on the 36 inner ones, 102400 together; the
// bishop blocks add up to 5248.
Bitboard BishopAttackArray[5248];
Bitboard RookAttackArray[102400];

// The rank comes first here, while onBoard and makeSquare take the file first.
struct Step {
    int rank;
    int file;
};

constexpr Step BISHOP_STEPS[4] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr Step ROOK_STEPS[4] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
constexpr Step KING_STEPS[8] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                {0, 1},   {1, -1}, {1, 0},  {1, 1}};
constexpr Step KNIGHT_STEPS[8] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2},
                                  {1, -2},  {1, 2},  {2, -1},  {2, 1}};
constexpr Step WHITE_PAWN_STEPS[2] = {{1, -1}, {1, 1}};
constexpr Step BLACK_PAWN_STEPS[2] = {{-1, -1}, {-1, 1}};

bool onBoard(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// The squares one step away from the square that are on the board.
template <int N>
Bitboard stepTargets(int square, const Step (&steps)[N]) {
    // File and rank are tested separately because plain square numbers would wrap round the edge:
    // a knight on h1 going two ranks up and one file right would land on 17, which is b3.
    Bitboard targets = 0;
    for (const Step& step : steps) {
        int file = fileOf(square) + step.file, rank = rankOf(square) + step.rank;
        if (onBoard(file, rank)) targets |= squareBit(makeSquare(file, rank));
    }
    return targets;
}

// Walks each direction until it leaves the board or meets a blocker (included).
Bitboard walkRays(int square, Bitboard blockers, const Step (&steps)[4]) {
    Bitboard attacks = 0;
    for (const Step& step : steps) {
        int file = fileOf(square) + step.file, rank = rankOf(square) + step.rank;
        while (onBoard(file, rank)) {
            Bitboard bit = squareBit(makeSquare(file, rank));
            // Added before the blocker test, so an occupied square counts as attacked whatever the
            // colour of its piece.
            attacks |= bit;
            if (blockers & bit) break;
            file += step.file;
            rank += step.rank;
        }
    }
    return attacks;
}

// Fills one square's lookup record and its block; returns the start of the next block.
Bitboard* fillSliderEntry(SliderEntry& entry, int square, uint64_t magic, const Step (&steps)[4],
                          Bitboard* block) {
    // A piece on the last square of a ray hides nothing behind it, so border squares are left out
    // of the mask, except along a border the slider itself stands on. A rook on a1 keeps a2-a7 and
    // b1-g1, 12 squares, which gives a shift of 52 and 4096 entries.
    Bitboard edges = ((RANK_1 | RANK_8) & ~RankMask[rankOf(square)]) |
                     ((FILE_A | FILE_H) & ~FileMask[fileOf(square)]);
    entry.magic = magic;
    entry.mask = walkRays(square, 0, steps) & ~edges;
    entry.shift = uint64_t(64 - countSquares(entry.mask));
    entry.attacks = block;
    // Steps through every subset of the mask, from the empty one until the subtraction wraps back
    // to it. For a mask of binary 101 the subsets come as 000, 001, 100, 101.
    Bitboard subset = 0;
    do {
        block[sliderIndex(entry, subset)] = walkRays(square, subset, steps);
        subset = (subset - entry.mask) & entry.mask;
    } while (subset);
    return block + (1ULL << countSquares(entry.mask));
}

void fillLines() {
    // The number of king steps between the squares: a1 to c6 gives 5.
    for (int a = 0; a < 64; a++)
        for (int b = 0; b < 64; b++)
            Distance[a][b] =
                std::max(std::abs(fileOf(a) - fileOf(b)), std::abs(rankOf(a) - rankOf(b)));
    for (int a = 0; a < 64; a++) {
        for (int b = 0; b < 64; b++) {
            // Each end blocks the other's ray, so the two attack sets share just the squares
            // strictly between: a1 and a4 give a2 and a3. Neighbours give an empty set, and pairs
            // on no common line are not written and stay zero.
            if (bishopAttacks(a, 0) & squareBit(b))
                Between[a][b] = bishopAttacks(b, squareBit(a)) & bishopAttacks(a, squareBit(b));
            if (rookAttacks(a, 0) & squareBit(b))
                Between[a][b] = rookAttacks(b, squareBit(a)) & rookAttacks(a, squareBit(b));
        }
    }
}

void fillPieceReach() {
    for (int s = 0; s < 64; s++) {
        for (int colour = WHITE; colour <= BLACK; colour++) {
            // Pawns reach only their capture squares here; pushes are not attacks.
            PieceReach[pieceCode(PAWN, colour)][s] = PawnCapture[colour][s];
            PieceReach[pieceCode(KNIGHT, colour)][s] = KnightJump[s];
            PieceReach[pieceCode(BISHOP, colour)][s] = bishopAttacks(s, 0);
            PieceReach[pieceCode(ROOK, colour)][s] = rookAttacks(s, 0);
            PieceReach[pieceCode(QUEEN, colour)][s] = queenAttacks(s, 0);
            PieceReach[pieceCode(KING, colour)][s] = KingStep[s];
        }
    }
}

}  // namespace

void initAttackTables() {
    for (int i = 0; i < 8; i++) {
        FileMask[i] = FILE_A << i;
        RankMask[i] = RANK_1 << (8 * i);
    }
    for (int s = 0; s < 64; s++) {
        PawnCapture[WHITE][s] = stepTargets(s, WHITE_PAWN_STEPS);
        PawnCapture[BLACK][s] = stepTargets(s, BLACK_PAWN_STEPS);
        KingStep[s] = stepTargets(s, KING_STEPS);
        KnightJump[s] = stepTargets(s, KNIGHT_STEPS);
    }
    // Each call returns the first entry after its block, so the blocks lie end to end in square
    // order.
    Bitboard* bishopBlock = BishopAttackArray;
    Bitboard* rookBlock = RookAttackArray;
    for (int s = 0; s < 64; s++) {
        bishopBlock = fillSliderEntry(BishopEntry[s], s, BishopMagic[s], BISHOP_STEPS, bishopBlock);
        rookBlock = fillSliderEntry(RookEntry[s], s, RookMagic[s], ROOK_STEPS, rookBlock);
    }
    fillLines();
    fillPieceReach();
    for (int f = 0; f < 8; f++)
        NeighbourFiles[f] = (f > 0 ? FileMask[f - 1] : 0) | (f < 7 ? FileMask[f + 1] : 0);
}

bool attackedByOpponent(const Board& board, int colour, int square) {
    Bitboard them = board.colourSets[colour ^ 1];
    const Bitboard* types = board.typeSets;
    // Looks outwards from the square with the defender's own pawn pattern: a white pawn on e4
    // would capture on d5 and f5, which are the squares from which a black pawn attacks e4.
    if (PawnCapture[colour][square] & them & types[PAWN]) return true;
    if (KnightJump[square] & them & types[KNIGHT]) return true;
    Bitboard diagonal = them & (types[BISHOP] | types[QUEEN]);
    if (diagonal && (bishopAttacks(square, occupied(board)) & diagonal)) return true;
    Bitboard straight = them & (types[ROOK] | types[QUEEN]);
    if (straight && (rookAttacks(square, occupied(board)) & straight)) return true;
    return (KingStep[square] & them & types[KING]) != 0;
}
