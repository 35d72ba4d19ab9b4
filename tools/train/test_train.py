# SPDX-License-Identifier: GPL-3.0-or-later
"""Tests of the record decoder and checker, the feature indices, the native feature layer and
its Adam, the network file, the sampling and the rates, training resumption, the trainer's
refusal of bad inputs, settings and signals, and training by several processes. Run with
`make train-test`."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import errors  # noqa: E402
import featurelayer  # noqa: E402
import features  # noqa: E402
import distributed  # noqa: E402
import gamefile  # noqa: E402
import gamestore  # noqa: E402
import model as net  # noqa: E402
import network_file  # noqa: E402
import neurons  # noqa: E402
import optimiser as optimisers  # noqa: E402
import rates  # noqa: E402
import records  # noqa: E402
import shards  # noqa: E402
import train  # noqa: E402

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b - - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 b - - 0 1",
    "1q2k2r/8/8/8/8/8/8/R3K2Q w - - 0 1",
]


TRAIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "train.py")


def randomRecords(count, seed):
    """Records of random placements: two kings and up to 30 other pieces anywhere, pawns off
    the first and last rank, the side not to move not in check."""
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < count:
        squares = rng.choice(64, rng.integers(2, 33), replace=False)
        rows = [["1"] * 8 for _ in range(8)]
        for n, s in enumerate(squares):
            pieces = "NBRQnbrq" if s < 8 or s >= 56 else "PNBRQpnbrq"
            rows[7 - s // 8][s % 8] = "Kk"[n] if n < 2 else pieces[rng.integers(len(pieces))]
        text = "/".join("".join(r) for r in rows)
        stm = "wb"[rng.integers(2)]
        record = records.encodeFen(f"{text} {stm} - - 0 1", int(rng.integers(-900, 900)), int(rng.integers(3)))
        if records.recordProblems(record)[0] < 0:
            out.append(record)
    return np.concatenate(out)


def materialRecords(count, seed):
    """Random placements scored by their material balance, something a network can learn."""
    recs = randomRecords(count, seed)
    pieces, stm = records.boardArrays(recs)
    values = np.array([100, -100, 300, -300, 300, -300, 500, -500, 900, -900, 0, 0, 0])
    balance = values[pieces].sum(axis=1) * np.where(stm == 1, -1, 1)  # EMPTY takes the last 0
    recs["score"] = np.clip(balance, -1000, 1000)
    recs["result"] = 1 + np.sign(balance)
    return recs


def runTrainer(*args, timeout=300):
    """train.py run as a program: its exit status, standard output and standard error."""
    done = subprocess.run([sys.executable, TRAIN] + list(args), capture_output=True, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def stmFeatures(recs):
    return features.sideFeatures(*records.boardArrays(recs))


class RecordTest(unittest.TestCase):
    def testFenRoundTrip(self):
        for fen in FENS:
            pieces, stm = records.boardArrays(records.encodeFen(fen))
            self.assertEqual(records.pieceFen(pieces[0], stm[0]), fen)

    def testFields(self):
        fen = "r3k2r/8/8/3pP3/8/8/8/R3K2R w Kq d6 7 42"
        r = records.encodeFen(fen, score=-123, result=2)[0]
        self.assertEqual((r["score"], r["result"], r["epSquare"], r["halfMoveClock"], r["fullMove"]),
                         (-123, 2, 43, 7, 42))
        self.assertEqual(r["flags"], 0b10010)
        self.assertEqual(r.tobytes()[:8], struct.pack("<Q", (1 << 0) | (1 << 4) | (1 << 7) | (1 << 35) | (1 << 36)
                                                      | (1 << 56) | (1 << 60) | (1 << 63)))
        # Nibbles in square order: a1 R, e1 K, h1 R, d5 p, e5 P, a8 r, e8 k, h8 r.
        self.assertEqual(r["pieces"][:4].tolist(), [6 | 10 << 4, 6 | 1 << 4, 0 | 7 << 4, 11 | 7 << 4])

    def testPartialRecordIgnored(self):
        with tempfile.TemporaryDirectory() as d:
            randomRecords(3, 1).tofile(os.path.join(d, "a.bin"))
            with open(os.path.join(d, "b.bin"), "wb") as f:
                f.write(randomRecords(2, 2).tobytes() + b"\1" * 10)
            self.assertEqual([len(p) for p in records.loadRecords([d])], [3, 2])

    def testDirectoryGivesItsDataFilesOnly(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("b.games", "a.bin", "b.log", "datagen", "unpack.done"):
                open(os.path.join(d, name), "wb").close()
            os.mkdir(os.path.join(d, "c.games"))
            self.assertEqual(records.recordFiles([d]), [os.path.join(d, n) for n in ("a.bin", "b.games")])

    def testFeatureIndices(self):
        # (fen, square, perspective, expected index)
        cases = [
            ("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 12, 0, 4 * 641 + 12 + 1),  # own pawn 1
            ("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 12, 1, 3 * 641 + 51 + 1 + 64),
            ("4k3/8/8/8/8/8/8/q3K3 w - - 0 1", 0, 0, 4 * 641 + 0 + 577),
            ("4k3/8/8/8/8/8/8/q3K3 w - - 0 1", 0, 1, 3 * 641 + 63 + 513),
            ("7k/8/8/8/8/8/8/K6n b - - 0 1", 7, 1, 0 * 641 + 56 + 129),
            ("7k/8/8/8/8/8/8/K6n b - - 0 1", 7, 0, 0 * 641 + 7 + 193),
            ("7k/8/8/8/8/8/8/K6n b - - 0 1", 0, 0, 0),  # kings are no features
        ]
        for fen, square, perspective, expected in cases:
            pieces, _ = records.boardArrays(records.encodeFen(fen))
            self.assertEqual(features.perspectiveFeatures(pieces, perspective)[0, square], expected, fen)

    def testSideToMoveFirst(self):
        own, other = stmFeatures(records.encodeFen("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1"))
        self.assertEqual(own[0, 12], 3 * 641 + 51 + 1 + 64)
        self.assertEqual(other[0, 12], 4 * 641 + 12 + 1)

    def testGateKeepsBalancedMaterial(self):
        # Piece values only: White's pieces +100 per pawn unit, Black's negative; gate 400.
        units = [1, 3, 3, 5, 9, 0]
        table = np.array([[100 * units[p >> 1] * (-1 if p & 1 else 1)] * 64 for p in range(12)], dtype=np.int32)
        cases = [
            ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", True),
            ("4k3/8/8/8/8/8/8/4KQ2 b - - 0 1", False),  # a queen up: 900
            ("4k3/8/8/8/8/8/8/3RK3 w - - 0 1", False),  # a rook up: 500
            ("4k3/8/8/8/8/8/8/3BK3 w - - 0 1", True),  # a bishop up: 300
            ("3qk3/8/8/8/8/8/8/3RK3 w - - 0 1", True),  # 500 - 900 = -400, on the gate
            ("3qk3/8/8/8/8/8/8/3NK3 w - - 0 1", False),  # -600
        ]
        recs = np.concatenate([records.encodeFen(fen) for fen, _ in cases])
        for chunk in (1, 4, 100):  # chunks that split the records and one that does not
            self.assertEqual(records.passGate(recs, 400, table, chunk).tolist(), [keep for _, keep in cases])


class RecordCheckTest(unittest.TestCase):
    def testDamagedRecords(self):
        good = records.encodeFen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", score=35, result=2)
        self.assertEqual(records.recordProblems(good).tolist(), [-1])

        def damaged(field, value):
            r = good.copy()
            r[field] = value
            return r

        # (what is damaged, record, problem); the same cases as the C++ checker's.
        cases = [
            ("33 occupied squares", damaged("occupied", int(good["occupied"][0]) | 0x00FFFFFFFF000000), 0),
            ("piece value 12", damaged("pieces", np.r_[(good["pieces"][0][0] & 0xF0) | 12, good["pieces"][0][1:]]), 0),
            ("no black king", damaged("occupied", int(good["occupied"][0]) & ~(1 << 60)), 0),
            ("mate score", damaged("score", 31000), 1),
            ("negative mate score", damaged("score", -31000), 1),
            ("result 3", damaged("result", 3), 2),
            ("en passant 65", damaged("epSquare", 65), 3),
            ("flag bit 5", damaged("flags", 32), 4),
        ]
        for name, record, problem in cases:
            self.assertEqual(records.recordProblems(record).tolist(), [problem], name)
        positions = [  # (FEN, playable)
            ("4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", False),  # the side not to move in check: pawn
            ("4k3/5P2/8/8/8/8/8/4K3 w - - 0 1", False),
            ("4k3/3P4/8/8/8/8/8/4K3 b - - 0 1", True),  # the mover in check
            ("4k3/8/5N2/8/8/8/8/4K3 w - - 0 1", False),  # knight
            ("3Kk3/8/8/8/8/8/8/8 b - - 0 1", False),  # king
            ("4k3/8/8/8/4Q3/8/8/4K3 w - - 0 1", False),  # queen along the file
            ("4k3/4p3/8/8/4Q3/8/8/4K3 w - - 0 1", True),  # blocked
            ("4k3/8/8/1B6/8/8/8/4K3 w - - 0 1", False),  # bishop
            ("4k3/8/2P5/1B6/8/8/8/4K3 w - - 0 1", True),
            ("R3k3/8/8/8/8/8/8/4K3 w - - 0 1", False),  # rook along the rank
            ("P3k3/8/8/8/8/8/8/4K3 b - - 0 1", False),  # a pawn on the last rank
            ("4k3/pppppppp/p7/8/8/8/8/4K3 b - - 0 1", False),  # nine pawns
        ]
        found = records.recordProblems(np.concatenate([records.encodeFen(f) for f, _ in positions]))
        self.assertEqual((found < 0).tolist(), [playable for _, playable in positions])

    def testFirstBadRecordIsNamed(self):
        with tempfile.TemporaryDirectory() as d:
            data = randomRecords(700, 11)
            data[600]["result"] = 5
            bad = os.path.join(d, "bad.bin")
            data.tofile(bad)
            with self.assertRaises(errors.ToolError) as refused:
                records.loadRecords([bad])
            self.assertEqual(str(refused.exception), f"{bad}: record 600 (byte 19200): result past 2; "
                             "not a record file?")
            # Checked a chunk at a time on several threads, the first bad record is the one named.
            self.assertEqual(records.checkRecords(data, workers=3, chunk=64), (600, "result past 2"))


class GameFileTest(unittest.TestCase):
    """Game files read through the gameconv program of a build of this tree."""

    def tool(self, name):
        for build in gamefile.BUILDS:
            path = os.path.join(gamefile.ROOT, build, "tools", name)
            if os.access(path, os.X_OK):
                return path
        self.skipTest(f"no {name} built in {' or '.join(gamefile.BUILDS)}")

    def testGamesReadAsTheRecordsTheyWereMadeFrom(self):
        datagen, gameconv = self.tool("datagen"), self.tool("gameconv")
        with tempfile.TemporaryDirectory() as d:
            recordFile, gameFile = os.path.join(d, "a.bin"), os.path.join(d, "b.games")
            subprocess.run([datagen, "--games", "2", "--nodes", "500", "--seed", "3", "--out", recordFile],
                           check=True, capture_output=True)
            subprocess.run([gameconv, recordFile, gameFile], check=True, capture_output=True)
            os.environ["TARVOLIN_GAMECONV"] = gameconv
            try:
                fromRecords, fromGames = records.loadRecords([d])
                self.assertGreater(len(fromRecords), 50)
                self.assertEqual(fromGames.tobytes(), fromRecords.tobytes())
                with open(gameFile, "r+b") as f:
                    f.seek(len(gamefile.MAGIC) + 4 + records.RECORD_SIZE)
                    f.write(bytes([255]))
                with self.assertRaises(errors.ToolError) as refused:
                    records.loadRecords([gameFile])
                self.assertIn(f"{gameFile}: damaged game at byte 8", str(refused.exception))
            finally:
                del os.environ["TARVOLIN_GAMECONV"]


def builtTool(test, name):
    """A developer program of a build of this tree; the test is skipped without one."""
    for build in gamefile.BUILDS:
        path = os.path.join(gamefile.ROOT, build, "tools", name)
        if os.access(path, os.X_OK):
            return path
    test.skipTest(f"no {name} built in {' or '.join(gamefile.BUILDS)}")


class GameStoreTest(unittest.TestCase):
    """The store of game files gives the records that gameconv decodes, batch by batch, to the
    trainer as record files of those records give them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for kind in ("games", "records"):
            os.mkdir(cls.path(kind))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.folder.name, *names)

    def setUp(self):
        datagen, gameconv = builtTool(self, "datagen"), builtTool(self, "gameconv")
        self.games = [self.path("games", n) for n in ("a.games", "b.games")]
        if os.path.exists(self.games[-1]):
            return
        # the second file's games start from Chess960 positions, whose castling rooks a record
        # does not always give back
        for name, extra in zip(self.games, (["--positions", "5400"], ["--positions", "700", "--chess960"])):
            subprocess.run([datagen, "--threads", "2", "--nodes", "200", "--seed", "3", "--out", name, *extra],
                           check=True, capture_output=True)
            recordFile = self.path("records", os.path.basename(name).replace(".games", ".bin"))
            subprocess.run([gameconv, name, recordFile, "--threads", "2"], check=True, capture_output=True)

    def decoded(self, name):
        return gamefile.readRecords(name, records.RECORD_DTYPE) if gamefile.isGameFile(name) else \
            np.fromfile(name, dtype=records.RECORD_DTYPE)

    def assertSameBatch(self, got, expected, what):
        for a, b in zip(featurelayer.decode(got), featurelayer.decode(expected)):
            self.assertTrue(torch.equal(a, b), what)

    def testPiecesAndBatchesAreTheRecordsOfGameconv(self):
        whole = [self.decoded(name) for name in self.games]
        sizes = [len(w) for w in whole]
        expected = np.concatenate(whole)
        plies = 2 * expected["fullMove"].astype(int) + (expected["flags"] & 1)
        cut = next(k for k in range(100, sizes[0]) if plies[k - 1] < plies[k] <= plies[k - 1] + 4)  # in a game
        splitGame = [(0, 0, cut), (0, cut, sizes[0] - cut), (1, 0, sizes[1])]
        later = [(0, 1000, sizes[0] - 1000), (1, 5, sizes[1] - 5)]
        laterRows = np.r_[1000 : sizes[0], sizes[0] + 5 : len(expected)]
        every, winning = gamestore.everyRecord, lambda data: data["score"] > 0
        rng = np.random.default_rng(5)
        allRows = np.arange(len(expected))
        for interval, pieces, rows, keep in [(8, splitGame, allRows, every), (1, splitGame, allRows, every),
                                             (3, later, laterRows, every), (10**6, later, laterRows, every),
                                             (2, later, laterRows, winning)]:
            what = (interval, pieces[0], keep)
            sources = gamestore.Sources(self.games, interval)
            held = sources.read(pieces, keep, None)
            chosenRows = rows[keep(expected[rows])]
            self.assertEqual(held.tobytes(), expected[chosenRows].tobytes(), what)
            positions = sources.read(pieces, keep, None, hold=True)
            sources.finish()
            self.assertEqual(len(positions), len(chosenRows), what)
            order = rng.permutation(len(positions))
            for n in range(0, len(order), 500):  # sorted batches as the trainer takes them
                batch = np.sort(order[n : n + 500])
                self.assertSameBatch(positions[batch], expected[chosenRows[batch]], what)
            self.assertSameBatch(positions[order], expected[chosenRows[order]], what)
        sources = gamestore.Sources(self.games + self.games[:1])  # a file named twice counts twice
        twice = sources.read([(0, 0, sizes[0]), (1, 0, sizes[1]), (2, 0, sizes[0])], every, None, hold=True)
        sources.finish()
        self.assertSameBatch(twice[np.arange(len(twice))], np.concatenate([expected, whole[0]]), "twice")

    def trainingSets(self, folder, **options):
        settings = dict(data=[folder], holdout_every=2, batch=64, shards=4, epoch_samples=None, keep=0.7,
                        skip_plies=0, score_bound=None)
        args = argparse.Namespace(**dict(settings, **options))
        keep = train.gateFilter(argparse.Namespace(gate_table=None))
        parts, held, steps, trainCount, heldCount = train.trainingSets(args, distributed.Processes(), keep)
        order = parts.order(3, 1, steps)
        batches = [parts.data[np.sort(order[n * parts.batch : (n + 1) * parts.batch])] for n in range(steps)]
        return batches, held, (steps, trainCount, heldCount)

    def testTrainerTakesTheSameBatchesAsFromRecordFiles(self):
        for options in [{}, {"skip_plies": 12, "score_bound": 150, "keep": 0.5}, {"epoch_samples": 64 * 300}]:
            games, gamesHeld, gamesCounts = self.trainingSets(self.path("games"), **options)
            recs, recsHeld, recsCounts = self.trainingSets(self.path("records"), **options)
            self.assertEqual(gamesCounts, recsCounts, options)
            self.assertGreater(gamesCounts[0], 5, options)
            self.assertEqual(gamesHeld.tobytes(), recsHeld.tobytes(), options)
            for a, b in zip(games, recs):
                self.assertSameBatch(a, b, options)

    def testDecodingResumesOnlyWhereARecordGivesBackTheBoard(self):
        # The rook that comes round to h1 stands outside the castling rook g1: a record of
        # these positions gives back a board that castles with h1, on which O-O is no move.
        fens = ["4k3/8/8/8/8/8/8/1R2K1R1 w K - 0 1", "4k3/8/8/8/8/8/1R6/4K1R1 b K - 1 1",
                "3k4/8/8/8/8/8/1R6/4K1R1 w K - 2 2", "3k4/8/8/8/8/8/7R/4K1R1 b K - 3 2",
                "4k3/8/8/8/8/8/7R/4K1R1 w K - 4 3", "4k3/8/8/8/8/8/8/4K1RR b K - 5 3",
                "3k4/8/8/8/8/8/8/4K1RR w K - 6 4", "3k4/8/8/8/8/8/8/5RKR b - - 7 4"]
        recordFile, gameFile = self.path("castling.bin"), self.path("castling.games")
        np.concatenate([records.encodeFen(f) for f in fens]).tofile(recordFile)
        subprocess.run([builtTool(self, "gameconv"), recordFile, gameFile], check=True, capture_output=True)
        sources = gamestore.Sources([gameFile], interval=5)  # records 5 and 6 are no snapshots
        positions = sources.read([(0, 0, len(fens))], gamestore.everyRecord, None, hold=True)
        sources.finish()
        expected = np.fromfile(recordFile, dtype=records.RECORD_DTYPE)
        for rows in [np.arange(len(fens)), [7], [6, 7], [5]]:
            self.assertEqual(positions[rows].tobytes(), expected[rows].tobytes(), rows)

    def testDamagedGameFilesAreRefusedNamingTheFile(self):
        bad = self.path("bad.games")
        start = len(gamefile.MAGIC) + 4
        score = start + records.RECORD_DTYPE.fields["score"][1]
        for at, value, message in [(start + records.RECORD_SIZE, b"\xff", "damaged game at byte 8"),
                                   (score, struct.pack("<h", 32000), "record 0: score beyond the mate bounds"),
                                   (start - 4, struct.pack("<I", 5), "game of 5 bytes at byte 8")]:
            shutil.copy(self.games[1], bad)
            with open(bad, "r+b") as f:
                f.seek(at)
                f.write(value)
            with self.assertRaises(errors.ToolError) as refused:
                sources = gamestore.Sources([bad])
                sources.read([(0, 0, gamestore.recordCount(bad))], gamestore.everyRecord, None, hold=True)
                sources.finish()
            self.assertIn(f"{bad}: {message}", str(refused.exception))

    def testTrainsOnGameFiles(self):
        with tempfile.TemporaryDirectory() as run:
            status, out, err = runTrainer("train", "--data", self.path("games"), "--run", run, "--batch", "256",
                                          "--threads", "1", "--holdout-every", "2", "--epochs", "1",
                                          "--epoch-samples", "1024", "--skip-plies", "4", "--score-bound", "1000",
                                          "--keep", "0.8")
            self.assertEqual(status, 0, err)
            self.assertIn("4 steps per epoch", out)


