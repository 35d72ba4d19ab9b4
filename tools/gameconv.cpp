// SPDX-License-Identifier: GPL-3.0-or-later
// Converts between training records and game files, either way.
//
//   gameconv IN OUT [--threads N]
//
// IN's kind is read from its first bytes: a game file becomes records, records become a
// game file. OUT is a new file, or "-" for standard output. Records that datagen wrote game
// after game come back byte for byte; where a record does not follow from the one before
// it (the next game, or no moves found between them), a new game starts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "tools/lib/arguments.h"
#include "tools/lib/files.h"
#include "tools/lib/gamefile.h"

namespace {

const char* const USAGE = "usage: gameconv IN OUT [--threads N]\n";
constexpr size_t PROGRESS_RECORDS = 1 << 20;

bool writeBytes(FILE* out, std::vector<uint8_t>& bytes) {
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    bytes.clear();
    return ok;
}

// Converts the records of the open file of the given size, which it closes.
bool recordsToGames(const char* in, FILE* file, long long size, FILE* out, const char* outName) {
    GameWriter w;
    w.bytes.assign(GAME_FILE_MAGIC, GAME_FILE_MAGIC + GAME_FILE_MAGIC_SIZE);
    size_t records = 0, games = 0, written = 0, n;
    PositionRecord chunk[4096];
    const double start = nowMs();
    bool ok = true;
    size_t left = size_t(size) / sizeof(PositionRecord);
    while (ok && left &&
           (n = fread(chunk, sizeof(PositionRecord), std::min<size_t>(4096, left), file)) > 0) {
        left -= n;
        for (size_t i = 0; i < n && ok; i++, records++) {
            const bool wasOpen = w.open;
            const size_t before = w.bytes.size();
            if (!addFoundRecord(w, chunk[i])) {
                fprintf(stderr, "gameconv: %s: record %zu holds no playable position\n", in,
                        records);
                ok = false;
            }
            games += !wasOpen || w.bytes.size() != before;
            if ((records + 1) % PROGRESS_RECORDS == 0)
                fprintf(stderr, "records %zu games %zu (%.0f s)\n", records + 1, games,
                        (nowMs() - start) / 1000);
        }
        written += w.bytes.size();
        if (ok && !writeBytes(out, w.bytes)) {
            fprintf(stderr, "gameconv: cannot write %s\n", outName);
            ok = false;
        }
    }
    std::string reason;
    if (!closeDataFile(file, reason) && ok) {
        fprintf(stderr, "gameconv: cannot read %s: %s\n", in, reason.c_str());
        ok = false;
    }
    endGame(w);
    written += w.bytes.size();
    if (!ok || !writeBytes(out, w.bytes)) return false;
    fprintf(stderr, "%zu records in %zu games, %zu bytes, %.3f bytes per record (%.1f s)\n",
            records, games, written, records ? double(written) / double(records) : 0.0,
            (nowMs() - start) / 1000);
    return true;
}

bool gamesToRecords(const char* in, FILE* out, const char* outName, int threads) {
    std::vector<PositionRecord> records;
    std::string error;
    const double start = nowMs();
    if (!readGameFile(in, threads, records, error)) {
        fprintf(stderr, "gameconv: %s\n", error.c_str());
        return false;
    }
    if (!appendRecords(out, records.data(), records.size())) {
        fprintf(stderr, "gameconv: cannot write %s\n", outName);
        return false;
    }
    fprintf(stderr, "%zu records (%.1f s)\n", records.size(), (nowMs() - start) / 1000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool threadsGiven = argc == 5 && strcmp(argv[3], "--threads") == 0;
    if (argc != 3 && !threadsGiven) {
        fputs(USAGE, stderr);
        return 2;
    }
    uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    if (threadsGiven &&
        !readPlacedWhole("gameconv", argc, argv, 4, {"--threads", 1, 1024, threads}, threads))
        return 2;
    const char *in = argv[1], *outName = argv[2];
    const bool toStandardOutput = strcmp(outName, "-") == 0;
    if (!toStandardOutput && std::filesystem::exists(outName)) {
        fprintf(stderr, "gameconv: %s exists; give a new file\n", outName);
        return 1;
    }
    initEngine();
    const bool games = isGameFile(in);
    long long size = 0;
    std::string reason;
    FILE* input = games ? nullptr : openDataFile(in, size, reason);
    if (!games && !input) {
        fprintf(stderr, "gameconv: cannot read %s: %s\n", in, reason.c_str());
        return 1;
    }
    FILE* out = toStandardOutput ? stdout : fopen(outName, "wb");
    if (!out) {
        fprintf(stderr, "gameconv: cannot write %s\n", outName);
        if (input) fclose(input);
        return 1;
    }
    bool ok = games ? gamesToRecords(in, out, outName, int(threads))
                    : recordsToGames(in, input, size, out, outName);
    if (fflush(out) != 0 || (!toStandardOutput && fclose(out) != 0)) {
        if (ok) fprintf(stderr, "gameconv: cannot write %s\n", outName);
        ok = false;
    }
    if (!ok && !toStandardOutput) std::filesystem::remove(outName);
    return ok ? 0 : 1;
}
