// SPDX-License-Identifier: GPL-3.0-or-later
// Game files: the byte layout of a short game, the round trip of random games through both
// writers, damaged and partly written files, and the output that datagen appends to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/random_play.h"
#include "support/start_tables.h"
#include "support/temp_dir.h"
#include "tools/lib/gamefile.h"

namespace {

class GameFile : public testing::Test {
protected:
    void SetUp() override { folder = testsupport::makeTempDirectory("gamefile_"); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const char* name) const { return (folder / name).string(); }

    // Replaces any file of that name and returns the full path, so that a call can stand directly
    // as the argument of a reader.
    std::string write(const char* name, const std::vector<uint8_t>& bytes) const {
        const std::string p = path(name);
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return p;
    }

    std::filesystem::path folder;
};

// Takes games that are already framed with their lengths. Several may follow each other, since the
// magic belongs to the file and not to each game.
std::vector<uint8_t> withMagic(const std::vector<uint8_t>& games) {
    std::vector<uint8_t> bytes(GAME_FILE_MAGIC_SIZE + games.size());
    memcpy(bytes.data(), GAME_FILE_MAGIC, GAME_FILE_MAGIC_SIZE);
    std::copy(games.begin(), games.end(), bytes.begin() + GAME_FILE_MAGIC_SIZE);
    return bytes;
}

// The size test comes first and stops the comparison there, so memcmp never reads past the shorter
// vector. Records are compared as raw bytes, every field included.
bool sameRecords(const std::vector<PositionRecord>& a, const std::vector<PositionRecord>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// Moves are collected on a copy because the caller's board is const. The text is looked up among
// the legal moves of this very position, so a line of play has to be resolved move by move, each
// on the board the last one left.
Move moveOf(const Board& board, const char* text) {
    Board scratch = board;
    Move list[MAX_MOVES];
    const int count = collectLegalMoves(scratch, list);
    return findMoveByText(list, count, text, 0);
}

// The start position, then 1. e4 (not written) e5 and 2. Nf3, with the ranks of those moves
// among the legal moves in word order (to-square, then from-square) counted by hand.
TEST_F(GameFile, BytesOfAShortGame) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    std::vector<PositionRecord> records = {makeRecord(board, 30, RESULT_WIN)};
    std::vector<Move> moves;
    for (const char* text : {"e2e4", "e7e5", "g1f3"}) {
        moves.push_back(moveOf(board, text));
        UndoRecord undo;
        playMove(board, moves.back(), undo);
        // Results are seen from the side to move. After e7e5 White is to move and the record says
        // win; after g1f3 Black is to move, so the same White win is stored as a loss.
        if (moves.size() == 2) records.push_back(makeRecord(board, 300, RESULT_WIN));
        if (moves.size() == 3) records.push_back(makeRecord(board, -290, RESULT_LOSS));
    }
    const std::string p = path("short.games");
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(GAME_FILE_MAGIC, 1, GAME_FILE_MAGIC_SIZE, f);
    // The numbers count the moves played before each record: 0 for the start, 2 after e7e5, 3
    // after g1f3. The missing 1 is the position after e2e4, which goes into the file as a move
    // without a record.
    ASSERT_TRUE(appendGame(f, records, {0, 2, 3}, moves));
    fclose(f);

    // The length is little-endian and leaves out its own four bytes: 32 for the first record and 7
    // for the three moves make 39.
    std::vector<uint8_t> expected = withMagic({39, 0, 0, 0});
    const uint8_t* start = reinterpret_cast<const uint8_t*>(&records[0]);
    // The first record is stored whole; each later position costs a rank byte and a tag. Tag 0
    // means not written. A gain of 270 over the expected score gives 2 * 270 + 1 = 541, which is 4
    // * 128 + 29, so it is stored low seven bits first as 0x9d (29 with the top bit set, more to
    // come) and then 0x04.
    expected.insert(expected.end(), start, start + sizeof(PositionRecord));
    // e2e4 rank 16, not written; e7e5 rank 4, 300 = 30 + 270, tag 541; g1f3 rank 12,
    // -290 = -300 + 10, tag 21.
    for (uint8_t byte : {16, 0, 4, 0x9d, 0x04, 12, 21}) expected.push_back(byte);
    std::vector<uint8_t> bytes(std::filesystem::file_size(p));
    f = fopen(p.c_str(), "rb");
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    EXPECT_EQ(bytes, expected);

    std::vector<PositionRecord> read;
    std::string error;
    ASSERT_TRUE(readGameFile(p.c_str(), 1, read, error)) << error;
    EXPECT_TRUE(sameRecords(read, records));
}

// The first three vectors have one entry per game and run in step: records[i][k] is the position
// reached after plies[i][k] moves of moves[i]. all holds the same records end to end, which is
// what a reader should return.
struct PlayedGames {
    std::vector<std::vector<PositionRecord>> records;
    std::vector<std::vector<size_t>> plies;
    std::vector<std::vector<Move>> moves;
    std::vector<PositionRecord> all;
};

// Random games whose positions are written at random, with scores that mostly follow the
// last one and sometimes jump as far as a record holds, and now and then a result that
// does not fit the game's.
PlayedGames randomGames(int games, int plies, uint64_t seed, int writtenPercent) {
    PlayedGames g;
    // These draws have their own state, separate from the one randomPlay keeps for the moves,
    // though both start from the same seed.
    uint64_t state = seed;
    int whiteResult = 0, score = 0;
    testsupport::randomPlay(games, plies, seed, [&](const Board& board, Move move) {
        // An empty history marks the first position of a game, so the new entries exist before
        // anything below calls back() on them.
        if (board.historyCount == 0) {
            g.records.emplace_back();
            g.plies.emplace_back();
            g.moves.emplace_back();
            whiteResult = int(nextRandom(state) % 3);
        }
        if (int(nextRandom(state) % 100) < writtenPercent) {
            const uint64_t draw = nextRandom(state);
            // One draw in ten covers -32767 to 32767 and one in ten -1000 to 1000. The rest negate
            // the last score, as the side to move changes, and shift it by -20 to 20: after 30, a
            // draw of 57 gives -30 + 16 - 20 = -34.
            score = draw % 10 == 0   ? int(draw % 65535) - 32767
                    : draw % 10 == 1 ? int(draw % 2001) - 1000
                                     : -score + int(draw % 41) - 20;
            // With results numbered 0 to 2 from White's side, 2 - whiteResult is the same result
            // seen by Black; a draw stays 1.
            int result = board.sideToMove == WHITE ? whiteResult : 2 - whiteResult;
            if (draw % 97 == 0) result = (result + 1) % 3;
            g.records.back().push_back(makeRecord(board, score, result));
            // The board is the position before move, so the count is taken before that move is
            // pushed below. Pushing first would put every record one ply late.
            g.plies.back().push_back(g.moves.back().size());
            g.all.push_back(g.records.back().back());
        }
        g.moves.back().push_back(move);
    });
    return g;
}

TEST_F(GameFile, RandomGamesComeBackRecordForRecord) {
    struct Case {
        int games, plies, writtenPercent;
        uint64_t seed;
    };
    // Densely written games leave short gaps between records, while the 30 percent case leaves
    // long ones, where a writer that is not given the moves may have to start a new game.
    for (const Case& c : {Case{12, 160, 85, 7}, Case{18, 60, 30, 8}, Case{6, 300, 98, 9}}) {
        const PlayedGames g = randomGames(c.games, c.plies, c.seed, c.writtenPercent);
        const std::string known = path("known.games"), found = path("found.games");
        FILE* f = fopen(known.c_str(), "wb");
        fwrite(GAME_FILE_MAGIC, 1, GAME_FILE_MAGIC_SIZE, f);
        for (size_t i = 0; i < g.records.size(); i++)
            ASSERT_TRUE(appendGame(f, g.records[i], g.plies[i], g.moves[i]));
        fclose(f);
        GameWriter w;
        // This writer gets records alone, in file order and with no sign of where a game ends, and
        // has to find the moves and the borders itself.
        for (const PositionRecord& r : g.all) ASSERT_TRUE(addFoundRecord(w, r));
        // The last game has no following record to close it, so it is ended by hand before the
        // bytes are taken.
        endGame(w);
        write("found.games", withMagic(w.bytes));

        for (const std::string& p : {known, found}) {
            // The number of threads must not show in the result, neither in the records nor in
            // their order.
            for (int threads : {1, 3}) {
                std::vector<PositionRecord> read;
                std::string error;
                ASSERT_TRUE(readGameFile(p.c_str(), threads, read, error)) << error;
                EXPECT_TRUE(sameRecords(read, g.all)) << p << " seed " << c.seed;
            }
        }
        // The moves found between the records are as many as those played: no game was split.
        if (c.writtenPercent >= 80) {
            // A split would cost at least a 4-byte length and a 32-byte record, so equal sizes
            // rule it out.
            EXPECT_EQ(std::filesystem::file_size(found), std::filesystem::file_size(known));
        }
    }
}

// One game of the start position and a few plies of play, written and framed.
std::vector<uint8_t> oneGame() {
    Board board;
    setupFromFen(board, START_FEN, 0);
    GameWriter w;
    // The first record of a game has no moves leading to it, hence the null list and the count of
    // 0.
    addTrainingRecord(w, makeRecord(board, 5, RESULT_DRAW), nullptr, 0);
    for (const char* text : {"d2d4", "g8f6", "c2c4"}) {
        const Move move = moveOf(board, text);
        UndoRecord undo;
        playMove(board, move, undo);
        // Each later record comes with the one move that led to it. The changes of score stay
        // small enough for one-byte tags, so the game takes 4 + 32 + 3 * 2 = 42 bytes, and the
        // damage test below counts on those offsets.
        addTrainingRecord(w, makeRecord(board, 7, RESULT_DRAW), &move, 1);
    }
    endGame(w);
    return w.bytes;
}

TEST_F(GameFile, DamagedFilesAreRefusedAndAHalfWrittenGameIsLeftOut) {
    const std::vector<uint8_t> game = oneGame();
    // The first rank byte comes after the magic, the length and the whole record: 8 + 4 + 32 = 44.
    // Its tag is the byte after it.
    const size_t firstEntry = GAME_FILE_MAGIC_SIZE + 4 + sizeof(PositionRecord);
    std::vector<uint8_t> twice = withMagic(game);
    twice.insert(twice.end(), game.begin(), game.end());
    std::vector<PositionRecord> whole;
    std::string error;
    ASSERT_TRUE(readGameFile(write("whole.games", twice).c_str(), 2, whole, error)) << error;
    // Two copies of a game with four records each.
    ASSERT_EQ(whole.size(), 8u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // null: read, the first game only
    };
    // shortGame claims 3 bytes, fewer than the record every game opens with. cut loses the last 3
    // bytes, so its second game is shorter than its length says.
    std::vector<uint8_t> rank = twice, endless = twice, shortGame = withMagic({3, 0, 0, 0}),
                         score = withMagic(game), cut(twice.begin(), twice.end() - 3);
    // The start position has 20 legal moves, so no move has rank 250.
    rank[firstEntry] = 250;
    // The top bit asks for another byte. The second game does follow in the file, so the reader
    // has to stop at the end of the game and not just at the end of the file.
    endless[firstEntry + 5] = 0x80;  // the game's last tag runs on past its end
    score[firstEntry + 1] = 0xff;    // a delta beyond the 16-bit scores
    // The tag becomes ff ff 0f, or 262143, a change of 131071.
    score.insert(score.begin() + long(firstEntry) + 2, {0xff, 0x0f});
    // The length has to grow with the two inserted bytes, 42 + 2 - 4 = 40; otherwise the game
    // would be refused for its framing and the score never tested. The value fits the lowest
    // length byte, and the others stay 0.
    score[GAME_FILE_MAGIC_SIZE] = uint8_t(game.size() + 2 - 4);
    // Byte 8 is where the first game starts: errors name the start of the game, not the damaged
    // byte within it.
    for (const Case& c : {Case{"rank", rank, "damaged game at byte 8"},
                          Case{"endless", endless, "damaged game at byte 8"},
                          Case{"score", score, "damaged game at byte 8"},
                          Case{"short", shortGame, "game of 3 bytes at byte 8"},
                          Case{"magic", std::vector<uint8_t>(game), "not a game file"},
                          Case{"cut", cut, nullptr}}) {
        std::vector<PositionRecord> read;
        error.clear();
        const bool ok = readGameFile(write(c.name, c.bytes).c_str(), 2, read, error);
        if (c.message) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            // A file cut inside its last game still reads successfully and gives the four records
            // of the game before it.
            EXPECT_TRUE(sameRecords(read, {whole.begin(), whole.begin() + 4})) << c.name;
        }
    }
}

