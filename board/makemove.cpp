// SPDX-License-Identifier: GPL-3.0-or-later
// Applying and reverting moves and the null move, and the pseudo-legality test.
#include "board/makemove.h"

#include <cstddef>
#include <cstring>

#include "board/attacks.h"
#include "board/psqt.h"

// Saving and restoring copy these runs of fields as blocks.
static_assert(offsetof(Board, castlingRookSet) == offsetof(Board, key) + 3 * sizeof(uint64_t));
// playMove and takeBackMove copy four 64-bit words starting at key, so key, pawnKingKey, checkers
// and castlingRookSet must stay adjacent and in this order.
static_assert(offsetof(Board, halfMoveClock) == offsetof(Board, enPassantSquare) + 4);
static_assert(offsetof(UndoRecord, castlingRookSet) ==
              offsetof(UndoRecord, key) + 3 * sizeof(uint64_t));
static_assert(offsetof(UndoRecord, halfMoveClock) == offsetof(UndoRecord, enPassantSquare) + 4);

namespace {

// Bit c is set for the codes c of pawns (0-3) and kings (20-23).
constexpr uint32_t PAWN_OR_KING_CODES = 0x00f0000fu;

// All ones when the code is a pawn or a king, else zero.
inline uint64_t pawnOrKingMask(int code) { return 0 - uint64_t((PAWN_OR_KING_CODES >> code) & 1); }
// Codes below 4 are pawns; EMPTY (26) gives zero, so a quiet move adds nothing to the pawn and
// king key.
inline uint64_t pawnMask(int code) { return 0 - uint64_t(code < 4); }

// Piece-square sums are packed pairs: add them as unsigned words.
inline void addPsqt(Board& b, int32_t delta) {
    // Unsigned addition wraps, whereas overflow of a signed sum would be undefined.
    b.psqtSum = PackedScore(uint32_t(b.psqtSum) + uint32_t(delta));
}

// The history holds KEY_HISTORY_SIZE keys. Before it would fill up, the oldest half is
// dropped, so a long game without irreversible moves cannot write past its end; only
// repetitions of positions that far back are lost.
[[gnu::noinline, gnu::cold]] void dropOldestKeys(Board& b) {
    constexpr int HALF = KEY_HISTORY_SIZE / 2;
    // With the count at 511 and HALF at 256, the 255 newest keys move to the front and the count
    // becomes 255.
    std::memmove(b.keyHistory, b.keyHistory + HALF,
                 sizeof(uint64_t) * size_t(b.historyCount - HALF));
    b.historyCount -= HALF;
}

// Records the key of the position being left, so callers append before they change board.key.
inline void appendHistory(Board& b, uint64_t key) {
    // The drop comes at 511 keys, so the highest index ever written is 510.
    if (b.historyCount >= KEY_HISTORY_SIZE - 1) [[unlikely]]
        dropOldestKeys(b);
    b.keyHistory[b.historyCount++] = key;
}

// Clears the castling rights outside the mask and their keys.
inline void keepCastling(Board& b, Bitboard keep) {
    Bitboard lost = b.castlingRookSet & ~keep;
    if (!lost) return;
    // The lost rooks are a subset of the set, so the XOR can only clear bits.
    b.castlingRookSet ^= lost;
    // popLowest needs a non-empty set, which the early return above guarantees for the first
    // round.
    do b.key ^= CastleRookKey[popLowest(lost)];
    while (lost);
}

// Fills one slot only; the caller sets count, and slots at or beyond it carry no meaning.
inline void setDirty(DirtyPiece& d, int index, int piece, int from, int to) {
    d.piece[index] = piece;
    d.from[index] = from;
    d.to[index] = to;
}

// The piece toggles of each kind; applying and reverting make the same ones.
inline void toggleNormal(Board& b, int us, int piece, int captured, Bitboard from, Bitboard to) {
    // XOR undoes itself, so a second call with the same arguments restores the sets. When a pawn
    // takes a pawn, this line clears both squares in the pawn set and the captured piece's toggle
    // sets the target again. An empty target has code 26, that is type 6 and colour 2, so its
    // toggles land in spare sets that no real piece uses.
    b.typeSets[typeOf(piece)] ^= from | to;
    b.colourSets[us] ^= from | to;
    b.typeSets[typeOf(captured)] ^= to;
    b.colourSets[colourOf(captured)] ^= to;
}

// The move is coded as king takes own rook: king and rook are the two starting squares, and the
// destinations are derived from them.
inline void toggleCastle(Board& b, int us, int king, int rook) {
    // XOR instead of OR, because in Chess960 a piece may already stand on its destination; the two
    // bits then cancel and nothing is toggled.
    const Bitboard kingMove = squareBit(king) ^ squareBit(castleKingDestination(king, rook));
    const Bitboard rookMove = squareBit(rook) ^ squareBit(castleRookDestination(king, rook));
    b.typeSets[KING] ^= kingMove;
    b.typeSets[ROOK] ^= rookMove;
    // The two moves may share squares. If a king on f1 and a rook on g1 swap places, the masks
    // cancel and the colour set rightly stays the same.
    b.colourSets[us] ^= kingMove ^ rookMove;
}

// The captured pawn does not stand on the target square, so its square is passed separately.
inline void toggleEnPassant(Board& b, int us, Bitboard from, Bitboard to, Bitboard victim) {
    b.typeSets[PAWN] ^= from | to | victim;
    b.colourSets[us] ^= from | to;
    b.colourSets[us ^ 1] ^= victim;
}

inline void togglePromotion(Board& b, int us, int promoted, int captured, Bitboard from,
                            Bitboard to) {
    b.typeSets[PAWN] ^= from;
    // If the promoted and the captured piece have the same type, this toggle and the captured one
    // cancel, and the target correctly stays in that type's set.
    b.typeSets[typeOf(promoted)] ^= to;
    b.colourSets[us] ^= from | to;
    b.typeSets[typeOf(captured)] ^= to;
    b.colourSets[colourOf(captured)] ^= to;
}

inline int promotedCode(Move m, int us) { return pieceCode(promotedType(m), us); }

void applyNormal(Board& b, Move m, UndoRecord& undo, DirtyPiece* d) {
    const int us = b.sideToMove, from = moveFrom(m), to = moveTo(m);
    // Both codes must be read before the squares are overwritten below.
    const int piece = b.squares[from], captured = b.squares[to];
    const bool capture = captured != EMPTY;
    b.halfMoveClock = (capture || piece < 4) ? 0 : b.halfMoveClock + 1;
    toggleNormal(b, us, piece, captured, squareBit(from), squareBit(to));
    b.squares[from] = EMPTY;
    b.squares[to] = uint8_t(piece);
    undo.captured = captured;
    // Both squares count: a rook going from h1 to capture on h8 can end a right of each side. A
    // king's starting square masks out all rooks of its colour.
    keepCastling(b, b.castlingKeepMasks[from] & b.castlingKeepMasks[to]);
    addPsqt(b, PieceSquareTable[piece][to] - PieceSquareTable[piece][from] -
                   PieceSquareTable[captured][to]);
    const uint64_t moved = PieceSquareKey[piece][from] ^ PieceSquareKey[piece][to];
    const uint64_t taken = PieceSquareKey[captured][to];
    // No key is drawn for code 26, so the keys of an empty target are zero and a quiet move needs
    // no branch here.
    b.key ^= moved ^ taken ^ SideToMoveKey;
    // A king can move but is never captured, so the captured piece needs only the pawn test.
    b.pawnKingKey ^= (moved & pawnOrKingMask(piece)) ^ (taken & pawnMask(captured));
    // Only a double push changes the square number by this bit alone: e2 to e4 is 12 ^ 28 = 16,
    // and the square passed over is (12 + 28) / 2 = 20, e3.
    if (piece < 4 && (from ^ to) == 16) {
        const int passed = (from + to) / 2;
        // The squares our pawn would attack from the passed square are those from which an enemy
        // pawn can take there. Without such a pawn the key stays equal to that of the same
        // position reached without a double push, as in readEnPassant.
        if (PawnCapture[us][passed] & piecesOf(b, us ^ 1, PAWN)) {
            b.enPassantSquare = passed;
            b.key ^= EnPassantFileKey[fileOf(passed)];
        }
    }
    if (d) {
        setDirty(*d, 0, piece, from, to);
        // Written even without a capture; count then leaves the slot out.
        setDirty(*d, 1, captured, to, NO_SQUARE);
        d->count = 1 + capture;
    }
}

void applyCastle(Board& b, Move m, UndoRecord& undo, DirtyPiece* d) {
    const int us = b.sideToMove, king = moveFrom(m), rook = moveTo(m);
    const int kingTo = castleKingDestination(king, rook);
    const int rookTo = castleRookDestination(king, rook);
    const int kingCode = pieceCode(KING, us), rookCode = pieceCode(ROOK, us);
    b.halfMoveClock++;
    toggleCastle(b, us, king, rook);
    // Both starting squares are cleared before either destination is written, since a destination
    // may be a starting square. The reverse order could erase a piece just placed.
    b.squares[king] = EMPTY;
    b.squares[rook] = EMPTY;
    b.squares[kingTo] = uint8_t(kingCode);
    b.squares[rookTo] = uint8_t(rookCode);
    undo.captured = EMPTY;
    // The king's mask alone drops every castling right of its colour, including that of the rook
    // used here.
    keepCastling(b, b.castlingKeepMasks[king]);
    addPsqt(b, PieceSquareTable[kingCode][kingTo] - PieceSquareTable[kingCode][king] +
                   PieceSquareTable[rookCode][rookTo] - PieceSquareTable[rookCode][rook]);
    const uint64_t kingKeys = PieceSquareKey[kingCode][king] ^ PieceSquareKey[kingCode][kingTo];
    b.key ^= kingKeys ^ PieceSquareKey[rookCode][rook] ^ PieceSquareKey[rookCode][rookTo] ^
             SideToMoveKey;
    // Rooks are not part of this key, so only the king's two squares enter it.
    b.pawnKingKey ^= kingKeys;
    if (d) {
        setDirty(*d, 0, kingCode, king, kingTo);
        setDirty(*d, 1, rookCode, rook, rookTo);
        d->count = 2;
    }
}

void applyEnPassant(Board& b, Move m, UndoRecord& undo, DirtyPiece* d) {
    const int us = b.sideToMove, from = moveFrom(m), to = moveTo(m);
    const int victim = enPassantVictim(to, us);
    const int pawn = pieceCode(PAWN, us), taken = pieceCode(PAWN, us ^ 1);
    b.halfMoveClock = 0;
    toggleEnPassant(b, us, squareBit(from), squareBit(to), squareBit(victim));
    b.squares[from] = EMPTY;
    b.squares[to] = uint8_t(pawn);
    b.squares[victim] = EMPTY;
    // The target square is empty in this capture, so the victim's code is stored from the move
    // kind and not read from the target.
    undo.captured = taken;
    addPsqt(b, PieceSquareTable[pawn][to] - PieceSquareTable[pawn][from] -
                   PieceSquareTable[taken][victim]);
    const uint64_t keys =
        PieceSquareKey[pawn][from] ^ PieceSquareKey[pawn][to] ^ PieceSquareKey[taken][victim];
    b.key ^= keys ^ SideToMoveKey;
    b.pawnKingKey ^= keys;
    if (d) {
        setDirty(*d, 0, pawn, from, to);
        setDirty(*d, 1, taken, victim, NO_SQUARE);
        d->count = 2;
    }
}

void applyPromotion(Board& b, Move m, UndoRecord& undo, DirtyPiece* d) {
    const int us = b.sideToMove, from = moveFrom(m), to = moveTo(m);
    const int pawn = pieceCode(PAWN, us), promoted = promotedCode(m, us);
    const int captured = b.squares[to];
    const bool capture = captured != EMPTY;
    b.halfMoveClock = 0;
    togglePromotion(b, us, promoted, captured, squareBit(from), squareBit(to));
    b.squares[from] = EMPTY;
    b.squares[to] = uint8_t(promoted);
    undo.captured = captured;
    // A castling rook never stands where a promoting pawn starts, so only a capture on the target
    // can cost a right.
    keepCastling(b, b.castlingKeepMasks[to]);
    addPsqt(b, PieceSquareTable[promoted][to] - PieceSquareTable[pawn][from] -
                   PieceSquareTable[captured][to]);
    b.key ^= PieceSquareKey[pawn][from] ^ PieceSquareKey[promoted][to] ^
             PieceSquareKey[captured][to] ^ SideToMoveKey;
    // The new piece is no pawn, and a piece captured on the last rank cannot be one, so only the
    // departing pawn changes this key.
    b.pawnKingKey ^= PieceSquareKey[pawn][from];
    if (d) {
        setDirty(*d, 0, pawn, from, NO_SQUARE);
        setDirty(*d, 1, captured, to, NO_SQUARE);
        // The promoted piece follows the capture if there is one: slots 0 to 2 with count 3,
        // otherwise it overwrites slot 1 and count is 2.
        setDirty(*d, 1 + capture, promoted, NO_SQUARE, to);
        d->count = 2 + capture;
    }
}

// Expects sideToMove to be the mover again, and reads the piece from the target, where it still
// stands.
void revertNormal(Board& b, Move m, const UndoRecord& undo) {
    const int from = moveFrom(m), to = moveTo(m);
    const int piece = b.squares[to];
    toggleNormal(b, b.sideToMove, piece, undo.captured, squareBit(from), squareBit(to));
    b.squares[from] = uint8_t(piece);
    b.squares[to] = uint8_t(undo.captured);
}

void revertCastle(Board& b, Move m, const UndoRecord&) {
    const int us = b.sideToMove, king = moveFrom(m), rook = moveTo(m);
    toggleCastle(b, us, king, rook);
    // Destinations are cleared first, as they may coincide with the starting squares refilled
    // below.
    b.squares[castleKingDestination(king, rook)] = EMPTY;
    b.squares[castleRookDestination(king, rook)] = EMPTY;
    b.squares[king] = uint8_t(pieceCode(KING, us));
    b.squares[rook] = uint8_t(pieceCode(ROOK, us));
}

void revertEnPassant(Board& b, Move m, const UndoRecord& undo) {
    const int us = b.sideToMove, from = moveFrom(m), to = moveTo(m);
    const int victim = enPassantVictim(to, us);
    toggleEnPassant(b, us, squareBit(from), squareBit(to), squareBit(victim));
    b.squares[to] = EMPTY;
    b.squares[from] = uint8_t(pieceCode(PAWN, us));
    b.squares[victim] = uint8_t(undo.captured);
}

void revertPromotion(Board& b, Move m, const UndoRecord& undo) {
    const int us = b.sideToMove, from = moveFrom(m), to = moveTo(m);
    // The promoted type comes from the move, since the undo record holds only the captured piece.
    togglePromotion(b, us, promotedCode(m, us), undo.captured, squareBit(from), squareBit(to));
    b.squares[from] = uint8_t(pieceCode(PAWN, us));
    b.squares[to] = uint8_t(undo.captured);
}

// The mover's pieces that attack the opponent's king after a legal move; a king never
// gives check.
Bitboard checkersOf(const Board& b, int mover, int king) {
    // A pawn of the mover attacks the king from exactly the squares that a pawn of the king's
    // colour would attack from the king's square.
    const Bitboard pawns = PawnCapture[mover ^ 1][king] & b.typeSets[PAWN];
    return (pawns | pieceAttackersOf(b, occupied(b), king)) & b.colourSets[mover];
}

// The same after an ordinary move. None of the mover's pieces attacked the king before it, so
// only the moved piece can, or a slider on the line from the king through the vacated square.
Bitboard checkersAfterNormal(const Board& b, int mover, int king, int from, int to) {
    // PieceReach ignores blockers, so the squares between must be empty as well.
    const bool direct =
        (PieceReach[b.squares[to]][to] & squareBit(king)) && !(Between[to][king] & occupied(b));
    // A slider that moved along the king's line may appear in both terms; the OR keeps it as one
    // checker.
    return (direct ? squareBit(to) : 0) | sliderAttackersThrough(b, mover, king, squareBit(from));
}

// Ordinary moves go straight to their routine, which the compiler can then inline.
void applyByKind(Board& b, Move m, UndoRecord& undo, DirtyPiece* dirty) {
    switch (moveKind(m)) {
        case NORMAL:
            return applyNormal(b, m, undo, dirty);
        case CASTLE:
            return applyCastle(b, m, undo, dirty);
        case EN_PASSANT:
            return applyEnPassant(b, m, undo, dirty);
        default:
            return applyPromotion(b, m, undo, dirty);
    }
}

void revertByKind(Board& b, Move m, const UndoRecord& undo) {
    switch (moveKind(m)) {
        case NORMAL:
            return revertNormal(b, m, undo);
        case CASTLE:
            return revertCastle(b, m, undo);
        case EN_PASSANT:
            return revertEnPassant(b, m, undo);
        default:
            return revertPromotion(b, m, undo);
    }
}

// Builds the set of squares the pawn may reach and tests the target against it. Whether the own
// king is left in check is not examined.
bool pawnMovePseudoLegal(const Board& b, int us, int from, int to, int kind) {
    const Bitboard target = squareBit(to);
    if (kind == CASTLE) return false;
    // With no en passant square the field is -1, which no target equals.
    if (kind == EN_PASSANT) return to == b.enPassantSquare && (PawnCapture[us][from] & target);
    const Bitboard empty = ~occupied(b);
    const Bitboard single = pushForward(squareBit(from), us) & empty;
    Bitboard allowed = (b.colourSets[us ^ 1] & PawnCapture[us][from]) | single;
    const Bitboard secondRank = us == WHITE ? RANK_1 << 8 : RANK_8 >> 8;
    // The second step starts from the result of the first, so a blocked first square rules out the
    // double push too.
    if (kind == NORMAL && (squareBit(from) & secondRank))
        allowed |= pushForward(single, us) & empty;
    // Reaching the last rank and being a promotion must go together; either one without the other
    // is refused.
    const bool promoting = (target & BACK_RANKS) != 0;
    return (allowed & target) && promoting == (kind == PROMOTION);
}

bool kingMovePseudoLegal(const Board& b, Move m) {
    const int from = moveFrom(m), to = moveTo(m);
    if (moveKind(m) == NORMAL) return KingStep[from] & ~b.colourSets[b.sideToMove] & squareBit(to);
    // Castling out of check is refused here.
    if (moveKind(m) != CASTLE || b.checkers) return false;
    const Bitboard castlingRooks = b.castlingRookSet & b.colourSets[b.sideToMove];
    // Rebuilding the move from its squares and kind refuses a castling move that carries further
    // bits.
    return m == makeMove(from, to, CASTLE) && (castlingRooks & squareBit(to)) &&
           canCastleWith(b, from, to);
}

}  // namespace

