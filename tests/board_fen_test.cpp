// SPDX-License-Identifier: GPL-3.0-or-later
// Zobrist keys, FEN reading (valid and rejected texts) and FEN writing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fen.h"
#include "support/random_play.h"
#include "support/start_tables.h"

using namespace testsupport;

namespace {

// Checks the reading of FEN texts into a Board and the writing back of the same position. The
// tests feed texts to setupFromFen, directly or by boardFrom, and compare the fields with tables,
// with keys put together by hand or with the compute functions, and the text with fenOf. Where a
// text must be rejected, a copy taken beforehand is compared field by field to show that the board
// was left alone; where only a field is dropped, FenIgnored must name it. The closing tests go
// through positions from random play, oversized texts and randomly edited ones.
constexpr const char* KIWIPETE =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Files count from 0 and ranks by eights: a1 is 0, e4 is 4 + 8 * 3 = 28, h8 is 63. The name is not
// checked.
int at(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

Bitboard squares(const std::vector<const char*>& names) {
    Bitboard set = 0;
    for (const char* name : names) set |= squareBit(at(name));
    return set;
}

// Every field equal (padding aside).
bool sameBoard(const Board& a, const Board& b) {
    // Used on one array at a time, since comparing whole boards by bytes would take in the padding
    // between fields. keyHistory is compared to its full length, so entries past historyCount must
    // match too.
    auto same = [](const auto& x, const auto& y) { return memcmp(&x, &y, sizeof x) == 0; };
    return same(a.squares, b.squares) && same(a.typeSets, b.typeSets) &&
           same(a.colourSets, b.colourSets) && a.key == b.key && a.pawnKingKey == b.pawnKingKey &&
           a.checkers == b.checkers && a.castlingRookSet == b.castlingRookSet &&
           same(a.castlingKeepMasks, b.castlingKeepMasks) && a.sideToMove == b.sideToMove &&
           a.enPassantSquare == b.enPassantSquare && a.halfMoveClock == b.halfMoveClock &&
           a.fullMoveNumber == b.fullMoveNumber && a.psqtSum == b.psqtSum &&
           a.historyCount == b.historyCount && a.chess960 == b.chess960 &&
           same(a.keyHistory, b.keyHistory);
}

// Each square's code agrees with exactly one type set and one colour set.
void expectConsistent(const Board& board) {
    // An empty square must be missing from every set; the test for EMPTY comes first so that its
    // code is not read as a type or colour. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    for (int s = 0; s < 64; s++) {
        int code = board.squares[s];
        for (int type = PAWN; type <= KING; type++)
            ASSERT_EQ((board.typeSets[type] >> s) & 1,
                      uint64_t(code != EMPTY && typeOf(code) == type));
        for (int colour = 0; colour < 2; colour++)
            ASSERT_EQ((board.colourSets[colour] >> s) & 1,
                      uint64_t(code != EMPTY && colourOf(code) == colour));
    }
    // The stored key, pawn-king key and sum must be what the compute functions give for the
    // finished board.
    ASSERT_EQ(board.key, computeKey(board));
    ASSERT_EQ(board.pawnKingKey, computePawnKingKey(board));
    ASSERT_EQ(board.psqtSum, computePsqtSum(board));
}

TEST(ZobristKeys, FirstDrawsAndUnusedRows) {
    // Pinned values: a change in how the table is filled shows here even if the rest of the code
    // stays consistent with itself.
    EXPECT_EQ(PieceSquareKey[pieceCode(PAWN, WHITE)][0], 0x083610fb1cd7c6a5ULL);
    EXPECT_EQ(PieceSquareKey[pieceCode(PAWN, BLACK)][0], 0xa37f944be9dfc323ULL);
    EXPECT_EQ(PieceSquareKey[pieceCode(PAWN, WHITE)][1], 0xf6abbe2515a93cbbULL);
    EXPECT_EQ(PieceSquareKey[pieceCode(PAWN, BLACK)][1], 0x014d5ce796d3ea21ULL);
    for (int code = 0; code < 32; code++) {
        // The low two bits hold the colour and the rest the type, so the twelve piece codes are 0,
        // 1, 4, 5 and so on up to 20, 21. Rows such as 2, 3 and 24 must stay zero, and a piece's
        // row may not contain a zero.
        bool piece = (code & 3) < 2 && code < 24;
        for (int s = 0; s < 64; s++) EXPECT_EQ(PieceSquareKey[code][s] != 0, piece) << code;
    }
}

TEST(FenReading, StartPosition) {
    Board board = boardFrom(START_FEN);
    // The rights are kept as the squares of the rooks that may castle, not as four flags.
    EXPECT_EQ(board.castlingRookSet, squares({"a1", "h1", "a8", "h8"}));
    EXPECT_EQ(board.chess960, 0);
    EXPECT_EQ(board.checkers, 0u);
    EXPECT_EQ(board.sideToMove, WHITE);
    EXPECT_EQ(board.enPassantSquare, -1);
    EXPECT_EQ(board.halfMoveClock, 0);
    EXPECT_EQ(board.fullMoveNumber, 1);
    EXPECT_EQ(board.historyCount, 0);
    // The two sides mirror each other, so their terms cancel.
    EXPECT_EQ(board.psqtSum, 0);
    EXPECT_EQ(board.squares[at("d1")], pieceCode(QUEEN, WHITE));
    EXPECT_EQ(board.squares[at("g8")], pieceCode(KNIGHT, BLACK));
    EXPECT_EQ(board.squares[at("e4")], EMPTY);
    // Ranks 2 and 7, bits 8-15 and 48-55.
    EXPECT_EQ(board.typeSets[PAWN], 0x00ff00000000ff00ULL);
    EXPECT_EQ(board.colourSets[BLACK], 0xffff000000000000ULL);

    // Both keys are put together from the tables here, without computeKey, so that an error shared
    // by reading and computeKey would still show.
    uint64_t key = 0, pawnKingKey = 0;
    const char* order = "RNBQKBNR";
    for (int file = 0; file < 8; file++) {
        // The index in "PNBRQK" is the piece type: 'R' gives 3.
        int type = int(strchr("PNBRQK", order[file]) - "PNBRQK");
        key ^= PieceSquareKey[pieceCode(type, WHITE)][file] ^
               PieceSquareKey[pieceCode(type, BLACK)][56 + file] ^
               PieceSquareKey[pieceCode(PAWN, WHITE)][8 + file] ^
               PieceSquareKey[pieceCode(PAWN, BLACK)][48 + file];
        // This key takes pawns and kings only; the kings follow after the loop.
        pawnKingKey ^= PieceSquareKey[pieceCode(PAWN, WHITE)][8 + file] ^
                       PieceSquareKey[pieceCode(PAWN, BLACK)][48 + file];
    }
    pawnKingKey ^= PieceSquareKey[pieceCode(KING, WHITE)][at("e1")] ^
                   PieceSquareKey[pieceCode(KING, BLACK)][at("e8")];
    // One entry for each rook that may castle. White to move and a missing en passant square add
    // nothing.
    key ^= CastleRookKey[at("a1")] ^ CastleRookKey[at("h1")] ^ CastleRookKey[at("a8")] ^
           CastleRookKey[at("h8")];
    EXPECT_EQ(board.key, key);
    EXPECT_EQ(board.pawnKingKey, pawnKingKey);

    // A mask holds the squares whose castling rights survive a move from or to its square. A
    // rook's square drops just that rook; a king's square drops all squares of its own side's
    // pieces, which in this position are two full ranks. Other squares keep everything.
    for (int s = 0; s < 64; s++) {
        Bitboard expected = ~0ULL;
        if (s == at("a1") || s == at("h1") || s == at("a8") || s == at("h8"))
            expected = ~squareBit(s);
        if (s == at("e1")) expected = ~0xffffULL;
        if (s == at("e8")) expected = ~0xffff000000000000ULL;
        EXPECT_EQ(board.castlingKeepMasks[s], expected) << s;
    }
}

// Side, castling and en passant each enter the key by one table entry.
TEST(FenReading, KeyParts) {
    struct Case {
        const char* fen;
        const char* base;
        uint64_t difference;
    };
    // The two texts of a row differ in a single field, or in the clocks. The en passant entries go
    // by file: e6 uses index 4 and a3 index 0.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", SideToMoveKey},
        {"r3k3/8/8/8/8/8/8/4K3 w q - 0 1", "r3k3/8/8/8/8/8/8/4K3 w - - 0 1",
         CastleRookKey[at("a8")]},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "4k3/8/8/8/8/8/8/4K2R w - - 0 1",
         CastleRookKey[at("h1")]},
        {"rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 2",
         "rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2", EnPassantFileKey[4]},
        {"rnbqkbnr/p1pppppp/8/8/Pp6/8/1PPPPPPP/RNBQKBNR b KQkq a3 0 2",
         "rnbqkbnr/p1pppppp/8/8/Pp6/8/1PPPPPPP/RNBQKBNR b KQkq - 0 2", EnPassantFileKey[0]},
        // no white pawn can take on e6: the square is dropped, as a double push drops it
        {"rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 2",
         "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2", 0},
        // the clocks do not enter the key
        {"4k3/8/8/8/8/8/8/4K3 w - - 37 90", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
    };
    for (const Case& c : cases) {
        Board board = boardFrom(c.fen);
        // XOR cancels all that the two positions share, leaving just the part under test.
        EXPECT_EQ(board.key ^ boardFrom(c.base).key, c.difference) << c.fen;
        // Neither side to move, castling nor en passant may enter the pawn-king key.
        EXPECT_EQ(board.pawnKingKey, boardFrom(c.base).pawnKingKey) << c.fen;
    }
    // The white pawn on d5 can take on e6, so here the square is kept.
    EXPECT_EQ(
        boardFrom("rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 2").enPassantSquare,
        at("e6"));
}

