"""Tests of the record decoder, the feature indices, the sparse backward pass, the network file
and training resumption. Run with `make train-test`."""

import os
import struct
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model as net  # noqa: E402
import network_file  # noqa: E402
import neurons  # noqa: E402
import rates  # noqa: E402
import records  # noqa: E402
import train  # noqa: E402

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b - - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 b - - 0 1",
    "1q2k2r/8/8/8/8/8/8/R3K2Q w - - 0 1",
]


def randomRecords(count, seed):
    """Records of random placements: two kings and up to 30 other pieces anywhere."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        squares = rng.choice(64, rng.integers(2, 33), replace=False)
        rows = [["1"] * 8 for _ in range(8)]
        for n, s in enumerate(squares):
            rows[7 - s // 8][s % 8] = "Kk"[n] if n < 2 else "PNBRQpnbrq"[rng.integers(10)]
        text = "/".join("".join(r) for r in rows)
        stm = "wb"[rng.integers(2)]
        out.append(records.encodeFen(f"{text} {stm} - - 0 1", int(rng.integers(-900, 900)), int(rng.integers(3))))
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


def stmFeatures(recs):
    return records.sideFeatures(*records.boardArrays(recs))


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
            self.assertEqual(records.perspectiveFeatures(pieces, perspective)[0, square], expected, fen)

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


class SparseBackwardTest(unittest.TestCase):
    def testGradientMatchesDenseBag(self):
        recs = randomRecords(300, 3)
        own, _, _, _ = train.torchBatch(recs)
        weight = torch.randn(records.FEATURES, 8, dtype=torch.float64, requires_grad=True)
        upstream = torch.randn(len(recs), 8, dtype=torch.float64)
        features = own
        (net.SparseRows.apply(weight, *features) * upstream).sum().backward()
        ours = weight.grad.clone()
        weight.grad = None
        bag = torch.nn.functional.embedding_bag(features[0], weight, features[1], mode="sum")
        (bag * upstream).sum().backward()
        self.assertTrue(torch.allclose(ours, weight.grad))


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
        a, b, _, _ = train.torchBatch(self.recs)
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
    return train.torchBatch(recs)[:2]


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
    def testWarmupAndEpochFactor(self):
        # (epoch, step, steps per epoch, gamma, warm-up steps, factor)
        cases = [(0, 0, 10, 0.5, 4, 0.25), (0, 3, 10, 0.5, 4, 1.0), (0, 9, 10, 0.5, 20, 0.5),
                 (1, 0, 10, 0.5, 4, 0.5), (1, 5, 10, 0.5, 40, 0.5 * 16 / 40), (2, 0, 10, 0.5, 0, 0.25)]
        for epoch, step, steps, gamma, warmup, expected in cases:
            self.assertAlmostEqual(rates.factor(epoch, step, steps, gamma, warmup), expected)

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
            randomRecords(1200, 6).tofile(data)
        parser_args = ["train", "--data", data, "--run", run, "--epochs", str(epochs), "--batch", "256",
                       "--threads", "1", "--holdout-every", "2", "--checkpoint-steps", "1",
                       # every epoch on the integer grid, whichever --epochs a sitting is given
                       "--quantised-epochs", "2", *extra]
        sys.argv = ["train.py"] + parser_args
        return train.main()

    def testStopAndResumeGivesTheSameNetwork(self):
        straight, resumed = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
        self.trainArgs(straight, 2)
        self.trainArgs(resumed, 1)
        self.trainArgs(resumed, 2)
        a = torch.load(os.path.join(straight, "checkpoint.pt"))
        b = torch.load(os.path.join(resumed, "checkpoint.pt"))
        self.assertEqual(b["epoch"], 2)
        for name, value in a["model"].items():
            self.assertTrue(torch.allclose(value, b["model"][name], atol=1e-6), name)
        self.assertEqual(os.path.getsize(os.path.join(resumed, "epoch2.nnue")), 21022697)

    def testResumeTakesNewRates(self):
        run = os.path.join(self.dir, "r")
        once = ["--checkpoint-steps", "1000"]  # a checkpoint per epoch is enough here
        self.trainArgs(run, 1, ["--lr", "1e-3", "--shared-lr", "1e-4", "--row-lr", "1e-5", *once])
        history = self.trainArgs(run, 2, ["--lr", "2e-3", "--shared-lr", "4e-4", "--row-lr", "0",
                                          "--lr-gamma", "0.5", "--warmup-steps", "0", *once])
        self.assertEqual([h["epoch"] for h in history], [2])
        groups = torch.load(os.path.join(run, "checkpoint.pt"))["optimiser"]["param_groups"]
        self.assertEqual({g["name"]: g["lr"] for g in groups}, {"layers": 1e-3, "shared": 2e-4, "rows": 0.0})



class FreshStartTest(unittest.TestCase):
    def testShortRunFromScratchKeepsNeuronsAlive(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "small.bin")
            materialRecords(2000, 11).tofile(data)
            sys.argv = ["train.py", "train", "--data", data, "--run", os.path.join(folder, "run"),
                        "--epochs", "2", "--batch", "100", "--threads", "2", "--warmup-steps", "10"]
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
    unittest.main()
