# SPDX-License-Identifier: GPL-3.0-or-later
"""Which records of the data files each process of a training run reads, and the batches it
takes of them.

The training positions of all files, one file after another, are cut into `parts` contiguous
parts of (nearly) equal size. Every batch takes the same share of each part, the n-th batch
the n-th share of a permutation of the part that depends only on the seed, the epoch and the
part. A process trains on a contiguous range of parts, which it alone reads, so that runs of
any number of processes up to the number of parts train on the same batches.
"""

import numpy as np

import gamestore
import records

BLOCK = 4096  # held-out positions are whole blocks, so that games rarely straddle the split


def fileRuns(size, every):
    """The (first, count) runs of records of a file of size records that are trained on, and
    those held out: every n-th block of each file is held out, so that the split of a file
    stays the same while other files grow."""
    train, held = [], []
    for start in range(0, size, every * BLOCK):
        heldStart = start + (every - 1) * BLOCK
        if heldStart > start:
            train.append((start, min(heldStart, size) - start))
        if heldStart < size:
            held.append((heldStart, min(BLOCK, size - heldStart)))
    return train, held


class Layout:
    """The training and the held-out positions of the files, each a sequence of runs (file
    number, first record, count), from the files' sizes alone."""

    def __init__(self, sizes, every):
        split = [fileRuns(size, every) for size in sizes]
        self.training = [(f, first, n) for f, (train, _) in enumerate(split) for first, n in train]
        self.held = [(f, first, n) for f, (_, held) in enumerate(split) for first, n in held]

    def trainingCount(self):
        return sum(n for _, _, n in self.training)

    def heldCount(self):
        return sum(n for _, _, n in self.held)


def span(runs, positions):
    """The runs (file, first, count) that hold the range of positions of the sequence of runs."""
    pieces, at = [], 0
    for file, first, count in runs:
        low, high = max(positions.start, at), min(positions.stop, at + count)
        if low < high:
            pieces.append((file, first + low - at, high - low))
        at += count
    return pieces


def share(total, parts, part):
    """The range of part of total things cut into parts nearly equal contiguous ranges."""
    return range(part * total // parts, (part + 1) * total // parts)


def batchShare(batch, parts, part):
    """The positions of a batch that the part gives: batch / parts, the first parts one more
    when they do not divide it."""
    return batch // parts + (part < batch % parts)


class Parts:
    """A process's parts of the training positions: their records one after another, the
    share of every batch that they give, and the share of each part that an epoch draws on."""

    def __init__(self, numbers, data, batch, parts, keep=1.0):
        self.numbers, self.keep = list(numbers), keep
        if all(isinstance(d, np.ndarray) for d in data):
            self.data = np.concatenate(data + [np.zeros(0, dtype=records.RECORD_DTYPE)])
        else:  # the Positions that the sources read
            self.data = gamestore.Positions(data)
        self.sizes = [len(d) for d in data]
        self.starts = np.cumsum([0] + self.sizes[:-1])
        self.shares = [batchShare(batch, parts, p) for p in self.numbers]
        self.batch = sum(self.shares)  # the positions of a batch this process trains on

    def kept(self, size):
        return int(size * self.keep)

    def steps(self):
        """The batches of one pass over the kept share of these parts."""
        return min(self.kept(size) // part for size, part in zip(self.sizes, self.shares))

    def order(self, seed, epoch, steps):
        """Indices into data of the epoch's batches of this process, one after the other: the
        n-th takes the n-th share of each part's sequence, the kept share of a permutation of
        the part (the first positions of the permutation), again in a new order for as many
        passes as the steps take."""
        return np.hstack([start + self.sequence(seed, epoch, part, size, steps * n).reshape(steps, n)
                          for part, start, size, n in zip(self.numbers, self.starts, self.sizes, self.shares)]).ravel()

    def sequence(self, seed, epoch, part, size, count):
        # int32 positions, half the memory of permutation(size)'s and the same order
        chosen = np.random.default_rng([seed, epoch, part]).permutation(np.arange(size, dtype=np.int32))
        chosen = chosen[: self.kept(size)]
        passes = [chosen] + [np.random.default_rng([seed, epoch, part, p]).permutation(chosen)
                             for p in range(1, -(-count // max(len(chosen), 1)))]
        return np.concatenate(passes)[:count]
