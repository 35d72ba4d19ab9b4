// SPDX-License-Identifier: GPL-3.0-or-later
// Probes damaged tablebase files: each round mutates one table of a directory of sound
// tables (bits, bytes, header fields, cuts, extensions, moved blocks), maps it afresh and
// probes random positions of its material through the WDL, DTZ and root probes. A finding
// is a crash, a sanitizer report, a round that does not end within the bound, or a WDL
// value outside -2..2. The tables are registered once, so cut or extended files reach the
// loader too.
// Usage: fuzztb SYZYGY_DIR [files [processes [seed [work directory]]]]
// Each process works in <work directory>/fuzztb-<process>; after a finding the damaged file
// and the process's standard error (errors.log) are kept there. Exit status 0 when nothing was
// found.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "tablebase/tablebase.h"
#include "tools/lib/arguments.h"
#include "tools/lib/processes.h"

namespace fs = std::filesystem;

namespace {

// The tables mutated: pawnless and pawn tables, two kings leading, pawns on both sides,
// one- and two-sided WDL files, DTZ files with and without value maps.
const char* const TABLES[] = {
    "KQvK.rtbw",  "KQvK.rtbz",  "KRvK.rtbw",  "KRvK.rtbz",  "KPvK.rtbw",  "KPvK.rtbz",
    "KNNvK.rtbw", "KNNvK.rtbz", "KQvKQ.rtbw", "KQvKQ.rtbz", "KRvKR.rtbw", "KRvKR.rtbz",
    "KQvKN.rtbw", "KQvKN.rtbz", "KPPvK.rtbw", "KPPvK.rtbz", "KQPvK.rtbw", "KQPvK.rtbz",
    "KRPvK.rtbw", "KRPvK.rtbz", "KPvKP.rtbz", "KNvKP.rtbz", "KRvKB.rtbz", "KQQvK.rtbz",
};
constexpr int TABLE_COUNT = int(sizeof TABLES / sizeof TABLES[0]);
constexpr int POSITIONS_PER_TABLE = 48;
constexpr int PROBES_PER_ROUND = 12;
constexpr int ROUND_BOUND_SECONDS = 20;

struct Random {
    uint64_t state;
    uint64_t next() { return nextRandom(state); }
    size_t below(size_t n) { return size_t(next() % uint64_t(n)); }
};

struct Table {
    std::string name;
    std::vector<unsigned char> bytes;
    std::vector<ProbePosition> positions;
};

// The pieces of a table name, white first: "KRPvK" gives K R P and k.
std::string pieceLetters(const std::string& name) {
    std::string pieces;
    bool black = false;
    for (char c : name.substr(0, name.find('.'))) {
        if (c == 'v') {
            black = true;
            continue;
        }
        pieces += black ? char(c - 'A' + 'a') : c;
    }
    return pieces;
}

// A legal position with the pieces on random squares, with a random side to move.
bool randomPosition(Random& r, const std::string& pieces, ProbePosition& position) {
    char squares[64];
    memset(squares, 0, sizeof squares);
    for (char piece : pieces) {
        int sq;
        do sq = int(r.below(64));
        while (squares[sq] || ((piece == 'P' || piece == 'p') && (sq < 8 || sq >= 56)));
        squares[sq] = piece;
    }
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            char c = squares[rank * 8 + file];
            if (!c) {
                empty++;
                continue;
            }
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += c;
        }
        if (empty) fen += char('0' + empty);
        if (rank) fen += '/';
    }
    fen += r.below(2) ? " w - - 0 1" : " b - - 0 1";
    Board board;
    if (!setupFromFen(board, fen.c_str(), 0)) return false;
    int waiting = board.sideToMove ^ 1;
    if (attackedByOpponent(board, waiting, lowestSquare(piecesOf(board, waiting, KING))))
        return false;
    position = probePositionOf(board);
    return true;
}

bool readTable(const fs::path& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !bytes.empty();
}

// One to a few damages of one kind, most of them in the headers where the layout is read.
std::vector<unsigned char> mutate(Random& r, std::vector<unsigned char> bytes) {
    const size_t size = bytes.size();
    // Half the damages in the first 128 bytes, where the small tables keep their symbols, a
    // quarter in the first kilobyte.
    auto place = [&] {
        size_t reach = std::min(size, r.below(2) ? size_t(128) : r.below(2) ? size_t(1024) : size);
        return r.below(reach);
    };
    const int count = 1 + int(r.below(4));
    switch (r.below(8)) {
        case 0:  // bit flips
            for (int i = 0; i < count * 2; i++) bytes[place()] ^= uint8_t(1 << r.below(8));
            break;
        case 1:  // random bytes
            for (int i = 0; i < count; i++) bytes[place()] = uint8_t(r.next());
            break;
        case 2:  // a 16- or 32-bit field set to an extreme or random value
            for (int i = 0; i < count; i++) {
                const uint32_t values[] = {0,           1,           0xFFFFFFFFu,
                                           0x7FFFFFFFu, 0x80000000u, uint32_t(r.next())};
                uint32_t v = values[r.below(6)];
                size_t at = place(), width = r.below(2) ? 2 : 4;
                for (size_t b = 0; b < width && at + b < size; b++)
                    bytes[at + b] = uint8_t(v >> 8 * b);
            }
            break;
        case 3:  // anywhere in the index, size and data regions
            for (int i = 0; i < count * 4; i++) bytes[r.below(size)] = uint8_t(r.next());
            break;
        case 4:  // cut short
            bytes.resize(r.below(2) ? r.below(size) : size - 1 - r.below(size < 128 ? size : 128));
            break;
        case 5:  // extended by random bytes
            for (size_t i = 1 + r.below(256); i > 0; i--) bytes.push_back(uint8_t(r.next()));
            break;
        case 6: {  // a block of the file copied over another place
            size_t length = 1 + r.below(64), from = r.below(size), to = place();
            for (size_t i = 0; i < length && from + i < size && to + i < size; i++)
                bytes[to + i] = bytes[from + i];
            break;
        }
        default:  // a run of bytes zeroed or filled
            size_t length = 1 + r.below(32), at = place();
            uint8_t fill = r.below(2) ? 0 : 0xFF;
            for (size_t i = 0; i < length && at + i < size; i++) bytes[at + i] = fill;
            break;
    }
    return bytes;
}

