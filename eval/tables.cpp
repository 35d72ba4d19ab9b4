// SPDX-License-Identifier: GPL-3.0-or-later
// The masks of the hand-written evaluation, filled once at start-up.
#include "eval/tables.h"

#include <algorithm>
#include <cstdlib>

#include "board/attacks.h"

// Precomputes masks by colour and square so that the evaluation only has to index them.
// initEvalTables must run before the first lookup. It builds the rank masks first because the
// square masks are cut from them, and it reads KingStep and PawnCapture, which must be filled by
// then.
Bitboard KingZoneMask[2][64];
int32_t KingZoneSize[2][64];
Bitboard RanksFrom[8];
Bitboard RanksUpTo[8];
Bitboard ForwardFile[2][64];
Bitboard PassedSpan[2][64];
Bitboard OutpostSquares[2][64];
const Bitboard OutpostRanks[2] = {0x0000FFFFFF000000ULL, 0x000000FFFFFF0000ULL};
Bitboard ConnectedSquares[2][64];
int32_t KingFileDistance[8][256];

namespace {

// The squares of the ranks strictly ahead of the rank, seen from the colour.
Bitboard ranksAhead(int colour, int rank) {
    if (colour == WHITE) return rank < 7 ? RanksFrom[rank + 1] : 0;
    return rank > 0 ? RanksUpTo[rank - 1] : 0;
}

Bitboard kingZone(int colour, int king) {
    Bitboard zone = squareBit(king) | KingStep[king] | pushForward(KingStep[king], colour);
    // On an edge file the zone is widened inwards to three files, so a white king on h1 gets the
    // same 9 squares, f1 to h3, as one on g1.
    if (fileOf(king) == 0) zone |= zone << 1;
    if (fileOf(king) == 7) zone |= zone >> 1;
    return zone;
}

void fillSquareMasks(int colour, int s) {
    int file = fileOf(s), rank = rankOf(s);
    KingZoneMask[colour][s] = kingZone(colour, s);
    KingZoneSize[colour][s] = countSquares(KingZoneMask[colour][s]);
    Bitboard fromHere = colour == WHITE ? RanksFrom[rank] : RanksUpTo[rank];
    ForwardFile[colour][s] = FileMask[file] & fromHere;
    PassedSpan[colour][s] = (FileMask[file] | NeighbourFiles[file]) & ranksAhead(colour, rank);
    OutpostSquares[colour][s] = PassedSpan[colour][s] & ~FileMask[file];
    // Squares beside s, or behind it where an own pawn would defend it: for white's e4 these are
    // d4, f4, d3 and f3. On the first and last rank the mask stays zero.
    if (rank >= 1 && rank <= 6)
        ConnectedSquares[colour][s] =
            (NeighbourFiles[file] & RankMask[rank]) | PawnCapture[colour ^ 1][s];
}

void fillKingFileDistance() {
    for (int kingFile = 0; kingFile < 8; kingFile++) {
        // Starts at 1, so the entry for an empty file set stays 0, not 7. King file 4 with files 0
        // and 7 (set 129) gives min(4, 3) = 3.
        for (int files = 1; files < 256; files++) {
            int best = 7;
            for (int f = 0; f < 8; f++)
                if (files & (1 << f)) best = std::min(best, std::abs(f - kingFile));
            KingFileDistance[kingFile][files] = best;
        }
    }
}

}  // namespace

void initEvalTables() {
    initPieceSquareTable();
    for (int r = 0; r < 8; r++) {
        RanksFrom[r] = ~0ULL << (8 * r);
        RanksUpTo[r] = ~0ULL >> (8 * (7 - r));
    }
    for (int colour = 0; colour < 2; colour++)
        for (int s = 0; s < 64; s++) fillSquareMasks(colour, s);
    fillKingFileDistance();
}