void playMove(Board& board, Move move, UndoRecord& undo, DirtyPiece* dirty) {
    // Copies key, pawnKingKey, checkers and castlingRookSet in one block; the next copy takes
    // enPassantSquare and halfMoveClock.
    std::memcpy(&undo.key, &board.key, 4 * sizeof(uint64_t));
    std::memcpy(&undo.enPassantSquare, &board.enPassantSquare, 2 * sizeof(int32_t));
    undo.psqtSum = board.psqtSum;
    appendHistory(board, board.key);
    // BLACK is 1, so the number grows only after Black's move.
    board.fullMoveNumber += board.sideToMove;
    // The old en passant square leaves the key before the move is applied, because a double push
    // may set a new one.
    if (board.enPassantSquare >= 0) {
        board.key ^= EnPassantFileKey[fileOf(board.enPassantSquare)];
        board.enPassantSquare = -1;
    }
    // The opponent's king does not move, so its square is known before the move is made.
    const int mover = board.sideToMove;
    const int theirKing = kingSquare(board, mover ^ 1);
    // The apply routines take the mover from sideToMove, so the side changes only afterwards; the
    // checkers are then computed from the updated sets.
    applyByKind(board, move, undo, dirty);
    board.sideToMove = mover ^ 1;
    board.checkers = moveKind(move) == NORMAL ? checkersAfterNormal(board, mover, theirKing,
                                                                    moveFrom(move), moveTo(move))
                                              : checkersOf(board, mover, theirKing);
}

