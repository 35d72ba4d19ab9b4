// SPDX-License-Identifier: GPL-3.0-or-later
// Probes against known answers from an independent prober, and their colour-flipped twins.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/start_tables.h"
#include "support/tablebase_setup.h"

namespace {

struct Vector {
    std::string fen;
    int wdl;
    int dtz;
};

std::vector<Vector> readVectors() {
    std::vector<Vector> out;
    std::ifstream in(testsupport::syzygyDir() + "/vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find(";wdl="), b = line.find(";dtz=");
        if (a == std::string::npos || b == std::string::npos) continue;
        out.push_back(
            {line.substr(0, a), std::stoi(line.substr(a + 5)), std::stoi(line.substr(b + 5))});
    }
    return out;
}

Bitboard flipRanks(Bitboard b) { return __builtin_bswap64(b); }

// The board mirrored top to bottom with the colours and the side to move exchanged.
ProbePosition colourFlipped(const ProbePosition& p) {
    ProbePosition f = p;
    f.white = flipRanks(p.black);
    f.black = flipRanks(p.white);
    Bitboard* sets[6] = {&f.kings, &f.queens, &f.rooks, &f.bishops, &f.knights, &f.pawns};
    for (Bitboard* s : sets) *s = flipRanks(*s);
    f.enPassantSquare = p.enPassantSquare ? uint8_t(p.enPassantSquare ^ 56) : 0;
    f.whiteToMove = !p.whiteToMove;
    return f;
}

class TablebaseProbe : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SYZYGY();
        setTablebasePath(testsupport::syzygyDir().c_str());
    }
    void TearDown() override { setTablebasePath("<empty>"); }
};

TEST_F(TablebaseProbe, EveryVectorAndItsColourFlippedTwin) {
    std::vector<Vector> vectors = readVectors();
    ASSERT_GT(vectors.size(), 200u);
    for (const Vector& v : vectors) {
        ProbePosition p = testsupport::probeFromFen(v.fen);
        for (const ProbePosition& q : {p, colourFlipped(p)}) {
            int status;
            EXPECT_EQ(probeWdl(q, status), v.wdl) << v.fen;
            EXPECT_NE(status, PROBE_FAILED) << v.fen;
            int dtz = probeDtz(q, status);
            EXPECT_NE(status, PROBE_FAILED) << v.fen;
            EXPECT_EQ(dtz, v.dtz) << v.fen;
        }
    }
}

}  // namespace

namespace {

// The chosen root move keeps the root's result and distance; no move is ranked above it;
// a root without moves gives no result.
TEST_F(TablebaseProbe, RootRankingKeepsTheResultOfEveryVector) {
    for (const Vector& v : readVectors()) {
        uint32_t results[256];
        uint32_t chosen = probeRootTables(testsupport::probeFromFen(v.fen), results);
        if (results[0] == ROOT_RESULT_END) {
            EXPECT_EQ(chosen, ROOT_NO_RESULT) << v.fen;
            EXPECT_TRUE(v.dtz == 0 || v.dtz == -1) << v.fen << ": mate or stalemate";
            continue;
        }
        ASSERT_NE(chosen, ROOT_NO_RESULT) << v.fen;
        EXPECT_EQ(resultClass(chosen), v.wdl + 2) << v.fen;
        EXPECT_EQ(resultDtz(chosen), v.dtz < 0 ? -v.dtz : v.dtz) << v.fen;
        bool found = false;
        for (int i = 0; results[i] != ROOT_RESULT_END; i++) {
            EXPECT_LE(resultClass(results[i]), resultClass(chosen)) << v.fen;
            found |= (results[i] & 0xFFFFF) == (chosen & 0xFFFFF);
        }
        EXPECT_TRUE(found) << v.fen;
    }
}

}  // namespace

namespace {

TEST_F(TablebaseProbe, CapturesAndMissingMaterial) {
    struct Case {
        const char* fen;
        int wdl;
        int wdlStatus;
        int dtz;
    };
    const Case cases[] = {
        // Taking the rook wins at once: a zeroing move is best.
        {"8/8/8/4k3/8/8/1r6/KQ6 w - - 0 1", 2, PROBE_ZEROING, 1},
        // The rook takes the queen and the king takes back: a draw by a capture.
        {"8/8/8/4k3/8/8/1r6/KQ6 b - - 0 1", 0, PROBE_OK, 0},
        // A capture into a registered table proves the win of a material without table.
        {"8/8/8/4k3/8/2q5/8/KQQ5 w - - 0 1", 2, PROBE_ZEROING, 1},
        // No table and no capture: no answer.
        {"8/8/8/4k3/8/8/6q1/KQQ5 w - - 0 1", 0, PROBE_FAILED, 0},
    };
    for (const Case& c : cases) {
        ProbePosition p = testsupport::probeFromFen(c.fen);
        int status;
        EXPECT_EQ(probeWdl(p, status), c.wdl) << c.fen;
        EXPECT_EQ(status, c.wdlStatus) << c.fen;
        EXPECT_EQ(probeDtz(p, status), c.dtz) << c.fen;
        EXPECT_EQ(status == PROBE_FAILED, c.wdlStatus == PROBE_FAILED) << c.fen;
    }
}

}  // namespace
