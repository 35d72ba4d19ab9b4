// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up tables of every layer.
#include "board/attacks.h"
#include "eval/evaluate.h"
#include "eval/nnue/nnue.h"
#include "eval/tables.h"
#include "search/search.h"
#include "search/tt.h"

void initTables() {
    initAttackTables();
    initEvalTables();
    initLmrTable();
    initZobristKeys();
    ttResize(16);
    initTextNetworks();
    useNnueCode(NNUE_AVX2_CODE);
}