// Restores keys, clocks and score from the record and lets the revert routine rebuild only squares
// and sets. Moves must be taken back in the reverse order of play.
void takeBackMove(Board& board, Move move, const UndoRecord& undo) {
    std::memcpy(&board.key, &undo.key, 4 * sizeof(uint64_t));
    std::memcpy(&board.enPassantSquare, &undo.enPassantSquare, 2 * sizeof(int32_t));
    board.psqtSum = undo.psqtSum;
    board.historyCount--;
    // The side is flipped first: the move number and the revert routines both need the mover.
    board.sideToMove ^= 1;
    board.fullMoveNumber -= board.sideToMove;
    revertByKind(board, move, undo);
}

// Passes the turn without touching pieces, castling rights or checkers. The side to move must not
// be in check, or checkers would be wrong for the other side.
void playNullMove(Board& board, UndoRecord& undo) {
    undo.key = board.key;
    undo.enPassantSquare = board.enPassantSquare;
    undo.halfMoveClock = board.halfMoveClock;
    board.halfMoveClock++;
    board.sideToMove ^= 1;
    appendHistory(board, board.key);
    board.key ^= SideToMoveKey;
    if (board.enPassantSquare >= 0) {
        board.key ^= EnPassantFileKey[fileOf(board.enPassantSquare)];
        board.enPassantSquare = -1;
    }
}

