// SPDX-License-Identifier: GPL-3.0-or-later
// Pawn structure, king shelter and pawn storms, and the pawn-king cache.
#include <cstdlib>

#include "board/attacks.h"
#include "eval/tables.h"
#include "eval/terms.h"

namespace {

// [relative rank][distance from the nearer edge file]
const PackedScore Connected[8][4] = {
    {S(0, 0), S(0, 0), S(0, 0), S(0, 0)},
    {S(-1, -11), S(12, -4), S(0, -2), S(6, 8)},
    {S(14, 0), S(20, -6), S(19, 3), S(17, 8)},
    {S(6, -1), S(20, 1), S(6, 3), S(14, 10)},
    {S(8, 14), S(21, 17), S(31, 23), S(25, 18)},
    {S(45, 40), S(36, 64), S(58, 74), S(64, 88)},
    {S(108, 35), S(214, 45), S(216, 70), S(233, 61)},
    {S(0, 0), S(0, 0), S(0, 0), S(0, 0)},
};

// [unopposed][relative rank]
const PackedScore Backward[2][8] = {
    {S(0, 0), S(0, -7), S(7, -7), S(6, -18), S(-4, -29), S(0, 0), S(0, 0), S(0, 0)},
    {S(0, 0), S(-9, -32), S(-5, -30), S(3, -31), S(29, -41), S(0, 0), S(0, 0), S(0, 0)},
};

// [supported][relative rank]: supported means no more levers than own pawns behind them.
const PackedScore Candidate[2][8] = {
    {S(0, 0), S(-11, -18), S(-16, 18), S(-18, 29), S(-22, 61), S(21, 59), S(0, 0), S(0, 0)},
    {S(0, 0), S(-12, 21), S(-7, 27), S(2, 53), S(22, 116), S(49, 78), S(0, 0), S(0, 0)},
};

// Indexed by the pawn's real file, not by edge distance, so the two wings carry their own values:
// file 0 gives S(-13, -12) and file 7 gives S(-4, -17).
const PackedScore Isolated[8] = {S(-13, -12), S(-1, -16), S(1, -16),  S(3, -18),
                                 S(7, -19),   S(3, -15),  S(-4, -14), S(-4, -17)};

// [second kind][file]
const PackedScore Stacked[2][8] = {
    {S(10, -29), S(-2, -26), S(0, -23), S(0, -20), S(3, -20), S(5, -26), S(4, -30), S(8, -31)},
    {S(3, -14), S(0, -15), S(-6, -9), S(-7, -10), S(-4, -9), S(-2, -10), S(0, -13), S(0, -17)},
};

// Indexed by the KingFileDistance lookup in scoreShelter, which takes the pawn files of both
// colours together.
const PackedScore KingPawnFileNearness[8] = {S(36, 46),  S(22, 31),  S(13, 15),   S(-8, -22),
                                             S(-5, -62), S(-3, -75), S(-15, -81), S(-12, -75)};

// [king on this file][file][distance of the nearest own pawn]
const PackedScore Shelter[2][8][8] = {
    {
        {S(-5, -5), S(17, -31), S(26, -3), S(24, 8), S(4, 1), S(-12, 4), S(-16, -33), S(-59, 24)},
        {S(11, -6), S(3, -15), S(-5, -2), S(5, -4), S(-11, 7), S(-53, 70), S(81, 82), S(-19, 1)},
        {S(38, -3), S(5, -6), S(-34, 5), S(-17, -15), S(-9, -5), S(-26, 12), S(11, 73), S(-16, -1)},
        {S(18, 11), S(25, -18), S(0, -14), S(10, -21), S(22, -34), S(-48, 9), S(-140, 49),
         S(-5, -5)},
        {S(-11, 15), S(1, -3), S(-44, 6), S(-28, 10), S(-24, -2), S(-35, -5), S(40, -24),
         S(-13, 3)},
        {S(51, -14), S(15, -14), S(-24, 5), S(-10, -20), S(10, -34), S(34, -20), S(48, -38),
         S(-21, 1)},
        {S(40, -17), S(2, -24), S(-31, -1), S(-24, -8), S(-31, 2), S(-20, 29), S(4, 49), S(-16, 3)},
        {S(10, -20), S(4, -24), S(10, 2), S(2, 16), S(-10, 24), S(-10, 44), S(-184, 81),
         S(-17, 17)},
    },
    {
        {S(0, 0), S(-15, -39), S(9, -29), S(-49, 14), S(-36, 6), S(-8, 50), S(-168, -3),
         S(-59, 19)},
        {S(0, 0), S(17, -18), S(9, -11), S(-11, -5), S(-1, -24), S(26, 73), S(-186, 4), S(-32, 11)},
        {S(0, 0), S(19, -9), S(1, -11), S(9, -26), S(28, -5), S(-92, 56), S(-88, -74), S(-8, 1)},
        {S(0, 0), S(0, 3), S(-6, -6), S(-35, 10), S(-46, 13), S(-98, 33), S(-7, -45), S(-35, -5)},
        {S(0, 0), S(12, -3), S(17, -15), S(17, -15), S(-5, -14), S(-36, 5), S(-101, -52),
         S(-18, -1)},
        {S(0, 0), S(-8, -5), S(-22, 1), S(-16, -6), S(25, -22), S(-27, 10), S(52, 39), S(-14, -2)},
        {S(0, 0), S(32, -22), S(19, -15), S(-9, -6), S(-29, 13), S(-7, 23), S(-50, -39),
         S(-27, 18)},
        {S(0, 0), S(16, -57), S(17, -32), S(-18, -7), S(-31, 24), S(-11, 24), S(-225, -49),
         S(-30, 5)},
    },
};

// [king on this file][distance of the nearest own pawn]
const PackedScore ShelterSafety[2][8] = {
    {S(-2, 7), S(-1, 13), S(0, 8), S(4, 7), S(6, 2), S(-1, 0), S(2, 0), S(0, -13)},
    {S(0, 0), S(-2, 13), S(-2, 9), S(4, 5), S(3, 1), S(-3, 0), S(-2, 0), S(-1, -9)},
};

// [blocked][distance from the nearer edge file][distance of the nearest enemy pawn]
const PackedScore Storm[2][4][8] = {
    {
        {S(-6, 36), S(144, -4), S(-13, 26), S(-7, 1), S(-12, -3), S(-8, -7), S(-19, 8), S(-28, -2)},
        {S(-17, 60), S(64, 17), S(-9, 21), S(8, 12), S(3, 9), S(6, -2), S(-5, 2), S(-16, 8)},
        {S(2, 48), S(15, 30), S(-17, 20), S(-13, 10), S(-1, 6), S(7, 3), S(8, -7), S(7, 8)},
        {S(-1, 25), S(15, 22), S(-31, 10), S(-22, 1), S(-15, 4), S(13, -10), S(3, -5), S(-20, 8)},
    },
    {
        {S(0, 0), S(-18, -16), S(-18, -2), S(27, -24), S(10, -6), S(15, -24), S(-6, 9), S(9, 30)},
        {S(0, 0), S(-15, -42), S(-3, -15), S(53, -17), S(15, -5), S(20, -28), S(-12, -17),
         S(-34, 5)},
        {S(0, 0), S(-34, -62), S(-15, -13), S(9, -6), S(6, -2), S(-2, -17), S(-5, -21), S(-3, 3)},
        {S(0, 0), S(-1, -26), S(-27, -19), S(-21, 4), S(-10, -6), S(7, -35), S(66, -29), S(11, 25)},
    },
};

// [blocked][distance of the nearest enemy pawn]
const PackedScore StormSafety[2][8] = {
    {S(-4, -1), S(-8, 3), S(0, 5), S(1, -1), S(3, 6), S(-2, 20), S(-2, 18), S(2, -12)},
    {S(0, 0), S(1, 0), S(-1, 4), S(0, 0), S(0, 5), S(-1, 1), S(1, 0), S(1, 0)},
};

// Folds the board's two wings together, giving 0 to 3 to fit the four-wide rows of Connected and
// Storm: file 5 gives 2, as file 2 does.
int edgeDistance(int file) { return file < 7 - file ? file : 7 - file; }

// Scores one pawn of us on square s, from the view of us, and marks it in scratch.passers when no
// enemy pawn can stop it. The terms add up, so one pawn may collect several.
PackedScore scorePawn(const Board& board, EvalScratch& scratch, int us, int s) {
    const int them = us ^ 1;
    const Bitboard ours = piecesOf(board, us, PAWN);
    const Bitboard theirs = piecesOf(board, them, PAWN);
    const int file = fileOf(s);
    const int rank = relativeRank(s, us);
    // The square in front. A pawn never stands on its last rank, so this stays on the board: 12
    // gives 20 for white, 52 gives 44 for black.
    const int fwd = us == WHITE ? s + 8 : s - 8;

    const Bitboard neighbours = ours & NeighbourFiles[file];
    // The span is taken for the other side, so it looks backwards from s and finds the own pawns
    // that could still come up in support.
    const Bitboard backup = ours & PassedSpan[them][s];
    const Bitboard lever = theirs & PawnCapture[us][s];
    // Enemy pawns that a pawn on fwd would attack are also the ones that attack fwd, so this set
    // tells what a push would meet.
    const Bitboard leverPush = theirs & PawnCapture[us][fwd];
    const Bitboard blockers = theirs & PassedSpan[us][s];
    PackedScore score = 0;

    // With blockers, the pawn is still a candidate if each of them is a lever now or after one
    // push, and the own pawns guarding fwd are at least as many as the enemy pawns attacking it:
    // one against one passes, one against two does not.
    if (!blockers) {
        // The toggle sets the bit because scorePawns visits each pawn once; scoring the same pawn
        // twice would clear it again.
        scratch.passers ^= squareBit(s);
    } else if (!(blockers & ~(PawnCapture[us][s] | PawnCapture[us][fwd])) &&
               countSquares(leverPush) <= countSquares(ours & PawnCapture[them][fwd])) {
        // Own pawns guarding s are found by looking from s the way an enemy pawn captures. With no
        // levers and no guards the test is 0 <= 0, so the pawn counts as supported.
        bool supported = countSquares(lever) <= countSquares(ours & PawnCapture[them][s]);
        score += Candidate[supported][rank];
    }

    // The file mask includes s itself, so this means at least one other own pawn on the file, and
    // each pawn of the pair is charged.
    const bool stacked = hasSeveral(ours & FileMask[file]);
    // A pawn with no neighbours but with a lever is not charged as isolated, since a capture could
    // take it to another file; it falls through to the plain stacked case.
    if (!lever && !neighbours) {
        score += Isolated[file];
        // Here only blockers off the pawn's own file select the second row. In the branch below
        // any blocker does, one straight ahead included.
        if (stacked) score += Stacked[(blockers & ~ForwardFile[us][s]) != 0][file];
    } else if (stacked) {
        score += Stacked[blockers != 0][file];
    }

    // Backward needs all three: own pawns on the next files, none of them behind to help, and an
    // enemy pawn guarding the square in front. The first index is 1 when the whole file, behind
    // the pawn too, has no enemy pawn.
    if (neighbours && leverPush && !backup) score += Backward[!(theirs & FileMask[file])][rank];
    if (ours & ConnectedSquares[us][s]) score += Connected[rank][edgeDistance(file)];
    return score;
}

// Distance from the king's rank to the pawn of the set nearest to it, 7 when there is none.
int nearestPawnDistance(Bitboard pawns, int us, int kingRank) {
    // A real distance reaches 6 at most, as pawns never stand on the first or last rank, so 7 can
    // only mean none.
    if (!pawns) return 7;
    // Relies on the caller having removed the pawns behind the king. With a white king on rank 2
    // and pawns on ranks 3 and 5 of the file, the lowest is on rank 3, at distance 1.
    int square = us == WHITE ? lowestSquare(pawns) : highestSquare(pawns);
    return abs(kingRank - rankOf(square));
}

}  // namespace

