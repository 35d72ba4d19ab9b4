#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the game store: the memory that the training positions of the data take in it
and the rate at which batches of them are decoded.

    storebench.py --data FILES_OR_DIRS... [--interval 8 ...] [--batch 16384] [--batches 20]
                  [--threads 1 4]

For each snapshot interval the training positions of the files are read as train.py reads
them (checked, held-out blocks apart) into a new store; printed are the store's bytes per
position, the process's peak resident memory per million positions (its growth over the
start), the time the reading took, and positions per second of decoding random sorted batches
(the median of the batches) on each thread count, per thread.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gamestore  # noqa: E402
import records  # noqa: E402
import shards  # noqa: E402
from errors import ToolError  # noqa: E402


def peakBytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def residentBytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def readStore(names, sizes, interval, threads):
    """Sources of the files with their training positions held in a store of the interval."""
    layout = shards.Layout(sizes, 50)
    sources = gamestore.Sources(names, interval)
    progress = records.CheckProgress(layout.trainingCount(), seconds=30)
    positions = sources.read(layout.training, gamestore.everyRecord, progress, hold=True)
    sources.store.select(threads)
    return sources.store, positions


def decodeRate(store, count, batch, batches, threads, rng):
    """Positions per second and thread of decoding sorted random batches of the count
    positions of the store (median)."""
    rates = []
    for _ in range(batches):
        chosen = np.sort(rng.choice(count, batch, replace=False))
        started = time.perf_counter()
        store.gather(chosen, threads)
        rates.append(batch / (time.perf_counter() - started) / threads)
    return statistics.median(rates)


def measure(names, sizes, interval, args):
    before = residentBytes()
    started = time.perf_counter()
    store, positions = readStore(names, sizes, interval, max(args.threads))
    seconds = time.perf_counter() - started
    millions = len(positions) / 1e6
    rng = np.random.default_rng(1)
    rates = [f"{decodeRate(store, len(positions), args.batch, args.batches, t, rng):.0f} on {t}"
             for t in args.threads]
    print(f"interval {interval}: {len(positions)} training positions, store {store.bytes() / len(positions):.2f} "
          f"bytes a position, peak memory +{(peakBytes() - before) / millions / 2**20:.1f} MB a million "
          f"positions, read in {seconds:.1f} s; decoding {', '.join(rates)} threads (positions/s a thread)",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", nargs="+", required=True)
    parser.add_argument("--interval", type=int, nargs="+", default=[gamestore.SNAPSHOT_INTERVAL])
    parser.add_argument("--batch", type=int, default=16384)
    parser.add_argument("--batches", type=int, default=20)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    names = [n for n in records.someRecordFiles(args.data) if gamestore.isGameFile(n)]
    if not names:
        raise ToolError(f"no game files in {' '.join(args.data)}")
    sizes = [gamestore.recordCount(n) for n in names]
    gameBytes = sum(os.path.getsize(n) for n in names)
    if not args.child:
        print(f"{len(names)} game files, {sum(sizes)} positions, {gameBytes / sum(sizes):.2f} bytes a position "
              "in the files", flush=True)
    if len(args.interval) == 1:
        return measure(names, sizes, args.interval[0], args)
    for interval in args.interval:  # each in a process of its own, whose peak memory is its own
        subprocess.run([sys.executable, __file__, "--interval", str(interval), "--batch", str(args.batch),
                        "--batches", str(args.batches), "--threads", *map(str, args.threads), "--child", "--data", *names],
                       check=True)


if __name__ == "__main__":
    try:
        main()
    except ToolError as error:
        sys.exit(f"storebench.py: {error}")