TEST(FenReading, Checkers) {
    struct Case {
        const char* fen;
        Bitboard checkers;
    };
    // The bishop on b5 points through e2 to f1 and misses the king, while from b4 it reaches e1
    // over c3 and d2 and makes a double check. The pawn on d7 checks e8 diagonally, and the rook
    // on a1 gives an empty set.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", squares({"e2"})},
        {"4k3/8/8/1b6/8/8/4r3/4K3 w - - 0 1", squares({"e2"})},
        {"4k3/8/8/8/1b6/8/4r3/4K3 w - - 0 1", squares({"e2", "b4"})},
        {"4k3/8/8/8/8/3n4/8/4K3 w - - 0 1", squares({"d3"})},
        {"4k3/3P4/8/8/8/8/8/4K3 b - - 0 1", squares({"d7"})},
        {"4k3/8/8/8/8/8/8/R3K3 b - - 0 1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boardFrom(c.fen).checkers, c.checkers) << c.fen;
    }
}

TEST(FenRoundTrip, TableOfPositions) {
    // Each text is already in the form fenOf writes, so it must come back character for character.
    // That asks for an en passant square only where a pawn can take, king-side letters first, and
    // file letters only for Chess960 positions. The last text has seven rights on each side and
    // both clocks at the highest values the reader keeps.
    const char* fens[] = {
        START_FEN,
        KIWIPETE,
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
        "rnbqkbnr/ppp1pppp/8/8/2Pp4/8/PP1PPPPP/RNBQKBNR b KQkq c3 0 2",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "4k3/8/8/8/8/8/8/4K3 b - - 99 200",
        "r3k3/8/8/8/8/8/8/4K2R b Kq - 3 40",
        "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
        "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9",
        "1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9",
        "rrrkrrrr/8/8/8/8/8/8/RRRKRRRR w HGFECBAhgfecba - 1000 100000",
    };
    for (const char* fen : fens) {
        Board board = boardFrom(fen);
        EXPECT_EQ(fenOf(board), fen);
        expectConsistent(board);
        // Equal texts are not enough: fields that the FEN does not show must agree as well.
        EXPECT_TRUE(sameBoard(boardFrom(fenOf(board).c_str()), board)) << fen;
    }
}