// Probes random positions of the table's material; false on a value out of range.
bool probeRound(Random& r, const Table& table, bool& answered) {
    uint32_t results[256];
    for (int i = 0; i < PROBES_PER_ROUND; i++) {
        const ProbePosition& p = table.positions[r.below(table.positions.size())];
        int status;
        int wdl = probeWdl(p, status);
        if (status != PROBE_FAILED) {
            answered = true;
            if (wdl < -2 || wdl > 2) return false;
        }
        probeDtz(p, status);
        answered |= status != PROBE_FAILED;
        if (i < 2) answered |= probeRootTables(p, results) != ROOT_NO_RESULT;
    }
    return true;
}

void replaceFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
    fs::remove(path);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int runWorker(const fs::path& source, std::vector<Table>& tables, long files, uint64_t seed,
              const fs::path& work, int saved) {
    for (const auto& f : fs::directory_iterator(source)) {
        std::string ext = f.path().extension().string();
        if (ext == ".rtbw" || ext == ".rtbz")
            fs::create_symlink(f.path(), work / f.path().filename());
    }
    setTablebasePath(work.string().c_str());
    Random r{seed};
    long answeredFiles = 0;  // files of which at least one probe gave a value
    for (long n = 0; n < files; n++) {
        const Table& table = tables[r.below(tables.size())];
        const fs::path damaged = work / table.name;
        replaceFile(damaged, mutate(r, table.bytes));
        alarm(ROUND_BOUND_SECONDS);
        releaseTablebases();
        bool answered = false;
        if (!probeRound(r, table, answered)) {
            dprintf(saved, "fuzztb: WDL value out of range with %s (kept)\n", damaged.c_str());
            return 1;
        }
        alarm(0);
        answeredFiles += answered;
        fs::remove(damaged);
        fs::create_symlink(source / table.name, damaged);
        if ((n + 1) % 5000 == 0) dprintf(saved, "fuzztb: %s: %ld files\n", work.c_str(), n + 1);
    }
    releaseTablebases();
    dprintf(saved, "fuzztb: %s: %ld files, %ld answered some probe, 0 findings\n", work.c_str(),
            files, answeredFiles);
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fuzztb SYZYGY_DIR [files [processes [seed [work dir]]]]\n");
        return 2;
    }
    const fs::path source = argv[1];
    uint64_t fileCount, processCount, seed;
    if (!readPlacedWhole("fuzztb", argc, argv, 2, {"files", 1, LONG_MAX, 2000}, fileCount) ||
        !readPlacedWhole("fuzztb", argc, argv, 3, {"processes", 1, 1024, 4}, processCount) ||
        !readPlacedWhole("fuzztb", argc, argv, 4, {"seed", 0, UINT64_MAX, 1}, seed))
        return 2;
    const long files = long(fileCount);
    const int processes = int(processCount);
    const fs::path work = argc > 5 ? argv[5] : ".";

    initAttackTables();
    initEvalTables();
    initZobristKeys();
    Random r{seed};
    std::vector<Table> tables;
    for (const char* name : TABLES) {
        Table t{name, {}, {}};
        if (!readTable(source / name, t.bytes))
            return fprintf(stderr, "fuzztb: cannot read %s\n", (source / name).c_str()), 2;
        const std::string pieces = pieceLetters(name);
        ProbePosition p;
        while (t.positions.size() < POSITIONS_PER_TABLE)
            if (randomPosition(r, pieces, p)) t.positions.push_back(p);
        tables.push_back(std::move(t));
    }

    const std::vector<int> statuses = runProcesses(processes, [&](int i) {
        const long share = files / processes + (i < files % processes);
        // The probes report damaged tables on standard output and standard error; the
        // sanitizers' reports land in the process's errors.log.
        fs::path dir = work / ("fuzztb-" + std::to_string(i));
        fs::remove_all(dir);
        fs::create_directories(dir);
        int saved = dup(STDOUT_FILENO);
        if (saved < 0 || !freopen("/dev/null", "w", stdout) ||
            !freopen((dir / "errors.log").c_str(), "w", stderr))
            return 2;
        return runWorker(source, tables, share, seed * 1000003 + uint64_t(i), dir, saved);
    });
    int failed = 0;
    for (int i = 0; i < processes; i++) {
        const int status = statuses[size_t(i)];
        if (endedWell(status)) continue;
        failed++;
        fprintf(stderr,
                "fuzztb: process %d ended with %s %d; its damaged file and errors.log are in %s\n",
                i, WIFSIGNALED(status) ? "signal" : "status",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                (work / ("fuzztb-" + std::to_string(i))).c_str());
    }
    printf("fuzztb: %ld damaged table files in %d processes, seed %llu: %s\n", files, processes,
           (unsigned long long)seed, findingsText(failed).c_str());
    return failed ? 1 : 0;
}
