// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up tables for the search tests, and small helpers to run searches in process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "support/capture.h"
#include "support/fen.h"

namespace testsupport {

class SearchStartEnvironment : public ::testing::Environment {
public:
    void SetUp() override { initTables(); }
};

static ::testing::Environment* const searchStart =
    ::testing::AddGlobalTestEnvironment(new SearchStartEnvironment);

inline std::string moveText(Move m) {
    char text[8];
    moveToText(m, text, 0);
    return text;
}

// Limits of a search to a fixed depth with the given number of lines.
inline SearchLimits depthLimits(int depth, int lines = 1) {
    SearchLimits limits{};
    limits.startMs = nowMs();
    limits.fixedDepth = 1;
    limits.maxDepth = depth;
    limits.pvLines = lines;
    return limits;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace testsupport