// Positions reached by play: the FEN reads back to the same position and state.
TEST(FenRoundTrip, RandomPlayPositions) {
    int visited = 0;
    testsupport::randomPlay(48, 160, 0xf00d, [&](const Board& played, Move) {
        std::string fen = fenOf(played);
        Board read;
        const char* reason = "";
        // The flag of the played board is passed as the option, as the text alone cannot tell a
        // Chess960 game with king and rooks on their usual squares from a standard one. ASSERT
        // returns from the lambda only, so later positions are still visited.
        ASSERT_TRUE(setupFromFen(read, fen.c_str(), played.chess960, &reason))
            << fen << ": " << reason;
        ASSERT_EQ(fenOf(read), fen);
        ASSERT_EQ(memcmp(read.squares, played.squares, sizeof read.squares), 0) << fen;
        for (int i = 0; i < 6; i++) ASSERT_EQ(read.typeSets[i], played.typeSets[i]) << fen;
        for (int i = 0; i < 2; i++) ASSERT_EQ(read.colourSets[i], played.colourSets[i]) << fen;
        // The played board has carried its keys and sum through the moves, the other has built
        // them from the text; a difference means that the two ways disagree. The histories are not
        // compared, as a FEN holds none.
        ASSERT_EQ(read.key, played.key) << fen;
        ASSERT_EQ(read.pawnKingKey, played.pawnKingKey) << fen;
        ASSERT_EQ(read.psqtSum, played.psqtSum) << fen;
        ASSERT_EQ(read.checkers, played.checkers) << fen;
        ASSERT_EQ(read.castlingRookSet, played.castlingRookSet) << fen;
        ASSERT_EQ(read.enPassantSquare, played.enPassantSquare) << fen;
        ASSERT_EQ(read.chess960, played.chess960) << fen;
        // Reached only when every check above has passed, so the count below also fails if many
        // positions drop out early.
        visited++;
    });
    EXPECT_GT(visited, 2000);
}

