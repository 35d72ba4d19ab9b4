// SPDX-License-Identifier: GPL-3.0-or-later
// Positions reached by random legal play from a few openings, for property tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/makemove.h"

namespace testsupport {

using ::nextRandom;

inline const std::vector<std::string>& openingFens() {
    static const std::vector<std::string> fens = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
        "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9",
    };
    return fens;
}

// Visits every position of `games` random games of up to `plies` plies each; the
// visitor gets the board before each move and the move about to be played.
template <typename Visitor>
void randomPlay(int games, int plies, uint64_t seed, Visitor visit) {
    uint64_t state = seed | 1;
    for (int g = 0; g < games; g++) {
        Board board;
        const auto& fens = openingFens();
        setupFromFen(board, fens[size_t(g) % fens.size()].c_str(), 0);
        for (int p = 0; p < plies; p++) {
            Move list[MAX_MOVES];
            int count = collectLegalMoves(board, list);
            if (count == 0 || board.historyCount >= KEY_HISTORY_SIZE - 1) break;
            Move move = list[nextRandom(state) % uint64_t(count)];
            visit(board, move);
            UndoRecord undo;
            playMove(board, move, undo);
        }
    }
}

// FENs of positions from random play, one per visited position with the given stride.
inline std::vector<std::string> randomFens(int games, int plies, uint64_t seed) {
    std::vector<std::string> fens;
    randomPlay(games, plies, seed, [&](const Board& board, Move) {
        char fen[128];
        writeFen(board, fen);
        fens.emplace_back(fen);
    });
    return fens;
}

}  // namespace testsupport