class BatchTest(unittest.TestCase):
    def testBatchesInOrderWhateverTheLoaderCount(self):
        recs = randomRecords(40, 7)
        order = np.random.default_rng(2).permutation(len(recs))
        scores = [[b[2].tolist() for b in train.batches(recs, 8, order, 1, w)] for w in (1, 3)]
        self.assertEqual(scores[0], scores[1])
        self.assertEqual(len(scores[0]), 4)  # batch 0 skipped, as after a resume

    def testLoaderFailureReachesTheTrainingLoop(self):
        recs = randomRecords(20, 8)
        with self.assertRaises(IndexError):
            list(train.batches(recs, 4, np.arange(40), 0, 2))


def smallParameters(m):
    return {f"{name}.{part}": getattr(getattr(m, name), part) for name in ("hidden1", "hidden2", "output")
            for part in ("weight", "bias")}


class FeatureLayerTest(unittest.TestCase):
    """The native code against numpy's features and torch's dense operations."""

    @classmethod
    def setUpClass(cls):
        cls.recs = randomRecords(300, 3)
        cls.own, cls.other, cls.score, cls.result = featurelayer.decode(cls.recs)

    def testDecodedAsTheFeatureIndices(self):
        for decoded, expected in zip((self.own, self.other), stmFeatures(self.recs)):
            listed = [sorted(row[row != 0]) for row in expected]
            self.assertEqual([sorted(row[row != 0].tolist()) for row in decoded.numpy()], listed)
            self.assertTrue(all(not row[len(expectedRow):].any() for row, expectedRow in zip(decoded.numpy(), listed)))
        self.assertEqual(self.score.tolist(), self.recs["score"].tolist())
        self.assertEqual((self.result * 2).tolist(), self.recs["result"].tolist())

    def reference(self, m):
        """The layer's output by torch's dense operations, and the tables they differentiate."""
        weight, factor, bias = (p.detach().clone().requires_grad_() for p in
                                (m.featureWeight, m.factorWeight, m.featureBias))
        rows = (weight.view(-1, features.KING_STRIDE, net.HIDDEN) + factor).view(features.FEATURES, net.HIDDEN)
        rows = net.onGrid(rows, net.ACTIVATION_ONE) if m.quantised else rows
        sums = torch.cat([rows[index.long()].masked_fill((index == 0)[:, :, None], 0).sum(1) + bias
                          for index in (self.own, self.other)], dim=1)
        return m.activation(sums), sums.detach(), (weight, factor, bias)

    def testForwardAndBackwardMatchDenseOperations(self):
        torch.manual_seed(3)
        m = net.Network()
        for quantised in (False, True):
            m.quantised = quantised
            ours = featurelayer.FeatureLayer.apply(m.featureBias, m.featureWeight, m.factorWeight, self.own,
                                                   self.other, quantised, m.rowGradient)
            expected, sums, tables = self.reference(m)
            close = (ours - expected).abs() <= 1e-5
            # on the grid, an activation within rounding of a half step may round the other way
            self.assertGreaterEqual(float(close.float().mean()), 0.999 if quantised else 1.0, quantised)
            self.assertLessEqual(float((ours - expected).abs().max()), 1 / net.ACTIVATION_ONE + 1e-5)
        # no gradient where a sum summed in another order could fall on the other side of the clip
        nearBound = ((sums.abs() < 1e-5) | ((sums - 1).abs() < 1e-5))
        upstream = torch.randn(ours.shape).masked_fill(nearBound, 0)
        ours.backward(upstream)
        expected.backward(upstream)
        weight, factor, bias = tables
        used = torch.cat([self.own.flatten(), self.other.flatten()]).unique()
        used = used[used != 0]
        self.assertEqual(m.rowGradient.rows.tolist(), used.tolist())
        self.assertTrue(torch.allclose(m.rowGradient.grad, weight.grad[used.long()], atol=1e-4))
        self.assertTrue(torch.allclose(featurelayer.factorGradient(m.rowGradient), factor.grad, atol=1e-4))
        self.assertTrue(torch.allclose(m.featureBias.grad, bias.grad, atol=1e-3))

    def smallLayers(self, m, features, upstream):
        """The native small layers' output on features and the gradients of features and of
        the layers' weights from upstream."""
        params = list(smallParameters(m).values())
        out = featurelayer.SmallLayers.apply(features, *params, m.quantised, net.HIDDEN_WEIGHT_ONE,
                                             net.OUTPUT_WEIGHT_ONE)
        return out, torch.autograd.grad(out, [features] + params, upstream)

    def testSmallLayersMatchTorchs(self):
        torch.manual_seed(3)
        m = net.Network()
        neurons.fitStart(m, self.own, self.other)
        named = smallParameters(m)
        params = list(named.values())
        for quantised in (False, True):
            m.quantised = quantised
            features = m.featureLayer(self.own, self.other).detach().requires_grad_()
            first = m.layer(m.hidden1, features, net.HIDDEN_WEIGHT_ONE)
            second = m.layer(m.hidden2, m.activation(first), net.HIDDEN_WEIGHT_ONE)
            expected = m.layer(m.output, m.activation(second), net.OUTPUT_WEIGHT_ONE).squeeze(1)
            # Compared where no pre-activation lies within rounding of the clip's bounds or (on
            # the grid, where sums are often exact half steps) of a half step.
            near = lambda x: ((x.abs() < 1e-4) | ((x - 1).abs() < 1e-4)
                              | (quantised & ((x * 127 - (x * 127).floor() - 0.5).abs() < 1e-3)))
            clear = ~(near(first) | near(second)).any(1).detach()
            self.assertGreater(int(clear.sum()), len(clear) // 5, quantised)
            upstream = torch.randn(len(expected)) * clear
            ours, grads = self.smallLayers(m, features, upstream)
            self.assertLess(float((ours - expected)[clear].abs().max()), 1e-6, quantised)
            for name, got, want in zip(["input"] + list(named),
                                       grads, torch.autograd.grad(expected, [features] + params, upstream)):
                self.assertLess(float((got - want).abs().max()), 1e-5 * float(want.abs().max()), (quantised, name))

    def testNativeGradientsDoNotDependOnTheThreads(self):
        torch.manual_seed(3)
        m = net.Network()
        neurons.fitStart(m, self.own, self.other)
        threads = torch.get_num_threads()
        gradients = []
        for count in (1, 3):
            torch.set_num_threads(count)
            m.zero_grad()
            net.loss(m(self.own, self.other), self.score, self.result, 180.0, 0.0).backward()
            gradients.append([p.grad.clone() for p in m.parameters() if p.requires_grad]
                             + [m.rowGradient.grad.clone(), featurelayer.factorGradient(m.rowGradient)])
        torch.set_num_threads(threads)
        self.assertTrue(all(torch.equal(a, b) for a, b in zip(*gradients)))

    def testRowAdamIsTorchsAdamOnTheRowsItSteps(self):
        torch.manual_seed(4)
        start = torch.randn(6, 16)
        rows, unused = torch.tensor([1, 4], dtype=torch.int32), [0, 2, 3, 5]
        used = [torch.arange(6, dtype=torch.int32)] + [rows] * 3  # every row in the first step alone
        grads = [torch.zeros(6, 16).index_copy_(0, u.long(), torch.randn(len(u), 16)) for u in used]
        reference = torch.nn.Parameter(start.clone())
        adam = torch.optim.Adam([reference], lr=1e-2)
        tables = {"whole": start.clone(), "dense": start.clone(), "lazy": start.clone()}
        steppers = {name: featurelayer.RowAdam(table, 10.0, lazy=name == "lazy") for name, table in tables.items()}
        for k, (grad, u) in enumerate(zip(grads, used)):
            reference.grad = grad
            adam.step()
            steppers["whole"].step(1e-2, grad)
            for name in ("dense", "lazy"):
                steppers[name].step(1e-2, grad[u.long()].contiguous(), u)
            if k == 0:
                afterFirst = tables["lazy"].clone()
        expected = reference.detach()
        for name in ("whole", "dense"):
            self.assertTrue(torch.allclose(tables[name], expected, atol=1e-6), name)
        self.assertFalse(torch.allclose(expected[unused], afterFirst[unused]))  # dense Adam moves them on
        self.assertTrue(torch.equal(tables["lazy"][unused], afterFirst[unused]))
        self.assertTrue(torch.allclose(tables["lazy"][rows.long()], expected[rows.long()], atol=1e-6))
        clipped = featurelayer.RowAdam(start.clone(), 0.5)
        clipped.step(10.0, grads[0])
        self.assertLessEqual(float(clipped.table.abs().max()), 0.5)


def gridModel(seed):
    """A random network whose weights lie on the export's integer grid, so that the integer
    inference differs from the float one only by the rounding of activations; a wrong scale
    anywhere shows as a large difference."""
    torch.manual_seed(seed)
    m = net.Network()
    hiddenBias = net.ACTIVATION_ONE * net.HIDDEN_WEIGHT_ONE
    grid = [
        (m.featureWeight, (-0.1, 0.1), net.ACTIVATION_ONE),
        (m.factorWeight, (-0.05, 0.05), net.ACTIVATION_ONE),
        (m.featureBias, (-0.5, 1.0), net.ACTIVATION_ONE),
        (m.hidden1.weight, (-0.1, 0.1), net.HIDDEN_WEIGHT_ONE),
        (m.hidden1.bias, (-0.3, 0.3), hiddenBias),
        (m.hidden2.weight, (-0.5, 0.5), net.HIDDEN_WEIGHT_ONE),
        (m.hidden2.bias, (-0.3, 0.3), hiddenBias),
        (m.output.weight, (-0.8, 0.8), net.OUTPUT_WEIGHT_ONE),
        (m.output.bias, (0.0, 0.1), net.ACTIVATION_ONE * net.OUTPUT_WEIGHT_ONE),
    ]
    with torch.no_grad():
        for tensor, bounds, scale in grid:
            tensor.uniform_(*bounds)
            tensor.copy_(torch.round(tensor * scale) / scale)
    return m.eval()


def scalarEvaluate(data, own, other):
    """The engine's inference for one position, read straight from the file bytes."""

    def at(offset, fmt):
        return struct.unpack_from("<" + fmt, data, offset)[0]

    acc = []
    for index in (own, other):
        for i in range(256):
            v = at(193 + 2 * i, "h") + sum(at(705 + 512 * f + 2 * i, "h") for f in index if f)
            acc.append(min(max((v + 32768) % 65536 - 32768, 0), 127))

    def layer(inputs, biases, weights):
        n = len(inputs)
        return [min(max((at(biases + 4 * j, "i") + sum(inputs[i] * at(weights + n * j + i, "b")
                                                      for i in range(n))) >> 6, 0), 127) for j in range(32)]

    x = layer(acc, 21004997, 21005125)
    x = layer(x, 21021509, 21021637)
    out = at(21022661, "i") + sum(x[i] * at(21022665 + i, "b") for i in range(32))
    return int(out / 32)


class NetworkFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.dir.name, "n.nnue")
        cls.model = gridModel(4)
        network_file.writeNetwork(cls.path, network_file.quantise(cls.model), "test")
        cls.recs = randomRecords(400, 5)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def testLayout(self):
        with open(self.path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 21022697)
        self.assertTrue(data.startswith(b"Tarvolin network"))
        arrays = network_file.readNetwork(self.path)
        q = network_file.quantise(self.model)
        for name in q:
            self.assertTrue(np.array_equal(arrays[name], q[name].reshape(arrays[name].shape)), name)

    def testDequantisedNetworkExportsTheSameFile(self):
        arrays = network_file.readNetwork(self.path)
        model = net.Network()
        network_file.dequantise(arrays, model)
        again = network_file.quantise(model)
        again["featureWeight"][0] = arrays["featureWeight"][0]  # index 0 is no feature
        for name in again:
            self.assertTrue(np.array_equal(arrays[name], again[name].reshape(arrays[name].shape)), name)

    def testIntegerReferenceMatchesFileBytes(self):
        with open(self.path, "rb") as f:
            data = f.read()
        own, other = stmFeatures(self.recs[:4])
        ours = network_file.integerEvaluate(network_file.readNetwork(self.path), own, other)
        for n in range(4):
            self.assertEqual(ours[n], scalarEvaluate(data, own[n], other[n]))

    def testIntegerCloseToFloat(self):
        own, other = stmFeatures(self.recs)
        ints = network_file.integerEvaluate(network_file.readNetwork(self.path), own, other)
        a, b, _, _ = train.featurelayer.decode(self.recs)
        # (forward on the integer grid, largest mean and largest single difference in cp);
        # on the grid only float rounding at halves of the shifts is left.
        for quantised, meanBound, maxBound in ((False, 5, 20), (True, 1.5, 15)):
            self.model.quantised = quantised
            with torch.no_grad():
                floats = self.model(a, b).numpy() * net.OUTPUT_SCALE
            self.assertGreater(np.std(floats), 100)  # the check is not vacuous
            diff = np.abs(ints - floats)
            self.assertLess(diff.mean(), meanBound, quantised)
            self.assertLess(diff.max(), maxBound, quantised)
        self.model.quantised = False


