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
