// SPDX-License-Identifier: GPL-3.0-or-later
// Self-play games for training data: openings, fixed-effort searches, adjudication, and
// the positions worth learning from written as records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "board/board.h"

struct DatagenConfig {
    int threads = 1;
    uint64_t games = 0;      // stop after this many games (0: no game limit)
    uint64_t positions = 0;  // stop once this many positions are written (0: no limit)
    uint64_t nodes = 5000;   // per move; 0 with a depth
    int depth = 0;           // per move; 0 for the node limit
    uint64_t seed = 1;
    std::string openingsPath;  // FEN/EPD lines; empty: from the start position
    bool chess960 = false;     // Chess960 openings: the file's, else random start positions
    int chess960Percent = 0;   // share of games from a random Chess960 start position instead
    int randomPlies = -1;      // random plies after the opening; -1: 8 without a file, else 0
    int hashMegabytes = 16;    // each thread's table, cleared for every game
    std::string syzygyPath;    // tablebase directories that adjudicate the games they cover
    std::string outputPath;
    bool progress = true;  // a progress line on standard error every 10 seconds
    // When set and true (polled every 100 ms), the searches under way return at once and the
    // run ends; the games they belong to are dropped, never written in part.
    const std::atomic<bool>* stopRequest = nullptr;
};

struct DatagenSummary {
    uint64_t games = 0;
    uint64_t positions = 0;
    uint64_t plies = 0;
    uint64_t results[3] = {};  // white wins, draws, black wins
    uint64_t dropped = 0;      // games under way when the run was stopped, not written
    double seconds = 0;
};

// The FEN of Chess960 start position number n (0 to 959; 518 is the standard one).
std::string chess960Fen(int n);

// Plays the games and appends their records to the output file, whole games only. Needs the
// engine's start-up tables. Every game starts from cleared tables, so that with a fixed seed it
// is the same game whatever the thread that plays it and the games played before. Opening lines
// that cannot be played are reported on standard error and skipped. False with a one-line message
// naming the file when a file cannot be used, a write fails (what the failed game left is cut off
// again) or no opening line is usable; the summary holds what was written up to then.
bool runDatagen(const DatagenConfig& config, DatagenSummary& summary, std::string& error);