def modelInputs(recs):
    return train.featurelayer.decode(recs)[:2]


class NeuronTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inputs = modelInputs(randomRecords(600, 9))

    def fittedModel(self):
        torch.manual_seed(3)
        m = net.Network()
        neurons.fitStart(m, *self.inputs)
        return m

    def testFittedStartHasNoDeadOrSaturatedHiddenNeurons(self):
        table = neurons.counts(self.fittedModel(), *self.inputs)
        for name in ("hidden1", "hidden2"):
            self.assertEqual((table[name]["dead"], table[name]["saturated"]), (0, 0), name)

    def testCountsSeeEachLayersDeadAndSaturatedNeurons(self):
        def feature(bias):
            def change(m):
                m.featureWeight[:, 7] = 0
                m.factorWeight[:, 7] = 0
                m.featureBias[7] = bias
            return change

        def hidden(layer, bias):
            return lambda m: getattr(m, layer).bias.__setitem__(3, bias)

        cases = [("feature", "dead", feature(-1.0)), ("feature", "saturated", feature(2.0)),
                 ("hidden1", "dead", hidden("hidden1", -50.0)), ("hidden1", "saturated", hidden("hidden1", 50.0)),
                 ("hidden2", "dead", hidden("hidden2", -50.0)), ("hidden2", "saturated", hidden("hidden2", 50.0))]
        for layer, kind, change in cases:
            m = self.fittedModel()
            before = neurons.counts(m, *self.inputs)[layer]
            with torch.no_grad():
                change(m)
            after = neurons.counts(m, *self.inputs)[layer]
            other = "dead" if kind == "saturated" else "saturated"
            self.assertEqual((after[kind], after[other]), (before[kind] + 1, before[other]), (layer, kind))

    def testRevivalKeepsTheOutputAndWakesTheNeurons(self):
        m = gridModel(4)
        with torch.no_grad():  # on the grid, so that the integer network is that of a file
            for layer, neuron, bias in (("hidden1", 2, -8.0), ("hidden1", 5, 8.0),
                                        ("hidden2", 4, -8.0), ("hidden2", 6, 8.0)):
                getattr(m, layer).bias[neuron] = bias
        recs = randomRecords(300, 10)
        own, other = stmFeatures(recs)
        inputs = modelInputs(recs)

        def outputs():
            with torch.no_grad():
                return m(*inputs), network_file.integerEvaluate(network_file.quantise(m), own, other)

        floats, ints = outputs()
        self.assertGreater(np.std(ints), 100)
        revived = neurons.revive(m, *inputs)
        self.assertGreaterEqual(min(revived.values()), 2)
        floatsAfter, intsAfter = outputs()
        self.assertTrue(torch.allclose(floats, floatsAfter, atol=1e-5))
        self.assertTrue(np.array_equal(ints, intsAfter))
        table = neurons.counts(m, *inputs)
        for name in ("hidden1", "hidden2"):
            self.assertEqual((table[name]["dead"], table[name]["saturated"]), (0, 0), name)