TEST(FenChess960, CastlingLettersInAndOut) {
    struct Case {
        const char* fen;
        int option;
        Bitboard rooks;
        int chess960;
        const char* written;
    };
    const char* standard = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w ";
    const char* shifted = "nrbqkbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBRN w ";
    // A row gives the castling field, the option, the rooks expected, the resulting flag and the
    // letters written. The flag alone picks the style of writing: KQkq read with the option on
    // comes back as HAha, and HAha read with it off as KQkq. With the option on, the flag is set
    // even without any rights.
    const Case cases[] = {
        {"KQkq", 0, squares({"a1", "h1", "a8", "h8"}), 0, "KQkq"},
        {"HAha", 0, squares({"a1", "h1", "a8", "h8"}), 0, "KQkq"},
        {"KQkq", 1, squares({"a1", "h1", "a8", "h8"}), 1, "HAha"},
        {"AHah", 1, squares({"a1", "h1", "a8", "h8"}), 1, "HAha"},
        {"Qk", 0, squares({"a1", "h8"}), 0, "Qk"},
        {"Ah", 1, squares({"a1", "h8"}), 1, "Ah"},
        {"-", 1, 0, 1, "-"},
    };
    for (const Case& c : cases) {
        std::string fen = std::string(standard) + c.fen + " - 0 1";
        Board board = boardFrom(fen.c_str(), c.option);
        EXPECT_EQ(board.castlingRookSet, c.rooks) << fen;
        EXPECT_EQ(board.chess960, c.chess960) << fen;
        EXPECT_EQ(fenOf(board), std::string(standard) + c.written + " - 0 1");
    }
    // Rooks off the corners make the position a Chess960 one even with the option off.
    const Case shiftedCases[] = {
        {"KQkq", 0, squares({"b1", "g1", "b8", "g8"}), 1, "GBgb"},
        {"GBgb", 0, squares({"b1", "g1", "b8", "g8"}), 1, "GBgb"},
        {"Kq", 0, squares({"g1", "b8"}), 1, "Gb"},
        {"-", 0, 0, 0, "-"},
    };
    // The last row has its rooks off the corners too, but without rights they do not set the flag.
    for (const Case& c : shiftedCases) {
        std::string fen = std::string(shifted) + c.fen + " - 0 1";
        Board board = boardFrom(fen.c_str(), c.option);
        EXPECT_EQ(board.castlingRookSet, c.rooks) << fen;
        EXPECT_EQ(board.chess960, c.chess960) << fen;
        EXPECT_EQ(fenOf(board), std::string(shifted) + c.written + " - 0 1");
    }
    // A castling king off the e-file cannot castle in standard text (f1g1 would be a king
    // step as well): such positions are Chess960 ones. Kings without rights do not count.
    const struct {
        const char* fen;
        int chess960;
        const char* written;
    } kingCases[] = {
        {"4k3/8/8/8/8/8/8/R4K1R w KQ - 0 1", 1, "4k3/8/8/8/8/8/8/R4K1R w HA - 0 1"},
        {"r4k1r/8/8/8/8/8/8/4K3 b kq - 0 1", 1, "r4k1r/8/8/8/8/8/8/4K3 b ha - 0 1"},
        {"r2k3r/8/8/8/8/8/8/R3K2R w KQq - 0 1", 1, "r2k3r/8/8/8/8/8/8/R3K2R w HAa - 0 1"},
        {"3k4/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, "3k4/8/8/8/8/8/8/R3K2R w KQ - 0 1"},
        {"4k3/8/8/8/8/8/8/R2K3R w - - 0 1", 0, "4k3/8/8/8/8/8/8/R2K3R w - - 0 1"},
    };
    // The flag holds for the whole board: in the third row only black's king stands off the
    // e-file, yet white's rights are written as HA too.
    for (const auto& c : kingCases) {
        Board board = boardFrom(c.fen);
        EXPECT_EQ(board.chess960, c.chess960) << c.fen;
        EXPECT_EQ(fenOf(board), c.written) << c.fen;
    }
    // K and Q name the outermost rooks on the king's sides; castle masks follow the rooks.
    Board board = boardFrom("4k3/8/8/8/8/8/8/RR2KR1R w KQ - 0 1");
    // There are rooks on a1, b1, f1 and h1 around the king on e1; the outermost are a1 and h1.
    EXPECT_EQ(board.castlingRookSet, squares({"a1", "h1"}));
    EXPECT_EQ(board.castlingKeepMasks[at("a1")], ~squareBit(at("a1")));
    // The rook on b1 has no right to lose, so its square keeps everything.
    EXPECT_EQ(board.castlingKeepMasks[at("b1")], ~0ULL);
    // The king's mask drops every white piece, the rooks without rights included; that does no
    // harm, as their squares are not in the set.
    EXPECT_EQ(board.castlingKeepMasks[at("e1")], ~squares({"a1", "b1", "e1", "f1", "h1"}));
    board = boardFrom("4k3/8/8/8/8/8/8/RR2KR1R w FB - 0 1");
    EXPECT_EQ(board.castlingRookSet, squares({"b1", "f1"}));
    // Written with file letters, because KQ would read back as the rooks on a1 and h1.
    EXPECT_EQ(fenOf(board), "4k3/8/8/8/8/8/8/RR2KR1R w FB - 0 1");
}

TEST(FenReading, ClockFields) {
    struct Case {
        const char* tail;
        int halfMove;
        int fullMove;
    };
    // A missing or unreadable clock falls back to 0 and a move number to 1, and the word moves
    // ends the fields. Values are held to 0 .. 1000 and 1 .. 100000, so -5 gives 0 and 99999 gives
    // 1000. A number ends at its first other character: "12abc" is 12 and the 30 after it still
    // counts, whereas "x" holds no number and the 30 after it is not taken.
    const Case cases[] = {
        {"", 0, 1},
        {" ", 0, 1},
        {" moves e2e4 e7e5", 0, 1},
        {" 7", 7, 1},
        {" 7 moves e2e4", 7, 1},
        {" 3 12 moves e2e4", 3, 12},
        {"   4    25   ", 4, 25},
        {" -5 -7", 0, 1},
        {" 5 0", 5, 1},
        {" 99999 999999999999999999", 1000, 100000},
        {" 12abc 30", 12, 30},
        {" x 30", 0, 1},
        {"\t2\t3\n", 2, 3},
    };
    for (const Case& c : cases) {
        // The tail brings its own leading space, so the empty one ends the text right after the en
        // passant field.
        std::string fen =
            std::string("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -") + c.tail;
        Board board = boardFrom(fen.c_str());
        EXPECT_EQ(board.halfMoveClock, c.halfMove) << fen;
        EXPECT_EQ(board.fullMoveNumber, c.fullMove) << fen;
        EXPECT_EQ(board.key, boardFrom(START_FEN).key) << fen;
    }
}

// A board with a game history, as the front end holds one.
Board playedBoard() {
    Board board = boardFrom(KIWIPETE);
    // Three non-zero keys, so that a rejected text that clears or shortens the history is noticed;
    // a freshly read board has no history to lose.
    board.historyCount = 3;
    for (int i = 0; i < 3; i++) board.keyHistory[i] = 0x9e3779b97f4a7c15ULL * uint64_t(i + 1);
    return board;
}

// Every bad text leaves the board exactly as it was.
TEST(FenRejection, BadTextsLeaveTheBoardUnchanged) {
    struct Case {
        const char* fen;
        const char* reason;  // null: any reason
    };
    // The first rows break the shape: no fields, too many or too few ranks, ranks that do not fill
    // eight files. In the row with "44" the last rank also comes to nine. Then follow wrong king
    // counts, pawns on the first or last rank, nine pawns, and sixteen knights, which make
    // seventeen pieces with the king. Kings side by side count as the side not to move being in
    // check. The side must be a single lower-case letter.
    const Case cases[] = {
        {"", nullptr},
        {"    ", nullptr},
        {"\x01\x7f\xff\xfe garbage \x80\x81", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/08/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/7/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR1 w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/8/8/4x3/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQQBNR w kq - 0 1",
         "white must have exactly one king"},
        {"rnbqkbnr/pppppppp/8/8/8/4K3/PPPPPPPP/RNBQKBNR w kq - 0 1",
         "white must have exactly one king"},
        {"rnbqqbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",
         "black must have exactly one king"},
        {"8/8/8/8/8/8/8/8 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/8/4K2P w - - 0 1", nullptr},
        {"3pk3/8/8/8/8/8/8/4K3 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/PPPPPPPP/4K2P w - - 0 1", nullptr},
        {"4k3/8/8/8/PPPP4/PPPPP3/8/4K3 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/NNNNNNNN/NNNNNNNN/4K3 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/4r3/4K3 b - - 0 1", "the side not to move is in check"},
        {"4k3/4R3/8/8/8/8/8/4K3 w - - 0 1", "the side not to move is in check"},
        {"8/8/8/8/8/8/3k4/4K3 w - - 0 1", "the side not to move is in check"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
         "the side to move must be w or b"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1", nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR white KQkq - 0 1", nullptr},
    };
    for (const Case& c : cases) {
        // A new board for each row, so that damage done by one text cannot show up under another.
        Board board = playedBoard();
        Board before = board;
        const char* reason = nullptr;
        EXPECT_FALSE(setupFromFen(board, c.fen, 0, &reason)) << c.fen;
        EXPECT_TRUE(sameBoard(board, before)) << c.fen;
        // A rejection must give a reason that is not empty, even where the table does not fix its
        // wording.
        ASSERT_NE(reason, nullptr) << c.fen;
        EXPECT_GT(strlen(reason), 0u) << c.fen;
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason) << c.fen;
        }
    }
    Board board = playedBoard();
    Board before = board;
    // A null text is rejected like a bad one, and the reason may be left out.
    EXPECT_FALSE(setupFromFen(board, nullptr, 0));
    EXPECT_TRUE(sameBoard(board, before));
}

