// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up tables, a thread record and small helpers for the evaluation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/attacks.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "eval/terms.h"
#include "search/thread.h"
#include "support/fen.h"

namespace testsupport {

class EvalEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initAttackTables();
        initEvalTables();
        initZobristKeys();
        initTextNetworks();
    }
};

static ::testing::Environment* const evalEnvironment =
    ::testing::AddGlobalTestEnvironment(new EvalEnvironment);

// One zero-filled thread record per test program, with its tables cleared on request.
inline Thread& evalThread(bool clearTables = true) {
    static Thread* thread = createThreads(1);
    if (clearTables) resetThreadTables(thread);
    return *thread;
}

inline EvalBreakdown breakdownOf(const std::string& fen) {
    EvalBreakdown breakdown;
    Board board = boardFrom(fen);
    evaluateHandWritten(evalThread().evalCaches, board, false, &breakdown);
    return breakdown;
}

// The colour-flipped twin: ranks mirrored, colours and side to move swapped.
inline std::string flippedFen(const std::string& fen) {
    size_t space = fen.find(' ');
    std::string placement = fen.substr(0, space), result;
    for (size_t end = placement.size();;) {
        size_t slash = placement.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (!result.empty()) result += '/';
        result += placement.substr(begin, end - begin);
        if (slash == std::string::npos) break;
        end = slash;
    }
    std::string rest = fen.substr(space);
    for (char& c : result)
        if (isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
    // Fields: side, castling, en passant, clocks.
    size_t side = 1, castling = rest.find(' ', side) + 1, passant = rest.find(' ', castling) + 1;
    rest[side] = rest[side] == 'w' ? 'b' : 'w';
    for (size_t i = castling; i + 1 < passant; i++)
        if (isalpha(static_cast<unsigned char>(rest[i]))) rest[i] ^= 0x20;
    if (rest[passant] != '-') rest[passant + 1] = char('1' + '8' - rest[passant + 1]);
    return result + rest;
}

}  // namespace testsupport