// Adds the pawns' attacks to the side's maps, then scores its pawns unless the cache already
// supplied the result.
void scorePawns(EvalScratch& scratch, const Board& board, int us) {
    // Must come before the merge below: afterwards attackMap would contain every pawn attack, and
    // all of them would look doubled.
    scratch.doubleAttackMap[us] = scratch.attackMap[us] & scratch.pawnAttackMap[us];
    scratch.attackMap[us] |= scratch.pawnAttackMap[us];
    scratch.attackMapByType[us][PAWN] = scratch.pawnAttackMap[us];
    // The maps above are set even on a hit, because the cache entry does not hold them.
    if (scratch.pawnKingHit) return;

    PackedScore sum = 0;
    for (Bitboard pawns = piecesOf(board, us, PAWN); pawns;)
        sum += scorePawn(board, scratch, us, popLowest(pawns));
    scratch.pawnKingScore[us] += sum;
}

// Adds to the running score and danger of us without testing pawnKingHit, so leaving it out on a
// hit is up to the caller.
void scoreShelter(EvalScratch& scratch, const Board& board, int us) {
    const int them = us ^ 1;
    const int king = scratch.kingSquares[us];
    const int kingFile = fileOf(king);
    const int kingRank = rankOf(king);

    scratch.pawnKingScore[us] +=
        KingPawnFileNearness[KingFileDistance[kingFile][pawnFileSet(board.typeSets[PAWN])]];

    // Pawns behind the king give no shelter and no storm, so they are dropped here, which
    // nearestPawnDistance also depends on.
    const Bitboard ahead = us == WHITE ? RanksFrom[kingRank] : RanksUpTo[kingRank];
    const Bitboard ours = piecesOf(board, us, PAWN) & ahead;
    const Bitboard theirs = piecesOf(board, them, PAWN) & ahead;
    // The king's file and its neighbours, cut at the board's edge: a king on file 0 looks at files
    // 0 and 1, one on file 4 at files 3 to 5.
    const int first = kingFile > 0 ? kingFile - 1 : 0;
    const int last = kingFile < 7 ? kingFile + 1 : 7;
    for (int file = first; file <= last; file++) {
        int ourDist = nearestPawnDistance(ours & FileMask[file], us, kingRank);
        // Measured from our king's rank as well, so the two distances can be compared directly.
        int theirDist = nearestPawnDistance(theirs & FileMask[file], us, kingRank);
        bool onKingFile = file == kingFile;
        // On the king's own file distance 0 cannot occur, as the king occupies that square; the
        // tables hold zero there.
        scratch.pawnKingScore[us] += Shelter[onKingFile][file][ourDist];
        // Danger is summed apart from the score and goes into the cache as the entry's safety.
        scratch.pawnKingDanger[us] += ShelterSafety[onKingFile][ourDist];
        bool blocked = ourDist != 7 && theirDist == ourDist + 1;
        scratch.pawnKingScore[us] += Storm[blocked][edgeDistance(file)][theirDist];
        scratch.pawnKingDanger[us] += StormSafety[blocked][theirDist];
    }
}

// Returns null on a miss. A hit points into the cache itself, so a later store to the same slot
// changes what the caller sees.
const PawnKingEntry* probePawnKingCache(const EvalCaches& caches, uint64_t key) {
    // The mask picks a slot only if the size is a power of two. Different keys can share a slot,
    // hence the comparison of the full key.
    const PawnKingEntry& entry = caches.pawnKingCache[key & (PAWN_KING_CACHE_SIZE - 1)];
    return entry.key == key ? &entry : nullptr;
}

// Overwrites whatever the slot held. Both sides must have been scored first, since one entry
// carries the passers and safety of both.
void storePawnKingEntry(EvalCaches& caches, uint64_t key, const EvalScratch& scratch,
                        PackedScore eval) {
    PawnKingEntry& entry = caches.pawnKingCache[key & (PAWN_KING_CACHE_SIZE - 1)];
    entry.key = key;
    entry.passed = scratch.passers;
    // The score comes from the caller; pawnKingScore is not read here.
    entry.eval = eval;
    entry.safety[WHITE] = scratch.pawnKingDanger[WHITE];
    entry.safety[BLACK] = scratch.pawnKingDanger[BLACK];
    entry.figures = scratch.pawnFigures;
}