// Castling rights and en passant squares that cannot be played are dropped, and named;
// the position is read as it stands.
TEST(FenLenience, UnplayableRightsAreDroppedAndNamed) {
    struct Case {
        std::string fen;
        std::string read;  // empty: the FEN with "-" for the dropped en passant field
        const char* castling;
        const char* enPassant;
    };
    const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
    const std::string e5 = "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR";
    const std::string e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR";
    // The castling column lists the dropped letters in the order they came, with '?' for an
    // unprintable byte: "K-X\x01Q" keeps K and Q and notes "-X?". A letter is dropped when no rook
    // of that colour stands on that side of the king, when the king has left its back rank, or
    // when the right is already there: after K, both a second K and H name the rook on h1 again.
    // The en passant note stops at eight characters.
    const Case cases[] = {
        {"r3k2r/8/8/8/8/8/8/4K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/4K2R w Kkq - 0 1", "Q", ""},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w KQkq - 0 1",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w Qkq - 0 1", "K", ""},
        {"1nbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "1nbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1", "q", ""},
        {"4k3/8/8/8/8/8/8/4KR2 w Q - 0 1", "4k3/8/8/8/8/8/8/4KR2 w - - 0 1", "Q", ""},
        {"4k3/8/8/8/8/8/8/2R1K3 w K - 0 1", "4k3/8/8/8/8/8/8/2R1K3 w - - 0 1", "K", ""},
        {"4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", "4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "KQ", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w k - 0 1", "4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "k", ""},
        {"4k3/8/8/8/8/8/8/r3K2R w Q - 0 1", "4k3/8/8/8/8/8/8/r3K2R w - - 0 1", "Q", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w KK - 0 1", "4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "K", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w KH - 0 1", "4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "H", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w K-X\x01Q - 0 1", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "-X?", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w C - 0 1", "4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "C", ""},
        // Missing castling and en passant fields read as "-"; the word moves ends the FEN.
        {"4k3/8/8/8/8/8/8/R3K2R w", "4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w moves e1g1", "4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "", ""},
        // A square behind a pawn that just moved two squares, standard FEN, is dropped
        // without a note when no pawn can take there.
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "", ""},
        {"rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 2",
         "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2", "", ""},
        // Squares on the wrong rank, not behind a pawn of the mover's opponent, occupied,
        // or not squares at all.
        {start + " w KQkq e3 0 1", "", "", "e3"},
        {start + " w KQkq e6 0 1", "", "", "e6"},
        {e5 + " w KQkq e9 0 1", "", "", "e9"},
        {e5 + " w KQkq z6 0 1", "", "", "z6"},
        {e5 + " w KQkq e66 0 1", "", "", "e66"},
        {e5 + " w KQkq e 0 1", "", "", "e"},
        {e5 + " w KQkq d6 0 1", "", "", "d6"},
        {e5 + " b KQkq e6 0 1", "", "", "e6"},
        {e4 + " b KQkq e6 0 1", "", "", "e6"},
        {e4 + " w KQkq e3 0 1", "", "", "e3"},
        {e4 + " b KQkq e3x 0 1", "", "", "e3x"},
        {e4 + " b KQkq e3xxxxxxxxxxxx 0 1", e4 + " b KQkq - 0 1", "", "e3xxxxxx"},
        {"rnbqkb1r/pppp1ppp/4n3/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 1", "", "", "e6"},
        {"rnbqkb1r/ppppnppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 1", "", "", "e6"},
    };
    for (const Case& c : cases) {
        // Starts from a board with a history, so that the last check of the loop can see a
        // successful read clear it.
        Board board = playedBoard();
        FenIgnored ignored;
        ASSERT_TRUE(setupFromFen(board, c.fen.c_str(), 0, nullptr, &ignored)) << c.fen;
        std::string read = c.read;
        size_t at = c.fen.find(c.enPassant);
        // Puts "-" in place of the noted field: "w KQkq e66 0 1" becomes "w KQkq - 0 1". This
        // works only if the note is the whole field and its text does not occur earlier in the
        // FEN, so the row with the shortened note gives its result itself.
        if (read.empty()) read = c.fen.substr(0, at) + "-" + c.fen.substr(at + strlen(c.enPassant));
        EXPECT_EQ(fenOf(board), read) << c.fen;
        EXPECT_STREQ(ignored.castling, c.castling) << c.fen;
        EXPECT_STREQ(ignored.enPassant, c.enPassant) << c.fen;
        expectConsistent(board);
        EXPECT_EQ(board.historyCount, 0) << c.fen;
    }
}

TEST(FenRejection, HugeTexts) {
    Board board = boardFrom(START_FEN);
    Board before = board;
    std::string ranks;
    for (int i = 0; i < 100000; i++) ranks += "8/";
    std::string longField(200000, 'K');
    // One text has far too many ranks, the other is a single endless field; neither may write past
    // the board.
    for (const std::string& text : {ranks + " w - - 0 1", longField}) {
        EXPECT_FALSE(setupFromFen(board, text.c_str(), 0));
        EXPECT_TRUE(sameBoard(board, before));
    }
    // Endless castling and en passant fields are dropped; their notes stay in bounds.
    FenIgnored ignored;
    // The first 46 characters of the start FEN end just before the castling field, the first 51
    // just before the en passant field.
    std::string castling = std::string(START_FEN).substr(0, 46) + longField + " - 0 1";
    EXPECT_TRUE(setupFromFen(board, castling.c_str(), 0, nullptr, &ignored));
    // The first K grants the right, and the other 199999 are repeats, of which the note keeps
    // sixteen.
    EXPECT_EQ(fenOf(board), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w K - 0 1");
    EXPECT_EQ(std::string(ignored.castling), std::string(16, 'K'));
    std::string enPassant = std::string(START_FEN).substr(0, 51) + longField;
    EXPECT_TRUE(setupFromFen(board, enPassant.c_str(), 0, nullptr, &ignored));
    // The long field takes the place of the en passant square and ends the text, so both clocks
    // come from their defaults.
    EXPECT_EQ(fenOf(board), START_FEN);
    EXPECT_EQ(std::string(ignored.enPassant), std::string(8, 'K'));
    // Reading stops at the word moves, so the length of what follows must not matter.
    std::string tail = std::string(START_FEN) + " moves" + std::string(100000, ' ') + "e2e4";
    EXPECT_TRUE(setupFromFen(board, tail.c_str(), 0));
    EXPECT_EQ(fenOf(board), START_FEN);
}

// Damaged FENs: either rejected without a trace, or read into a consistent board whose
// FEN reads back to the same board.
TEST(FenRejection, MutatedTexts) {
    const char* seeds[] = {START_FEN, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                           "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
                           "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"};
    // Mostly characters that FENs use, so that many edits still give a readable text, and two
    // bytes outside the printable range.
    const char alphabet[] = "pnbrqkPNBRQK0123456789/ -wbKQkqABCDEFGHabcdefgh\x01\xff";
    uint64_t state = 0x12345;
    int accepted = 0;
    for (int i = 0; i < 20000; i++) {
        std::string text = seeds[i % 5];
        int edits = 1 + int(nextRandom(state) % 3);
        // An empty text ends the edits, as the position below is taken modulo its size.
        for (int e = 0; e < edits && !text.empty(); e++) {
            size_t pos = nextRandom(state) % text.size();
            // The size less one leaves out the terminator, which would cut the text short when
            // passed as a C string.
            char c = alphabet[nextRandom(state) % (sizeof alphabet - 1)];
            // One in three each: replace, insert before, or erase a character.
            switch (nextRandom(state) % 3) {
                case 0:
                    text[pos] = c;
                    break;
                case 1:
                    text.insert(pos, 1, c);
                    break;
                default:
                    text.erase(pos, 1);
            }
        }
        Board board = boardFrom(START_FEN);
        Board before = board;
        // The option changes with every text and the seed goes round in five, so each seed is read
        // with the option both off (i = 0) and on (i = 5).
        if (!setupFromFen(board, text.c_str(), int(i & 1))) {
            ASSERT_TRUE(sameBoard(board, before)) << text;
            continue;
        }
        accepted++;
        expectConsistent(board);
        // Checkers belong to the opponent; a piece of the side to move among them would mean the
        // colours were mixed up.
        ASSERT_EQ(board.checkers & board.colourSets[board.sideToMove], 0u) << text;
        Board again;
        // The board's own flag goes in as the option. With 0 instead, a position written with HAha
        // would come back with the flag off and the comparison would fail.
        ASSERT_TRUE(setupFromFen(again, fenOf(board).c_str(), board.chess960)) << text;
        ASSERT_TRUE(sameBoard(again, board)) << text;
    }
    // Shows that the checks on accepted texts really ran; if nearly all texts were rejected, the
    // loop would pass without testing them.
    EXPECT_GT(accepted, 500);
}

}  // namespace
