// SPDX-License-Identifier: GPL-3.0-or-later
// The UCI loop of the real program, driven through its pipes: identification, matching
// rules, line ends, position and print, perft, setoption and eval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "support/engine_process.h"

using testsupport::converse;
using testsupport::engineBinary;
using testsupport::EngineProcess;
using Lines = std::vector<std::string>;

namespace {

// Starts the built engine as a child process, writes command lines to its input and compares what
// it prints, mostly word for word. Most tests go through outputOf, which starts a fresh process
// per call, so options and positions set in one table row cannot reach the next; printedFen builds
// on it to read the board back. Tests that depend on raw bytes, on the end of input or on process
// limits hold an EngineProcess themselves. Within one call state does carry over, and many rows
// rely on that by setting a position or option first.
const std::string START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The output of the commands, which must all be answered before "readyok".
Lines outputOf(const Lines& commands, const std::string& binary = "tarvolin") {
    EngineProcess engine(engineBinary(binary));
    Lines output;
    EXPECT_TRUE(converse(engine, commands, output)) << "no readyok";
    engine.send("quit");
    // The exit is checked on every call, so an engine that hangs or fails while shutting down
    // fails the test that started it.
    EXPECT_EQ(engine.waitExit(5000), 0);
    return output;
}

// The FEN line that "print" writes: the second to last of its lines.
std::string printedFen(const Lines& commands) {
    Lines commandsAndPrint = commands;
    commandsAndPrint.push_back("print");
    Lines output = outputOf(commandsAndPrint);
    // One empty line follows the FEN, hence size() - 2. With fewer than two lines that subtraction
    // would wrap around, so an empty string is returned and the caller's comparison fails instead.
    return output.size() >= 2 ? output[output.size() - 2] : "";
}

// The whole answer to "uci" is compared, so the order, the ranges and the defaults of the options
// are fixed here: adding an option or changing a default means changing this list. The three
// builds may differ in the suffix of the name line and in nothing else.
TEST(FrontendUci, IdentificationLinesPerBuild) {
    struct Case {
        const char* binary;
        const char* suffix;
    };
    const Case cases[] = {
        {"tarvolin", ""}, {"tarvolin-popcnt", " (POPCNT)"}, {"tarvolin-pext", " (PEXT)"}};
    for (const Case& c : cases) {
        // The first literal is made a std::string so that the + signs join text. The Elo range is
        // built from the same constants the engine code uses and follows them when they change.
        Lines expected = {
            std::string("id name Tarvolin ") + TARVOLIN_VERSION + " NNUE" + c.suffix,
            "id author Bexlow, Murrin & Pellick",
            "option name Hash type spin default 16 min 2 max 131072",
            "option name Threads type spin default 1 min 1 max 2048",
            "option name MultiPV type spin default 1 min 1 max 256",
            "option name EvalFile type string default <empty>",
            "option name MoveOverhead type spin default 100 min 0 max 10000",
            "option name SyzygyPath type string default <empty>",
            "option name SyzygyProbeDepth type spin default 0 min 0 max 127",
            "option name Ponder type check default false",
            "option name AnalysisMode type check default false",
            "option name UCI_Chess960 type check default false",
            "option name UCI_ShowWDL type check default false",
            "option name UCI_LimitStrength type check default false",
            "option name UCI_Elo type spin default " + std::to_string(ELO_HIGHEST) + " min " +
                std::to_string(ELO_LOWEST) + " max " + std::to_string(ELO_HIGHEST),
            "option name Clear Hash type button",
            "option name Syzygy50MoveRule type check default true",
            "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
            "uciok",
        };
        EXPECT_EQ(outputOf({"uci"}, c.binary), expected) << c.binary;
    }
}

// Commands are whole words in their letter case; anything else is named in one line and the
// loop goes on. Empty lines and the protocol words that ask nothing print nothing.
TEST(FrontendUci, UnknownCommandsAreNamedAndSilentOnesPrintNothing) {
    const Lines silent = {"", "ucinewgame", "stop", "ponderhit", "debug on", "register later"};
    // Near misses of real commands: a space before or after "uci", extra letters, extra words
    // after "quit" and "stop", and other letter case. The echo must repeat the line exactly,
    // including the outer spaces.
    const Lines unknown = {
        "uci ",  " uci",       "ucix",        "isreadyx", "quitx",     "quit now",   "stop now",
        "stopx", "ponderhitx", "hello world", "UCI",      "evalx",     "Go depth 1", "d",
        "flip",  "foo bar",    "printx",      "perft5",   "benchmark", "positions",
    };
    Lines expected;
    for (const std::string& line : unknown)
        expected.push_back("info string Unknown command: " + line);
    // The silent commands go first and have no entry in expected, so a single line printed by one
    // of them shifts the output and fails the comparison. "quit now" stands in the middle of the
    // unknown ones: if it were taken as quit, the lines after it would be missing.
    Lines commands = silent;
    commands.insert(commands.end(), unknown.begin(), unknown.end());
    EXPECT_EQ(outputOf(commands), expected);
    // ucinewgame leaves the board alone: the pawn is still on e4 afterwards.
    EXPECT_EQ(printedFen({"position startpos moves e2e4", "ucinewgame"}),
              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

// No command is sent, so this also shows that the engine prints no greeting at startup. Closing
// the input has to end the loop just as "quit" does, with status 0.
TEST(FrontendUci, EndOfInputWhileIdleExitsQuietly) {
    EngineProcess engine(engineBinary());
    engine.closeInput();
    EXPECT_TRUE(engine.readToEnd(5000).empty());
    EXPECT_EQ(engine.waitExit(5000), 0);
}

TEST(FrontendUci, CarriageReturnsEndTheLine) {
    EngineProcess engine(engineBinary());
    // Both commands go out in one write. If the carriage return stayed on the line, "isready\r"
    // would be no known command and the first line read would not be "readyok".
    engine.sendRaw("position startpos moves e2e4\r\nisready\r\n");
    std::string line;
    ASSERT_TRUE(engine.readLine(line, 5000));
    EXPECT_EQ(line, "readyok");
    // Text after the carriage return is cut off as well.
    engine.sendRaw("print\rgarbage\n");
    Lines printed;
    // The diagram lines come before the FEN, so the output is read until the line that begins with
    // Black's back rank, which is then the last one in printed.
    ASSERT_TRUE(engine.readUntil("rnbqkbnr/", printed, 5000));
    EXPECT_EQ(printed.back(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    engine.sendRaw("quit\r\n");
    EXPECT_EQ(engine.waitExit(5000), 0);
}

// A line is read whole however long it is, up to MAX_LINE_BYTES; a longer one is refused
// whole with one message. No part of a line ever runs as a command of its own.
TEST(FrontendUci, LongLinesAreReadWhole) {
    struct Case {
        const char* what;
        std::string line;
        Lines output;
    };
    std::string shuffles = "position startpos moves";
    // 500 cycles of four knight moves make 2000 plies that end in the start position. The clock
    // therefore reads 2000 and the move number 1 + 2000 / 2 = 1001.
    for (int i = 0; i < 500; i++) shuffles += " g1f3 g8f6 f3g1 f6g8";
    const std::string played = "position startpos moves e2e4";
    const std::string refused =
        "info string Line of more than " + std::to_string(MAX_LINE_BYTES) + " bytes ignored";
    // The first two rows put a command word at byte 8191, where a reader working in pieces of that
    // size would start a new line. The setoption text has 30 characters, and 30 + 8161 = 8191, so
    // a split there would run "quit" on its own. The rows padded with spaces to MAX_LINE_BYTES and
    // to one byte more fix the exact bound, not counting the line end. In the last row the
    // commands after the refused line must still run.
    const Case cases[] = {
        {"a command word past 8191 bytes",
         std::string(8191, 'x') + "print",
         {"info string Unknown command: " + std::string(8191, 'x') + "print"}},
        {"quit past 8191 bytes",
         "setoption name MultiPV value 2" + std::string(8161, ' ') + "quit",
         {"info string set MultiPV to 2"}},
        {"2000 moves",
         shuffles + "\nprint",
         {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 2000 1001"}},
        {"the longest line",
         played + std::string(MAX_LINE_BYTES - played.size(), ' ') + "\nprint",
         {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"}},
        {"one byte more", played + std::string(MAX_LINE_BYTES + 1 - played.size(), ' '), {refused}},
        {"much more, with CR LF",
         std::string(3 * MAX_LINE_BYTES, 'x') + "\r\nposition startpos moves d2d4\nprint",
         {refused, "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1"}},
    };
    // A row's text can hold several lines, as the "\nprint" endings show; it is sent as one string
    // and the engine has to split it.
    for (const Case& c : cases) {
        EngineProcess engine(engineBinary());
        Lines output;
        EXPECT_TRUE(converse(engine, {c.line}, output)) << c.what;
        // Of a board diagram only its FEN line.
        Lines kept;
        // The diagram lines begin with neither "info string" nor contain a slash, so this filter
        // keeps the messages and the FEN, in the order they were printed.
        for (const std::string& line : output)
            if (line.rfind("info string", 0) == 0 || line.find('/') != std::string::npos)
                kept.push_back(line);
        EXPECT_EQ(kept, c.output) << c.what;
        engine.send("quit");
        EXPECT_EQ(engine.waitExit(5000), 0) << c.what;
    }
}

TEST(FrontendUci, PrintDrawsTheBoardAndFen) {
    const Lines start = {
        "",
        "     |----|----|----|----|----|----|----|----|",
        "   8 |  r |  n |  b |  q |  k |  b |  n |  r |",
        "     |----|----|----|----|----|----|----|----|",
        "   7 |  p |  p |  p |  p |  p |  p |  p |  p |",
        "     |----|----|----|----|----|----|----|----|",
        "   6 |    |    |    |    |    |    |    |    |",
        "     |----|----|----|----|----|----|----|----|",
        "   5 |    |    |    |    |    |    |    |    |",
        "     |----|----|----|----|----|----|----|----|",
        "   4 |    |    |    |    |    |    |    |    |",
        "     |----|----|----|----|----|----|----|----|",
        "   3 |    |    |    |    |    |    |    |    |",
        "     |----|----|----|----|----|----|----|----|",
        "   2 | *P | *P | *P | *P | *P | *P | *P | *P |",
        "     |----|----|----|----|----|----|----|----|",
        "   1 | *R | *N | *B | *Q | *K | *B | *N | *R |",
        "     |----|----|----|----|----|----|----|----|",
        "        A    B    C    D    E    F    G    H",
        "",
        START_FEN,
        "",
    };
    EXPECT_EQ(outputOf({"print"}), start);
    Lines afterMoves = outputOf({"position startpos moves e2e4 d7d5 e4e5 f7f5", "print"});
    // The fixed indexes below are valid only if the output has the same number of lines, hence the
    // ASSERT.
    ASSERT_EQ(afterMoves.size(), start.size());
    EXPECT_EQ(afterMoves[8], "   5 |    |    |    |  p | *P |  p |    |    |");
    EXPECT_EQ(afterMoves[14], "   2 | *P | *P | *P | *P |    | *P | *P | *P |");
    // The en passant square is written here because the pawn on e5 can take on f6. After a lone
    // e2e4 the other tests expect "-", since no black pawn can reach e3.
    EXPECT_EQ(afterMoves[20], "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
}

// A move that is not legal in the position reached so far is skipped and the list goes on: after
// "e2e5 e2e4" the pawn stands on e4. Moves are matched exactly, so "E7E5", "e7e5x" and "e7e8Q"
// name nothing, while doubled spaces between moves do no harm. "position moves" without a position
// plays on from the current board, and a bare "position" changes nothing.
TEST(FrontendUci, PositionCommands) {
    struct Case {
        Lines commands;
        const char* fen;
    };
    // Used with and without UCI_Chess960. In standard chess e1g1 castles and e1h1 is skipped; with
    // the option on it is the other way round, and the remaining rights are printed as rook files,
    // "ha" instead of "kq". The row with rooks on b1 and g1 gets that notation without the option,
    // because its rooks are not in the corners.
    const char* castlingFen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const Case cases[] = {
        {{"position startpos"}, START_FEN.c_str()},
        {{"position startpos moves e2e5 e2e4"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {{"position startpos moves  e2e4   e7e5 "},
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {{"position startpos moves e2e4", "position moves e7e5"},
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {{"position startpos moves g1f3 g8f6 f3g1 f6g8"},
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3"},
        {{"position startpos moves e2e4 E7E5 e7e5x g8f6"},
         "rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 1 2"},
        {{"position fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8Q e7e8q"},
         "4Q3/8/8/8/8/8/k7/4K3 b - - 0 1"},
        {{"position fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8n"},
         "4N3/8/8/8/8/8/k7/4K3 b - - 0 1"},
        {{std::string(castlingFen) + " moves e1h1"}, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"},
        {{std::string(castlingFen) + " moves e1g1"}, "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
        {{"setoption name UCI_Chess960 value true", std::string(castlingFen) + " moves e1g1 e1h1"},
         "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1"},
        {{"position fen 1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1 moves e1g1"},
         "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R3RK1 b gb - 1 1"},
        // Without clock fields the reader sees "moves" and a move there; the list still plays.
        {{"position fen 4k3/8/8/8/8/8/8/4K2R w K - moves e1g1"}, "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        // A cut-off last token ends the list.
        {{"position startpos moves e2e4 e7e"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {{"position startpos moves"}, START_FEN.c_str()},
        {{"position startpos moves e2e4", "position"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printedFen(c.commands), c.fen) << c.commands.back();
    }
}

// After a rejected FEN the engine holds no position: it never answers for the previous
// one. Every command that needs a board says so, until the next valid position command.
TEST(FrontendUci, RejectedFenLeavesNoPosition) {
    // The rows fail for different reasons: no FEN at all, no side to move, no kings, a rank of
    // seven squares, an unknown piece letter, an unknown side, a pawn on the last rank, and a king
    // in check although the other side is to move (the rook on e1 attacks e8).
    const char* badFens[] = {
        "",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
        "8/8/8/8/8/8/8/8 w - - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/4R1K1 w - - 0 1",
    };
    const std::string none = "info string No position: the last position command was rejected";
    for (const char* fen : badFens) {
        // The moves would be legal on the previous position: they must not be played.
        std::string command = std::string("position fen ") + fen + " moves e7e5";
        if (!*fen) command = "position fen";
        // The first command sets a good position, so an engine that quietly kept it would answer
        // with a board, a move count and a real move. The later "position moves" must not bring it
        // back either: the final print still reports that there is none.
        Lines output = outputOf({"position startpos moves e2e4", command, "print", "perft 1",
                                 "eval", "go depth 3", "position moves e7e5", "print"});
        // Seven lines: the rejection, one each for print, perft and eval, two for go, and one for
        // the last print. "position moves" prints nothing.
        ASSERT_EQ(output.size(), 7u) << fen;
        EXPECT_EQ(output[0].rfind("info string FEN rejected: ", 0), 0u) << fen;
        // A reason has to follow the prefix; its wording is left open.
        EXPECT_GT(output[0].size(), std::string("info string FEN rejected: ").size());
        // Even without a board go ends with a bestmove line, since a UCI client waits for one
        // after every go. The move is the null move 0000, and the space after it belongs to the
        // line.
        const Lines expected = {none, none, none, none, "bestmove 0000 ", none};
        EXPECT_EQ(Lines(output.begin() + 1, output.end()), expected) << fen;
    }
    // The next valid position command sets the board again.
    EXPECT_EQ(printedFen({"position fen 8/8/8/8/8/8/8/8 w - - 0 1", "position startpos"}),
              START_FEN);
}

// Castling letters and en passant squares that cannot be played are dropped with one
// message; the position is played as it stands.
TEST(FrontendUci, UnplayableCastlingAndEnPassantAreDroppedWithAMessage) {
    struct Case {
        Lines commands;
        Lines output;
    };
    // The perft count proves what was kept. In the first row a1 is empty, so Q goes but K stays: 5
    // king moves, 9 rook moves and 1 castling make 15. In the second no rooks are left and the
    // king alone has 5 moves. The e9 of the third row is not a square of the board, and the usual
    // 20 moves remain.
    const Case cases[] = {
        {{"position startpos moves e2e4", "position fen r3k2r/8/8/8/8/8/8/4K2R w KQkq - 0 1",
          "perft 1"},
         {"info string FEN read without castling Q", "15"}},
        {{"position fen 4k3/8/8/8/8/8/8/4K3 w KQ e3 0 1", "perft 1"},
         {"info string FEN read without castling KQ and en passant e3", "5"}},
        {{"position fen rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 2", "perft 1"},
         {"info string FEN read without en passant e9", "20"}},
        // Standard FEN after a double push: nothing to report.
        {{"position fen rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1 moves e7e5",
          "perft 1"},
         {"29"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputOf(c.commands), c.output) << c.commands.front();
    }
}

// With the king off the e-file, castling is king takes rook whatever UCI_Chess960 says;
// the king's two-square text is the king's step.
TEST(FrontendUci, CastlingOfAKingOffTheEFileIsWrittenAsKingTakesRook) {
    const std::string position = "position fen 4k3/8/8/8/8/8/8/R4K1R w KQ - 0 1";
    // With the king on f1, castling short puts the king on g1 and the rook on f1, while f1g1 moves
    // the king alone and leaves the rook on h1. The two texts must not be confused, because both
    // are legal here.
    EXPECT_EQ(printedFen({position + " moves f1h1"}), "4k3/8/8/8/8/8/8/R4RK1 b - - 1 1");
    EXPECT_EQ(printedFen({position + " moves f1g1"}), "4k3/8/8/8/8/8/8/R5KR b - - 1 1");
    // The standard text of the long castling names no move here.
    EXPECT_EQ(printedFen({position + " moves f1c1"}), "4k3/8/8/8/8/8/8/R4K1R w HA - 0 1");
    // The long castling has the same form, king to the rook's square, and ends with the king on c1
    // and the rook on d1.
    EXPECT_EQ(printedFen({position + " moves f1a1"}), "4k3/8/8/8/8/8/8/2KR3R b - - 1 1");
    Lines output = outputOf({position, "go depth 3 searchmoves f1h1"});
    ASSERT_FALSE(output.empty());
    // The best move has to be written in the notation in which it was read. The ponder move e8d7
    // is a result of the depth 3 search, so a change to the search or evaluation can alter it
    // while the castling text is still right.
    EXPECT_EQ(output.back(), "bestmove f1h1 ponder e8d7");
}

// A missing, unreadable or negative depth counts as 0, and depth 0 counts the position itself,
// giving 1. The bound of 128 is tested on a position where White is already checkmated: with no
// moves to follow the answer is 0 at once, where another position would never finish. "go perft"
// gives the same answers as "perft".
TEST(FrontendUci, PerftCounts) {
    struct Case {
        Lines commands;
        const char* count;
    };
    const Case cases[] = {
        {{"perft 1"}, "20"},
        {{"perft 0"}, "1"},
        {{"perft"}, "1"},
        {{"perft x"}, "1"},
        {{"perft -3"}, "1"},
        {{"perft 3"}, "8902"},
        {{"position startpos moves e2e4", "perft 2"}, "600"},
        {{"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
          "perft 3"},
         "97862"},
        {{"go perft 3"}, "8902"},
        {{"go perft"}, "1"},
        // Depths past the bound are refused; the bound itself is counted.
        {{"position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
          "perft 128"},
         "0"},
        {{"perft 129"}, "info string perft depth 129 refused: at most 128"},
        {{"perft 100000"}, "info string perft depth 100000 refused: at most 128"},
        {{"go perft 100000"}, "info string perft depth 100000 refused: at most 128"},
    };
    for (const Case& c : cases) {
        // The whole output is this one line, so perft must print no list of counts per move.
        EXPECT_EQ(outputOf(c.commands), Lines{c.count}) << c.commands.back();
    }
}

TEST(FrontendUci, PerftLeavesTheBoardUnchanged) {
    Lines output = outputOf({"perft 5", "print"});
    // One line for the count and the 22 lines of the diagram; the FEN, at index 20 of the diagram,
    // is at 21 here.
    ASSERT_EQ(output.size(), 23u);
    EXPECT_EQ(output[0], "4865609");
    EXPECT_EQ(output[21], START_FEN);
}

TEST(FrontendUci, SetOptionConfirmations) {
    struct Case {
        const char* line;
        Lines output;
    };
    // Numbers are forced into the option's range, and text that is no number ends at the Hash
    // minimum. Hash is also rounded down to a power of two: 100 gives 64 and 3 gives 2. The value
    // with fourteen digits shows that large input ends at the maximum and does not wrap. A check
    // option accepts true or false; "yes" changes nothing and prints nothing. Confirmations use
    // the engine's spelling of the name, but error lines repeat what was typed. An EvalFile value
    // may be empty, whereas Hash without one is an error.
    const Case cases[] = {
        {"setoption name Hash value 100", {"info string set Hash to 64MB"}},
        {"setoption name Hash value 4", {"info string set Hash to 4MB"}},
        {"setoption name Hash value 3", {"info string set Hash to 2MB"}},
        {"setoption name Hash value 2", {"info string set Hash to 2MB"}},
        {"setoption name Hash value 1", {"info string set Hash to 2MB"}},
        {"setoption name Hash value -7", {"info string set Hash to 2MB"}},
        {"setoption name Hash value abc", {"info string set Hash to 2MB"}},
        {"setoption name Threads value 4", {"info string set Threads to 4"}},
        {"setoption name Threads value 0", {"info string set Threads to 1"}},
        {"setoption name Threads value -2", {"info string set Threads to 1"}},
        {"setoption name MultiPV value 3", {"info string set MultiPV to 3"}},
        {"setoption name MultiPV value 0", {"info string set MultiPV to 1"}},
        {"setoption name MultiPV value 999", {"info string set MultiPV to 256"}},
        {"setoption name MoveOverhead value 50", {"info string set MoveOverhead to 50"}},
        {"setoption name MoveOverhead value -1", {"info string set MoveOverhead to 0"}},
        {"setoption name MoveOverhead value 99999999999999",
         {"info string set MoveOverhead to 10000"}},
        {"setoption name SyzygyProbeDepth value 5", {"info string set SyzygyProbeDepth to 5"}},
        {"setoption name SyzygyProbeDepth value 300", {"info string set SyzygyProbeDepth to 127"}},
        {"setoption name SyzygyProbeDepth value -4", {"info string set SyzygyProbeDepth to 0"}},
        {"setoption name AnalysisMode value true", {"info string set AnalysisMode to true"}},
        {"setoption name AnalysisMode value false", {"info string set AnalysisMode to false"}},
        {"setoption name AnalysisMode value yes", {}},
        {"setoption name UCI_Chess960 value true", {"info string set UCI_Chess960 to true"}},
        {"setoption name UCI_Chess960 value false", {"info string set UCI_Chess960 to false"}},
        {"setoption name Ponder value true", {}},
        {"setoption name UCI_ShowWDL value true", {"info string set UCI_ShowWDL to true"}},
        {"setoption name UCI_LimitStrength value true",
         {"info string set UCI_LimitStrength to true"}},
        {"setoption name UCI_Elo value 1800", {"info string set UCI_Elo to 1800"}},
        {"setoption name UCI_Elo value 1000",
         {"info string set UCI_Elo to " + std::to_string(ELO_LOWEST)}},
        {"setoption name UCI_Elo value 4000",
         {"info string set UCI_Elo to " + std::to_string(ELO_HIGHEST)}},
        {"setoption name Syzygy50MoveRule value false",
         {"info string set Syzygy50MoveRule to false"}},
        {"setoption name SyzygyProbeLimit value 4", {"info string set SyzygyProbeLimit to 4"}},
        {"setoption name SyzygyProbeLimit value 9", {"info string set SyzygyProbeLimit to 7"}},
        {"setoption name SyzygyProbeLimit value -1", {"info string set SyzygyProbeLimit to 0"}},
        {"setoption name Clear Hash", {"info string Hash cleared"}},
        {"setoption name Clear Hash value x", {"info string Hash cleared"}},
        {"setoption name Clear Hashes", {"info string Unknown option: Clear Hashes"}},
        // Names and the check words in any letter case; the confirmations keep their own.
        {"setoption name hash value 8", {"info string set Hash to 8MB"}},
        {"setoption name MultiPv value 3", {"info string set MultiPV to 3"}},
        {"setoption name THREADS value 2", {"info string set Threads to 2"}},
        {"setoption name moveoverhead value 50", {"info string set MoveOverhead to 50"}},
        {"setoption name syzygyprobedepth value 5", {"info string set SyzygyProbeDepth to 5"}},
        {"setoption name syzygypath value <empty>", {"info string set SyzygyPath to <empty>"}},
        {"setoption name EvalFile value <empty>", {"info string set EvalFile to <empty>"}},
        {"setoption name EvalFile value ", {"info string set EvalFile to <empty>"}},
        {"setoption name analysismode value True", {"info string set AnalysisMode to true"}},
        {"setoption name AnalysisMode value FALSE", {"info string set AnalysisMode to false"}},
        {"setoption name uci_chess960 value TRUE", {"info string set UCI_Chess960 to true"}},
        {"setoption name uci_showwdl value TRUE", {"info string set UCI_ShowWDL to true"}},
        {"setoption name CLEAR HASH", {"info string Hash cleared"}},
        // What sets nothing says so in one line.
        {"setoption name hashtable value 8", {"info string Unknown option: hashtable"}},
        {"setoption name Foo Bar value 3", {"info string Unknown option: Foo Bar"}},
        {"setoption name Foo", {"info string Unknown option: Foo"}},
        {"setoption name Hash value", {"info string No value given for option Hash"}},
        {"setoption name evalfile", {"info string No value given for option evalfile"}},
        {"setoption", {"info string No option name in: setoption"}},
        {"setoption Hash value 8", {"info string No option name in: setoption Hash value 8"}},
        {"setoptionname Hash value 8", {"info string Unknown command: setoptionname Hash value 8"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputOf({c.line}), c.output) << c.line;
    }
}

// An option named in another letter case takes effect, not only its confirmation.
TEST(FrontendUci, OptionsNamedInAnyCaseTakeEffect) {
    Lines output = outputOf({"setoption name multipv value 2", "go depth 1"});
    // The confirmation, one info line for each of the two moves, and bestmove. With MultiPV still
    // at 1 there would be a line less.
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(output[0], "info string set MultiPV to 2");
    // The spaces around the number keep " multipv 1 " from matching 10 or higher.
    EXPECT_NE(output[1].find(" multipv 1 "), std::string::npos) << output[1];
    EXPECT_NE(output[2].find(" multipv 2 "), std::string::npos) << output[2];
    // Chess960 castling is king takes rook, a text that names no move in standard chess.
    output = outputOf({"setoption name uci_chess960 value True",
                       "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
                       "go depth 1 searchmoves e1h1"});
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.front(), "info string set UCI_Chess960 to true");
    // In standard chess this castling would be written e1g1, so the text e1h1 shows that the
    // option itself was changed.
    EXPECT_EQ(output.back(), "bestmove e1h1 ");
}

TEST(FrontendUci, SetOptionKeepsWhatCannotBeAllocated) {
    if (testsupport::windowsBuildDir()) GTEST_SKIP() << "no address-space limit for Wine";
    // With the address space limited, a large table or thread array cannot be had.
    EngineProcess engine("/bin/sh", {"-c", "ulimit -v 600000 && exec " + engineBinary()});
    Lines output;
    ASSERT_TRUE(converse(engine,
                         {"setoption name Hash value 4096", "setoption name Threads value 2048",
                          "setoption name Hash value 8", "go depth 3"},
                         output));
    // At least the five option lines and bestmove; the ranges and back() below depend on it.
    ASSERT_GE(output.size(), 6u);
    const Lines expected = {
        "info string Unable to allocate 4096MB; using 16MB",
        "info string set Hash to 16MB",
        "info string Unable to create 2048 threads; keeping 1",
        "info string set Threads to 1",
        "info string set Hash to 8MB",
    };
    // A failed request leaves a working size behind and reports it: 16 MB, then one thread. The
    // smaller Hash request afterwards must succeed, so the failure may not block later changes.
    EXPECT_EQ(Lines(output.begin(), output.begin() + 5), expected);
    // Writing the bound as i + 1 < size() leaves out the last line, bestmove. The search between
    // must print depth lines and nothing else, proving that the engine still works with what it
    // kept.
    for (size_t i = 5; i + 1 < output.size(); i++)
        EXPECT_EQ(output[i].rfind("info depth ", 0), 0u) << output[i];
    EXPECT_EQ(output.back().rfind("bestmove ", 0), 0u) << output.back();
}

TEST(FrontendUci, EvalPrintsTheTermTable) {
    Lines output = outputOf({"position startpos moves e2e4", "eval"});
    ASSERT_FALSE(output.empty());
    // The terms and the score are left unchecked, since they change with the evaluation; the
    // closing line must state that the score is from White's view, here with Black to move.
    EXPECT_EQ(output.back().rfind("Final evaluation: ", 0), 0u) << output.back();
    EXPECT_NE(output.back().find("(White's view)"), std::string::npos) << output.back();
    // The board is untouched by the evaluation.
    EXPECT_EQ(printedFen({"position startpos moves e2e4", "eval"}),
              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

}  // namespace