// Restores just the three fields that playNullMove saved and undoes its history entry and side
// change.
void takeBackNullMove(Board& board, const UndoRecord& undo) {
    board.key = undo.key;
    board.enPassantSquare = undo.enPassantSquare;
    board.halfMoveClock = undo.halfMoveClock;
    board.historyCount--;
    board.sideToMove ^= 1;
}

// Tests whether an arbitrary move fits this position, so nothing about the move is taken for
// granted, not even that a piece stands on its starting square.
bool isPseudoLegal(const Board& board, Move move) {
    if (move == NO_MOVE || move == NULL_MOVE) return false;
    const int us = board.sideToMove, from = moveFrom(move), to = moveTo(move);
    const int kind = moveKind(move), piece = board.squares[from];
    // An empty square has colour 2 and so fails here as well, which leaves only kings for the
    // default case below.
    if (colourOf(piece) != us) return false;
    if (movePromotion(move) && (kind == NORMAL || kind == EN_PASSANT)) return false;
    const Bitboard reachable = ~board.colourSets[us] & squareBit(to);
    const Bitboard occupancy = occupied(board);
    switch (typeOf(piece)) {
        case PAWN:
            return pawnMovePseudoLegal(board, us, from, to, kind);
        case KNIGHT:
            return kind == NORMAL && (KnightJump[from] & reachable);
        case BISHOP:
            return kind == NORMAL && (bishopAttacks(from, occupancy) & reachable);
        case ROOK:
            return kind == NORMAL && (rookAttacks(from, occupancy) & reachable);
        case QUEEN:
            return kind == NORMAL && (queenAttacks(from, occupancy) & reachable);
        default:
            return kingMovePseudoLegal(board, move);
    }
}
