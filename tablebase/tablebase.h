// SPDX-License-Identifier: GPL-3.0-or-later
// Syzygy endgame tablebases: registration of the files, win/draw/loss and
// distance-to-zeroing probes, and the ranking of root moves.
#pragma once

#include <cstdint>

#include "board/board.h"

// The largest number of pieces (kings included) of a registered table; 0 without tables.
extern int tablebaseLargest;

// The compact position the probes take.
struct ProbePosition {
    Bitboard white;
    Bitboard black;
    Bitboard kings;
    Bitboard queens;
    Bitboard rooks;
    Bitboard bishops;
    Bitboard knights;
    Bitboard pawns;
    uint8_t fiftyMoveClock;
    uint8_t enPassantSquare;  // 0 when there is none
    uint8_t whiteToMove;
};

// Bits 0-5 destination, 6-11 origin, 12-14 promotion (1 queen, 2 rook, 3 bishop, 4 knight).
using ProbeMove = uint16_t;

// Probe status: PROBE_FAILED means no table (or a damaged one) and the value is to be
// ignored; PROBE_ZEROING means the value is reached by a capture, which is best.
enum ProbeStatus : int { PROBE_OTHER_SIDE = -1, PROBE_FAILED = 0, PROBE_OK = 1, PROBE_ZEROING = 2 };

// Root result word: bits 0-3 class (0 loss, 1 loss saved by the fifty-move rule, 2 draw,
// 3 win spoilt by the fifty-move rule, 4 win), 4-9 destination, 10-15 origin, 16-18
// promotion as in ProbeMove, 19 en passant, 20-31 the absolute distance to zeroing.
constexpr uint32_t ROOT_RESULT_END = 0xFFFFFFFFu;
constexpr uint32_t ROOT_NO_RESULT = 0xFFFFFFFFu;

inline int resultClass(uint32_t r) { return int(r & 15); }
inline int resultTo(uint32_t r) { return int((r >> 4) & 63); }
inline int resultFrom(uint32_t r) { return int((r >> 10) & 63); }
inline int resultPromotion(uint32_t r) { return int((r >> 16) & 7); }
inline bool resultEnPassant(uint32_t r) { return (r >> 19) & 1; }
inline int resultDtz(uint32_t r) { return int(r >> 20); }

// Replaces the registered tables by those found in the directories of the text (split at
// ';' and ':'); "" or "<empty>" leaves none. Prints the summary line. Not during a search.
void setTablebasePath(const char* text);
// The number of WDL and of DTZ files the last setTablebasePath registered.
int registeredWdlFiles();
int registeredDtzFiles();
// Unmaps every loaded file and frees the decoding state; the registrations stay.
void releaseTablebases();

// The probe position of a board, with its halfmove clock.
ProbePosition probePositionOf(const Board& board);

// Win/draw/loss (-2 .. 2) for the side to move; status as ProbeStatus.
int probeWdl(const ProbePosition& position, int& status);
// Signed distance in plies to the next zeroing move with best play.
int probeDtz(const ProbePosition& position, int& status);
// Ranks every legal move of the root into results (ended by ROOT_RESULT_END, at most 256
// words) and returns the chosen one, or ROOT_NO_RESULT.
uint32_t probeRootTables(const ProbePosition& root, uint32_t* results);