class RateTest(unittest.TestCase):
    def testWarmupAndDecay(self):
        # (step, steps of the run, decay, final factor, warm-up steps, factor)
        cases = [(0, 101, "cosine", 0.01, 0, 1.0), (50, 101, "cosine", 0.01, 0, 0.505), (100, 101, "cosine", 0.01, 0, 0.01),
                 (25, 101, "cosine", 0.01, 0, 0.01 + 0.99 * (1 + 2**-0.5) / 2), (50, 101, "exponential", 0.01, 0, 0.1),
                 (100, 101, "exponential", 1e-4, 0, 1e-4), (0, 101, "exponential", 0.01, 4, 0.25),
                 (9, 101, "cosine", 0.5, 20, (0.5 + 0.5 * (1 + np.cos(np.pi * 0.09)) / 2) / 2),
                 (200, 101, "cosine", 0.01, 0, 0.01), (0, 1, "cosine", 0.01, 0, 1.0)]
        for step, total, decay, final, warmup, expected in cases:
            self.assertAlmostEqual(rates.factor(step, total, decay, final, warmup), expected)

    def testGroupsCoverEveryParameterOnce(self):
        m = net.Network()
        grouped = [id(p) for params in m.parameterGroups().values() for p in params]
        self.assertEqual(sorted(grouped), sorted(id(p) for p in m.parameters()))


