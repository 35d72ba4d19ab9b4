// SPDX-License-Identifier: GPL-3.0-or-later
// Field-by-field comparison of boards, for tests of code that must restore a board.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "board/board.h"

namespace testsupport {

// A byte copy, so that padding compares equal as well.
inline void copyBoard(Board& to, const Board& from) { std::memcpy(&to, &from, sizeof(Board)); }

// Equal in every field and in the key history up to its count (entries beyond the count
// are scratch).
inline ::testing::AssertionResult sameBoard(const Board& a, const Board& b) {
    if (std::memcmp(&a, &b, offsetof(Board, keyHistory)) != 0)
        return ::testing::AssertionFailure() << "fields differ";
    if (std::memcmp(a.keyHistory, b.keyHistory, sizeof(uint64_t) * size_t(a.historyCount)) != 0)
        return ::testing::AssertionFailure() << "key history differs";
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
