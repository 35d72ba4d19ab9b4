// SPDX-License-Identifier: GPL-3.0-or-later
// wdlfit: the constants it finds for results drawn from known ones, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/start_tables.h"
#include "support/temp_dir.h"
#include "tools/lib/records.h"

namespace {

using testsupport::EngineProcess;

// a0, a1, b0, b1 of the model, as wdlfit prints them.
struct Constants {
    double values[4];
};

// Maps any z to the range 0 to 1, with 0 giving 0.5; the model's win and loss chances are both
// built from it.
double sigmoid(double z) { return 1 / (1 + std::exp(-z)); }

// Records of three material levels, their results drawn from the model with the constants.
std::vector<PositionRecord> drawnRecords(const Constants& c, int perBoard) {
    const char* const fens[] = {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                                "3qk2r/8/8/8/8/8/8/R2QK3 w - - 0 1",
                                "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"};
    // Material of both sides together, in the order of fens, with pawn 1, knight and bishop 3,
    // rook 5 and queen 9. The second board has two queens and two rooks: 18 + 10 = 28.
    const double materials[] = {78, 28, 1};
    std::mt19937 random(7);
    std::vector<PositionRecord> records;
    for (int i = 0; i < 3; i++) {
        Board board;
        // A fatal ASSERT needs a function returning void, so a bad FEN is reported here without
        // leaving the function.
        EXPECT_TRUE(setupFromFen(board, fens[i], 0)) << fens[i];
        const double x = materials[i] / 78;
        // For the constants 250, -150, 110 and 60, full material (x = 1) gives a = 100 and b =
        // 170.
        const double a = c.values[0] + c.values[1] * x, b = c.values[2] + c.values[3] * x;
        for (int n = 0; n < perBoard; n++) {
            const int score = int(random() % 1601) - 800;
            const double u = double(random()) / 4294967296.0;
            const double win = sigmoid((score - a) / b), loss = sigmoid((-score - a) / b);
            // One draw u in [0, 1) picks the result: wins take the lowest stretch, losses the
            // next, draws the rest. At score 0 with a = 100 and b = 170, win and loss are each
            // about 0.357, leaving 0.286 for draws.
            const int result = u < win ? RESULT_WIN : u < win + loss ? RESULT_LOSS : RESULT_DRAW;
            records.push_back(makeRecord(board, score, result));
        }
    }
    return records;
}

struct ToolRun {
    int status;
    std::vector<std::string> output;
    std::string errors;
};

ToolRun runWdlfit(const std::vector<std::string>& args) {
    EngineProcess p(std::string(TARVOLIN_BIN_DIR) + "/tools/wdlfit", args);
    // Status -1 stands for a tool that did not start, so callers comparing it with an expected
    // exit status fail.
    ToolRun run{-1, {}, ""};
    if (!p.started()) return run;
    p.closeInput();
    std::string line;
    while (p.readLine(line, 120000)) run.output.push_back(line);
    // The output is read to its end before waiting, since a child blocked on a full pipe would not
    // exit.
    run.status = p.waitExit(120000);
    run.errors = p.errorOutput();
    return run;
}

TEST(Wdlfit, FindsTheConstantsTheResultsWereDrawnFrom) {
    const Constants truth{{250, -150, 110, 60}};
    const std::filesystem::path folder = testsupport::makeTempDirectory("wdlfit_");
    const std::string path = (folder / "drawn.bin").string();
    const std::vector<PositionRecord> records = drawnRecords(truth, 100000);
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_TRUE(file && appendRecords(file, records.data(), records.size()));
    // Closing flushes the buffered records, which the tool must find in the file when it opens it.
    fclose(file);
    const ToolRun run = runWdlfit({path, "--threads", "2"});
    // Removed before the assertions, so a failed one does not leave the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(run.output.size(), 3u) << run.errors;
    Constants found;
    double fullLoss, scoreOnlyLoss, a, b;
    ASSERT_EQ(sscanf(run.output[0].c_str(), "score only: a %lf b %lf log loss %lf", &a, &b,
                     &scoreOnlyLoss),
              3)
        << run.output[0];
    ASSERT_EQ(
        sscanf(run.output[1].c_str(), "with material: a0 %lf a1 %lf b0 %lf b1 %lf log loss %lf",
               &found.values[0], &found.values[1], &found.values[2], &found.values[3], &fullLoss),
        5)
        << run.output[1];
    const double tolerances[] = {5, 8, 3, 5};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(found.values[i], truth.values[i], tolerances[i]) << i;
    // The results were drawn with a1 and b1 far from zero, so a fit that ignores material has to
    // explain them worse.
    EXPECT_LT(fullLoss, scoreOnlyLoss);
    EXPECT_EQ(run.output[2], "positions 300000");
}

TEST(Wdlfit, RefusesWhatItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Bad arguments end with status 2, an unreadable file with 1. Messages are compared whole, and
    // standard output must stay empty.
    const Case cases[] = {
        {{}, 2, "usage: wdlfit FILE... [--threads N]\n"},
        {{"x.games", "--threads"}, 2, "usage: wdlfit FILE... [--threads N]\n"},
        {{"x.games", "--threads", "0"},
         2,
         "wdlfit: --threads takes a whole number from 1 to 1024, not '0'\n"},
        {{"/nonexistent/x.games"},
         1,
         "wdlfit: /nonexistent/x.games: cannot read (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runWdlfit(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_EQ(run.errors, c.message);
        EXPECT_TRUE(run.output.empty());
    }
}

}  // namespace