class ResumeTest(unittest.TestCase):
    def run(self, result=None):
        with tempfile.TemporaryDirectory() as self.dir:
            super().run(result)

    def trainArgs(self, run, epochs, extra=()):
        data = os.path.join(self.dir, "data.bin")
        if not os.path.exists(data):
            randomRecords(train.BLOCK + 1200, 6).tofile(data)  # the second block held out
        parser_args = ["train", "--data", data, "--run", run, "--epochs", str(epochs), "--batch", "256",
                       "--threads", "1", "--holdout-every", "2", "--checkpoint-steps", "1",
                       "--quantised-share", "0.5", *extra]
        sys.argv = ["train.py"] + parser_args
        return train.main()

    def testStopAndResumeGivesTheSameNetwork(self):
        straight, resumed = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
        self.trainArgs(straight, 2)
        real, steps = optimisers.Optimiser.step, []

        def stepThenStop(optimiser):
            real(optimiser)
            steps.append(1)
            if len(steps) == 21:  # step 5 of the second epoch of 16, on the grid from step 16 on
                os.kill(os.getpid(), signal.SIGTERM)

        optimisers.Optimiser.step = stepThenStop
        try:
            with self.assertRaises(SystemExit):
                self.trainArgs(resumed, 2)
        finally:
            optimisers.Optimiser.step = real
        self.assertEqual(torch.load(os.path.join(resumed, "checkpoint.pt"))["step"], 5)
        self.trainArgs(resumed, 2)
        a = torch.load(os.path.join(straight, "checkpoint.pt"))
        b = torch.load(os.path.join(resumed, "checkpoint.pt"))
        self.assertEqual(b["epoch"], 2)
        for name, value in a["model"].items():
            self.assertTrue(torch.equal(value, b["model"][name]), name)
        self.assertEqual(os.path.getsize(os.path.join(resumed, "epoch2.nnue")), 21022697)

    def testResumeTakesNewRates(self):
        run = os.path.join(self.dir, "r")
        once = ["--checkpoint-steps", "1000"]  # a checkpoint per epoch is enough here
        self.trainArgs(run, 1, ["--lr", "1e-3", "--shared-lr", "1e-4", "--row-lr", "1e-5", *once])
        history = self.trainArgs(run, 2, ["--lr", "2e-3", "--shared-lr", "4e-4", "--row-lr", "0",
                                          "--final-lr", "1e-3", "--warmup-steps", "0", "--allow-changed-settings",
                                          *once])
        self.assertEqual([h["epoch"] for h in history], [2])
        rates = torch.load(os.path.join(run, "checkpoint.pt"))["optimiser"]["rates"]
        self.assertEqual(rates, {"layers": 1e-3, "shared": 2e-4, "rows": 0.0})


