// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and playing moves by their UCI text, for tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "board/makemove.h"

namespace testsupport {

inline std::string textOf(Move move, int chess960 = 0) {
    char text[8];
    moveToText(move, text, chess960);
    return text;
}

// The legal move with this text in the board's castling notation, or NO_MOVE.
inline Move findMove(Board& board, const std::string& text) {
    Move list[MAX_MOVES];
    const int count = collectLegalMoves(board, list);
    for (int i = 0; i < count; i++)
        if (textOf(list[i], board.chess960) == text) return list[i];
    return NO_MOVE;
}

// Plays the space-separated moves, appending them and their undo records; false when one
// of them is not legal (the board is then left after the moves before it).
inline bool playTexts(Board& board, const std::string& texts, std::vector<Move>& moves,
                      std::vector<UndoRecord>& undos) {
    std::istringstream words(texts);
    std::string word;
    while (words >> word) {
        const Move move = findMove(board, word);
        if (move == NO_MOVE) return false;
        moves.push_back(move);
        undos.emplace_back();
        playMove(board, move, undos.back());
    }
    return true;
}

}  // namespace testsupport