// A game that left no training position writes nothing, and neither do no records.
TEST_F(GameFile, NothingToWriteWritesNothing) {
    Board board;
    ASSERT_TRUE(setupFromFen(board, START_FEN, 0));
    const std::string p = path("nothing.games");
    FILE* f = fopen(p.c_str(), "wb");
    // A move without records is still nothing to write, and the return value of 0 reports that no
    // bytes were added.
    EXPECT_EQ(appendGame(f, {}, {}, {moveOf(board, "e2e4")}), 0u);
    // Zero records count as success, even with a null pointer.
    EXPECT_TRUE(appendRecords(f, nullptr, 0));
    fclose(f);
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

TEST_F(GameFile, EitherKindOfFileReadsAsRecords) {
    const std::string games = write("a.games", withMagic(oneGame()));
    std::vector<PositionRecord> fromGames, fromRecords;
    std::string error;
    // The same call reads both kinds here, so callers need not know which one they were given.
    ASSERT_TRUE(readTrainingFile(games.c_str(), 1, fromGames, error)) << error;
    const std::string records = path("a.bin");
    FILE* f = fopen(records.c_str(), "wb");
    appendRecords(f, fromGames.data(), fromGames.size());
    fclose(f);
    ASSERT_TRUE(readTrainingFile(records.c_str(), 1, fromRecords, error)) << error;
    EXPECT_TRUE(sameRecords(fromRecords, fromGames));
    EXPECT_FALSE(readTrainingFile(path("missing").c_str(), 1, fromRecords, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(readTrainingFile(folder.string().c_str(), 1, fromRecords, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(hasGameFileName("x/data.games"));
    // Only the end of the name counts; .games in the middle does not make a game file.
    EXPECT_FALSE(hasGameFileName("data.games.bin"));
}

TEST_F(GameFile, OutputGetsTheMagicAndLosesAHalfWrittenGame) {
    const std::string p = path("out.games");
    std::string error;
    uintmax_t whole = 0;
    FILE* f = openGameOutput(p, whole, error);
    ASSERT_NE(f, nullptr) << error;
    // whole is the length up to the end of the last complete game. A new file has just its magic,
    // so that is where it starts.
    EXPECT_EQ(whole, GAME_FILE_MAGIC_SIZE);
    const std::vector<uint8_t> game = oneGame();
    fwrite(game.data(), 1, game.size(), f);
    // The second copy lacks its last 5 bytes, like a run stopped in the middle of a write.
    fwrite(game.data(), 1, game.size() - 5, f);
    fclose(f);
    f = openGameOutput(p, whole, error);
    ASSERT_NE(f, nullptr) << error;
    fclose(f);
    // Opening alone cuts the tail, as nothing was written after it. What is appended next then
    // starts on a game border.
    EXPECT_EQ(std::filesystem::file_size(p), GAME_FILE_MAGIC_SIZE + game.size());
    EXPECT_EQ(whole, GAME_FILE_MAGIC_SIZE + game.size());

    // 64 bytes is the size of two records, so the file could pass for a record file; the missing
    // magic is what has it refused.
    const std::string other = write("records.games", std::vector<uint8_t>(64, 1));
    EXPECT_EQ(openGameOutput(other, whole, error), nullptr);
    EXPECT_NE(error.find("not a game file"), std::string::npos) << error;
    // A directory is neither read nor appended to.
    EXPECT_EQ(openGameOutput(folder.string(), whole, error), nullptr);
    EXPECT_NE(error.find("cannot append to " + folder.string()), std::string::npos) << error;
}

}  // namespace
