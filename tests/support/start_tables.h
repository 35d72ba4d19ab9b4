// SPDX-License-Identifier: GPL-3.0-or-later
// Fills the start-up tables (attacks, evaluation tables, keys) before the tests run.
#pragma once

#include <gtest/gtest.h>

#include "board/attacks.h"
#include "board/board.h"
#include "eval/tables.h"

namespace testsupport {

class StartTablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initAttackTables();
        initEvalTables();
        initZobristKeys();
    }
};

// One registration per test program (each test file is its own executable).
static ::testing::Environment* const startTables =
    ::testing::AddGlobalTestEnvironment(new StartTablesEnvironment);

}  // namespace testsupport