class TrainerProgramTest(unittest.TestCase):
    """train.py as a program: refusals are one line and a failure status, never a traceback."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.data = cls.path("data.bin")
        randomRecords(train.BLOCK + 1200, 9).tofile(cls.data)
        randomRecords(300, 10).tofile(cls.path("small.bin"))
        with open(cls.path("fens.txt"), "w") as f:  # 32 bytes a line: a size that passes for records
            f.write("8/8/8/8/8/8/8/K6k w - - 0 1    \n" * 20)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder.name, name)

    def train(self, run, *extra):
        return runTrainer("train", "--data", self.data, "--run", run, "--batch", "256", "--threads", "1",
                          "--holdout-every", "2", *extra)

    def testRefusals(self):
        run = self.path("never")
        fens, small, missing = self.path("fens.txt"), self.path("small.bin"), self.path("missing.bin")
        batch = ["--batch", "256"]
        cases = [  # (arguments, status, message)
            (["train", "--data", fens, "--run", run], 1,
             f"{fens}: record 0 (byte 0): no playable position; not a record file?"),
            (["train", "--data", missing, "--run", run], 1, f"{missing}: cannot read (No such file or directory)"),
            (["train", "--data", self.data, "--run", run, *batch], 1,
             "held-out set (every 50th block of 4096 positions of each file; --holdout-every 2 holds out "
             "more): 0 positions, fewer than the 1000 a loss is measured on"),
            (["train", "--data", self.data, "--run", run, "--holdout-every", "2", "--validation", small, *batch], 1,
             f"validation file {small}: 300 positions, fewer than the 1000 a loss is measured on"),
            (["train", "--data", self.data, "--run", run, "--holdout-every", "1"], 1,
             "0 training positions, fewer than one batch of 8192"),
            (["train", "--data", self.data, "--run", run, "--epochs", "0"], 2,
             "argument --epochs: takes a whole number from 1, not '0'"),
            (["train", "--data", self.data, "--run", run, "--batch", "-5"], 2,
             "argument --batch: takes a whole number from 1, not '-5'"),
            (["train", "--data", self.data, "--run", run, "--lr", "0"], 2,
             "argument --lr: takes a number above 0, not '0'"),
            (["train", "--data", self.data, "--run", run, "--result-weight", "1.5"], 2,
             "argument --result-weight: takes a number from 0 to 1, not '1.5'"),
            (["train", "--data", self.data, "--run", run, "--bogus"], 2, "unrecognized arguments: --bogus"),
            (["train", "--data", self.data, "--run", run, "--keep", "0"], 2,
             "argument --keep: takes a number above 0, at most 1, not '0'"),
            (["train", "--data", self.data, "--run", run, "--epoch-samples", "100", *batch], 1,
             "--epoch-samples 100: fewer than one batch of 256"),
            (["train", "--data", self.data, "--run", run, "--batch", "8", "--holdout-every", "2"], 1,
             "--batch 8: fewer positions than the 16 parts of the data (--shards) that every batch draws on"),
            (["train", "--data", self.data, "--run", run, "--init", missing], 1, f"{missing}: cannot read"),
            (["train", "--data", self.data, "--run", run, "--gate-table", fens, "--holdout-every", "2", *batch], 1,
             f"{fens}: not the output of gatetable"),
            (["export", "--checkpoint", missing, "--out", self.path("x.nnue")], 1,
             f"{missing}: cannot read the checkpoint ([Errno 2] No such file or directory: '{missing}')"),
            (["loss", "--network", missing, "--engine", missing, "--data", self.data, "--holdout-every", "2"], 1,
             f"cannot run the engine {missing}: [Errno 2] No such file or directory: '{missing}'"),
        ]
        for args, status, message in cases:
            code, _, errors = runTrainer(*args)
            self.assertEqual((code, errors), (status, f"train.py: {message}\n"), args)
        self.assertFalse(os.path.exists(run))

    def testResumeOfOtherSettingsIsRefused(self):
        run = self.path("resumed")
        code, out, errors = self.train(run, "--epochs", "1")
        self.assertEqual(code, 0, errors)
        code, out, errors = self.train(run, "--epochs", "2", "--lr", "0.01", "--result-weight", "0.5")
        self.assertEqual((code, errors), (1, f"train.py: {run}/checkpoint.pt was made with other settings: "
                                          "result_weight 0.0 -> 0.5; lr 0.003 -> 0.01 "
                                          "(--allow-changed-settings resumes all the same)\n"))
        code, out, errors = self.train(run, "--epochs", "2", "--lr", "0.01", "--allow-changed-settings")
        self.assertEqual(code, 0, errors)
        self.assertIn(f"resuming {run}/checkpoint.pt at epoch 2 step 0: 1 data files, holdout_every 2, "
                      "scale 180.0, result_weight 0.0, batch 256, lr 0.003, ", out)
        self.assertIn("changed setting: lr 0.003 -> 0.01\n", out)
        with open(os.path.join(run, "log.jsonl")) as f:
            log = [json.loads(line) for line in f]
        self.assertEqual([(e["event"], e["epoch"], e["step"], e["positions"]) for e in log],
                         [("epoch", 1, 16, 4096), ("validation", 1, 16, 4096),
                          ("epoch", 2, 16, 8192), ("validation", 2, 16, 8192)])
        # The rates of the runs' last steps, decayed to --final-lr: 16 and 32 of the 50 warm-up
        # steps done; the feature layer at the same rate.
        for entry, layers in ((log[0], 1e-5 * 16 / 50), (log[2], 1e-5 * 32 / 50)):
            for group in ("layers", "shared", "rows"):
                self.assertAlmostEqual(entry["rate"][group] / layers, 1.0, msg=group)
        self.assertEqual(set(log[1]["neurons"]), {"feature", "hidden1", "hidden2"})
        self.assertEqual(log[1]["held_out_positions"], 1200)
        self.assertGreater(log[0]["positions_per_second"], 0)

    def testSignalWritesACheckpoint(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            run = self.path(f"stopped{number}")
            process = subprocess.Popen([sys.executable, TRAIN, "train", "--data", self.data, "--run", run,
                                        "--batch", "256", "--threads", "1", "--holdout-every", "2",
                                        "--epochs", "1000", "--progress-seconds", "0.01",
                                        "--checkpoint-steps", "100000"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertTrue(process.stdout.readline().startswith("5296 positions"))
            self.assertTrue(process.stdout.readline().startswith("neurons at the start: "))
            self.assertTrue(process.stdout.readline().startswith("epoch 1/1000 step 1/16 "))
            process.send_signal(number)
            out, errors = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 1, errors)
            name = signal.Signals(number).name
            self.assertRegex(errors, rf"^train.py: stopped by {name} at epoch \d+ step \d+; "
                             rf"{run}/checkpoint.pt written, the same command resumes\n$")
            state = torch.load(os.path.join(run, "checkpoint.pt"))
            epoch, step = map(int, errors.split(" at epoch ")[1].split(";")[0].split(" step "))
            self.assertEqual((state["epoch"] + 1, state["step"]), (epoch, step))

    def testFailedWritesEndTheRun(self):
        run = self.path("unwritable")
        os.makedirs(os.path.join(run, "checkpoint.pt.tmp"))
        code, _, errors = self.train(run, "--epochs", "1")
        self.assertEqual((code, errors), (1, f"train.py: cannot write {run}/checkpoint.pt: Is a directory\n"))
        os.rmdir(os.path.join(run, "checkpoint.pt.tmp"))
        self.assertEqual(self.train(run, "--epochs", "1")[0], 0)
        out = self.path("net.nnue")
        os.makedirs(out + ".tmp")
        code, _, errors = runTrainer("export", "--checkpoint", os.path.join(run, "checkpoint.pt"), "--out", out)
        self.assertEqual((code, errors), (1, f"train.py: cannot write {out}: Is a directory\n"))
        self.assertFalse(os.path.exists(out))


class ShardTest(unittest.TestCase):
    def testFileRunsSplitByBlock(self):
        for size, every in [(1, 1), (4096, 1), (9000, 1), (9000, 2), (4096 * 3, 3), (4096 * 7 + 5, 3),
                            (4096 * 100 + 17, 50), (300, 50)]:
            train, held = shards.fileRuns(size, every)
            # every n-th block held out, the rest trained on, each record once, in file order
            isHeld = (np.arange(size) // shards.BLOCK) % every == every - 1
            for runs, expected in ((train, ~isHeld), (held, isHeld)):
                chosen = np.concatenate([np.arange(first, first + n) for first, n in runs] + [np.zeros(0, int)])
                self.assertEqual(chosen.tolist(), np.flatnonzero(expected).tolist(), (size, every))
                self.assertTrue(all(n > 0 for _, n in runs))

    def testSpanCutsAcrossFiles(self):
        layout = shards.Layout([4096 * 2 + 10, 5000], 2)  # training: 4096 of the first, 4096 + 0 of the second
        self.assertEqual(layout.training, [(0, 0, 4096), (0, 8192, 10), (1, 0, 4096)])
        self.assertEqual(shards.span(layout.training, range(4000, 4200)), [(0, 4000, 96), (0, 8192, 10), (1, 0, 94)])
        self.assertEqual(shards.span(layout.training, range(5, 5)), [])

    def testBatchesAreTheSameForAnyNumberOfProcesses(self):
        total, parts, batch = 1003, 6, 40  # a batch of 7, 7, 7, 7, 6, 6 of the parts
        ids = np.zeros(total, dtype=records.RECORD_DTYPE)
        ids["occupied"] = np.arange(total)

        def epochBatches(processes, epoch):
            """Per step, the positions that all the processes train on together."""
            steps = []
            for rank in range(processes):
                own = shards.share(parts, processes, rank)
                mine = shards.Parts(own, [ids[shards.share(total, parts, p)] for p in own], batch, parts)
                steps.append(mine.data["occupied"][mine.order(3, epoch, 5)].reshape(5, mine.batch))
            return [sorted(np.concatenate(step).tolist()) for step in zip(*steps)]

        alone = epochBatches(1, 0)
        self.assertEqual(len(set(sum(alone, []))), 5 * batch)  # no position twice in an epoch
        self.assertEqual([len(b) for b in alone], [batch] * 5)
        self.assertNotEqual(alone, epochBatches(1, 1))
        for processes in (2, 3, 4, 6):
            self.assertEqual(epochBatches(processes, 0), alone, processes)

    def testEpochsDrawOnANewKeptShareAndRepeatItOnlyAfterAPass(self):
        size, batch = 1000, 50
        parts = shards.Parts([0], [np.zeros(size, dtype=records.RECORD_DTYPE)], batch, 1, keep=0.3)
        self.assertEqual(parts.steps(), 6)  # 300 kept positions
        draws = [parts.order(3, epoch, 15) for epoch in (0, 1)]  # two and a half passes
        for order in draws:
            passes = [order[k : k + 300] for k in range(0, len(order), 300)]
            self.assertEqual(len(set(passes[0].tolist())), 300)
            self.assertEqual(sorted(passes[1].tolist()), sorted(passes[0].tolist()))
            self.assertNotEqual(passes[1].tolist(), passes[0].tolist())
            self.assertTrue(set(passes[2].tolist()) <= set(passes[0].tolist()))
        self.assertLess(len(set(draws[0].tolist()) & set(draws[1].tolist())), 200)  # about 90 alike by chance
        whole = shards.Parts([0], [np.zeros(size, dtype=records.RECORD_DTYPE)], batch, 1)
        self.assertEqual(whole.order(3, 0, 20).tolist(), np.random.default_rng([3, 0, 0]).permutation(size).tolist())

    def testSamplingFiltersTheTrainingPositions(self):
        recs = np.concatenate([randomRecords(40, 21)] * 2)
        recs["fullMove"] = np.arange(len(recs)) % 10 + 1
        recs["score"] = np.arange(len(recs)) * 25 - 1000
        plies = 2 * (recs["fullMove"].astype(int) - 1) + (recs["flags"] & 1)
        cases = [(0, None, np.ones(len(recs), bool)), (5, None, plies >= 5),
                 (0, 300, np.abs(recs["score"]) <= 300), (7, 0, (plies >= 7) & (recs["score"] == 0))]
        for skip, bound, expected in cases:
            options = type("Options", (), {"skip_plies": skip, "score_bound": bound})
            kept = train.sampleFilter(options, lambda data: np.arange(len(data)) >= 1)(recs)
            self.assertEqual(kept.tolist(), (expected & (np.arange(len(recs)) >= 1)).tolist(), (skip, bound))


def torchrun(processes, *args):
    """The torchrun command line of train.py on processes processes of this machine. Python 3.11
    breaks the defaults of torchrun's --redirects and --tee in Debian's torch 1.13; a mapping
    of an absent process number stands for "none"."""
    return [sys.executable, "-m", "torch.distributed.run", "--redirects", "9:0", "--tee", "9:0",
            "--standalone", "--nproc_per_node", str(processes), TRAIN] + list(args)


def together(processes, *args, program=TRAIN):
    """train.py (or another program) run as processes processes under torch.distributed,
    started as torchrun starts them (without its own start-up time): each one's exit status,
    standard output and error."""
    with socket.socket() as free:
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
    world = dict(os.environ, MASTER_ADDR="127.0.0.1", MASTER_PORT=str(port), WORLD_SIZE=str(processes),
                 LOCAL_WORLD_SIZE=str(processes))
    started = [subprocess.Popen([sys.executable, program] + list(args), env=dict(world, RANK=str(k), LOCAL_RANK=str(k)),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for k in range(processes)]
    outputs = [p.communicate(timeout=300) for p in started]
    return [(p.returncode, *output) for p, output in zip(started, outputs)]


GRADIENT_WORKER = "averaged-gradient"  # test_train.py run as one process of averagedGradient


def averagedGradient(folder):
    """One process's part of a step on a fixed batch, its share of the batch's loss scaled as
    train.py scales it; process 0 saves the averaged gradients and every process the feature
    rows its share uses, in folder."""
    processes = distributed.Processes()
    torch.manual_seed(5)
    model = net.Network()
    recs = randomRecords(256, 13)
    mine = recs[shards.share(len(recs), processes.size, processes.rank)]
    own, other, score, result = featurelayer.decode(mine)
    replicas = distributed.Replicas(processes, model)
    value = net.loss(replicas(own, other), score, result, 180.0, 0.0)
    replicas.backward(value * (len(mine) / len(recs) * processes.size))
    used = torch.cat([own.flatten(), other.flatten()]).unique()
    torch.save(used[used != 0], os.path.join(folder, f"used{processes.rank}.pt"))
    if processes.rank == 0:
        gradients = {name: p.grad for name, p in model.named_parameters() if p.requires_grad}
        gradients["featureWeight"] = model.rowGradient.grad.clone()
        gradients["factorWeight"] = featurelayer.factorGradient(model.rowGradient)
        torch.save({"rows": model.rowGradient.rows.clone(), "gradients": gradients},
                   os.path.join(folder, "averaged.pt"))


class SeveralProcessesTest(unittest.TestCase):
    """Processes under torch.distributed train as one process does on the same batches: their
    averaged gradient is the one-process gradient, and their networks and losses agree with
    one process's (the sums come in another order, which Adam can make a whole step for a
    weight whose gradient is near zero, so weights are not compared across layouts); a stopped
    run resumes bit for bit with the same layout, and close to it with another."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.dir = cls.folder.name
        cls.records = randomRecords(train.BLOCK + 1200, 12)
        cls.records.tofile(os.path.join(cls.dir, "data.bin"))
        cls.held = cls.records[train.BLOCK:]  # the second block, held out

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def trainArgs(self, run):
        data = os.path.join(self.dir, "data.bin")
        return ["train", "--data", data, "--run", os.path.join(self.dir, run), "--batch", "128", "--shards", "2",
                "--threads", "1", "--loaders", "1", "--holdout-every", "2", "--epochs", "1",
                "--checkpoint-steps", "1000", "--progress-seconds", "0.01"]

    def checkpoint(self, run):
        return torch.load(os.path.join(self.dir, run, "checkpoint.pt"))

    def assertIdentical(self, run, other):
        a, b = self.checkpoint(run), self.checkpoint(other)
        self.assertEqual((a["epoch"], a["step"]), (b["epoch"], b["step"]))
        for name, value in a["model"].items():
            self.assertTrue(torch.equal(value, b["model"][name]), name)

    def heldOutLoss(self, run):
        with open(os.path.join(self.dir, run, "log.jsonl")) as f:
            return [e for e in map(json.loads, f) if e["event"] == "validation"][-1]["held_out_loss"]

    def assertAlike(self, run, other):
        """The networks within 1 cp of each other on average over the held-out positions, their
        held-out losses within 1e-3 of each other relatively."""
        own, other_, _, _ = featurelayer.decode(self.held)
        with torch.no_grad():
            a, b = (train.loadModel(os.path.join(self.dir, r, "checkpoint.pt"))(own, other_) * net.OUTPUT_SCALE
                    for r in (run, other))
        self.assertLess(float((a - b).abs().mean()), 1.0)
        losses = [self.heldOutLoss(r) for r in (run, other)]
        self.assertLess(abs(losses[0] - losses[1]), 1e-3 * losses[0], losses)

    def events(self, run):
        with open(os.path.join(self.dir, run, "log.jsonl")) as f:
            return [(e["event"], e["epoch"], e["step"], e["positions"], e.get("processes")) for e in map(json.loads, f)]

    def testAveragedGradientIsTheOneProcessGradient(self):
        folder = os.path.join(self.dir, "gradient")
        os.makedirs(folder)
        ended = together(2, GRADIENT_WORKER, folder, program=os.path.abspath(__file__))
        self.assertEqual([status for status, _, _ in ended], [0, 0], ended[0][2] + ended[1][2])
        averaged = torch.load(os.path.join(folder, "averaged.pt"))
        used = [torch.load(os.path.join(folder, f"used{k}.pt")) for k in range(2)]
        self.assertEqual(averaged["rows"].tolist(), torch.cat(used).unique().tolist())
        self.assertGreater(len(averaged["rows"]), max(len(u) for u in used))  # each process used rows the other did not
        self.assertTrue(all(averaged["gradients"]["featureWeight"].abs().amax(1) > 0))

        torch.manual_seed(5)
        model = net.Network()
        own, other, score, result = featurelayer.decode(randomRecords(256, 13))
        net.loss(model(own, other), score, result, 180.0, 0.0).backward()
        self.assertEqual(model.rowGradient.rows.tolist(), averaged["rows"].tolist())
        alone = {name: p.grad for name, p in model.named_parameters() if p.requires_grad}
        alone["featureWeight"] = model.rowGradient.grad
        alone["factorWeight"] = featurelayer.factorGradient(model.rowGradient)
        for name, grad in alone.items():
            largest = float(grad.abs().max())
            self.assertGreater(largest, 0, name)
            self.assertLess(float((averaged["gradients"][name] - grad).abs().max()), 1e-5 * largest, name)

    def testTwoProcessesTrainAsOneAndResume(self):
        done = subprocess.run([sys.executable, TRAIN] + self.trainArgs("one"), capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        (status0, out0, errors0), (status1, out1, errors1) = together(2, *self.trainArgs("two"))
        self.assertEqual((status0, status1, errors1), (0, 0, ""), errors0)
        self.assertIn("32 steps per epoch, 1 threads in each of 2 processes", out0)
        self.assertEqual(out1, "")  # process 0 alone prints
        self.assertAlike("one", "two")
        # process 0 alone writes the log
        self.assertEqual(self.events("two"), [("epoch", 1, 32, 4096, 2), ("validation", 1, 32, 4096, None)])

        process = subprocess.Popen(torchrun(2, *self.trainArgs("stopped")), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        while not process.stdout.readline().startswith("epoch 1/1 step 1/32 "):
            pass
        process.send_signal(signal.SIGTERM)  # torchrun passes it on to both
        _, errors = process.communicate(timeout=120)
        self.assertNotEqual(process.returncode, 0)
        self.assertEqual(len(re.findall(r"train.py: stopped by SIGTERM at epoch 1 step \d+; ", errors)), 1, errors)
        self.assertLess(self.checkpoint("stopped")["step"], 32)
        shutil.copytree(os.path.join(self.dir, "stopped"), os.path.join(self.dir, "stopped-one"))
        (status0, out0, errors0), (status1, _, _) = together(2, *self.trainArgs("stopped"))
        self.assertEqual((status0, status1), (0, 0), errors0)
        self.assertRegex(out0, r"resuming .*checkpoint.pt at epoch 1 step \d+:")
        self.assertIdentical("stopped", "two")
        # and resumed by one process instead
        done = subprocess.run([sys.executable, TRAIN] + self.trainArgs("stopped-one"), capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertAlike("stopped-one", "two")

    def testTheFailingProcessNamesItself(self):
        data = os.path.join(self.dir, "bad.bin")
        bad = self.records.copy()
        bad[3000]["result"] = 7  # in the second of the two parts: process 1's
        bad.tofile(data)
        ended = together(2, "train", "--data", data, "--run", os.path.join(self.dir, "bad"), "--shards", "2",
                         "--holdout-every", "2", "--threads", "1")
        self.assertEqual([(status, errors) for status, _, errors in ended],
                         [(1, ""), (1, f"train.py: process 1: {data}: record 3000 (byte 96000): result past 2; "
                                       "not a record file?\n")])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bad")))


class FreshStartTest(unittest.TestCase):
    def testShortRunFromScratchKeepsNeuronsAlive(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "small.bin")
            materialRecords(train.BLOCK + 1200, 11).tofile(data)  # the second block held out
            sys.argv = ["train.py", "train", "--data", data, "--run", os.path.join(folder, "run"),
                        "--epochs", "2", "--batch", "100", "--threads", "2", "--warmup-steps", "50",
                        "--holdout-every", "2"]
            last = train.main()[-1]["neurons"]
        for name in ("hidden1", "hidden2"):
            self.assertLessEqual(last[name]["dead"] + last[name]["saturated"], 2, (name, last[name]))


class HeldOutTest(unittest.TestCase):
    def testFileWithoutHeldOutBlocksIsAnError(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "small.bin")
            randomRecords(100, 7).tofile(data)
            sys.argv = ["train.py", "loss", "--network", "none.nnue", "--engine", "none",
                        "--data", data]
            with self.assertRaises(SystemExit) as stop:
                train.main()
            self.assertIn("no held-out positions", str(stop.exception.code))


if __name__ == "__main__":
    if sys.argv[1:2] == [GRADIENT_WORKER]:
        averagedGradient(sys.argv[2])
    else:
        unittest.main()
