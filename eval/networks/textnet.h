// SPDX-License-Identifier: GPL-3.0-or-later
// The two small networks of the hand-written evaluation and their weight-text parser.
#pragma once

#include "board/board.h"

constexpr int PAWN_KING_INPUTS = 224;
constexpr int PAWN_KING_HIDDEN = 32;
constexpr int ROOK_PAWN_INPUTS = 352;
constexpr int ROOK_PAWN_HIDDEN = 8;
constexpr int ROOK_NETWORK_CACHE_SIZE = 65536;

struct PawnKingNet {
    float hiddenWeights[PAWN_KING_INPUTS][PAWN_KING_HIDDEN];  // input-major
    float hiddenBiases[PAWN_KING_HIDDEN];
    float outputWeights[2][PAWN_KING_HIDDEN];  // middlegame, endgame
    float outputBiases[2];
};

struct RookPawnNet {
    float hiddenWeights[ROOK_PAWN_HIDDEN][ROOK_PAWN_INPUTS];  // neuron-major
    float hiddenBiases[ROOK_PAWN_HIDDEN];
    float outputWeights[ROOK_PAWN_HIDDEN];
    float outputBias;
};

// The weights in use.
extern PawnKingNet PawnKingLayers;
extern RookPawnNet RookPawnLayers;

// Parse a weight text: one neuron per string "count w0 .. wn-1 bias", hidden neurons first,
// then the outputs. A malformed or short text zeroes the weights and returns false.
bool parsePawnKingText(const char* text, PawnKingNet& net);
bool parseRookPawnText(const char* text, RookPawnNet& net);

// Installs the weights of the two texts and empties the rook network's cache.
bool loadTextNetworks(const char* pawnKingText, const char* rookPawnText);

// Middlegame and endgame correction from the pawns and kings, each truncated toward zero.
PackedScore pawnKingNetwork(const Board& board);
// Endgame correction for positions whose only pieces are rooks, pawns and kings.
float rookNetwork(const Board& board);
