#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Training speed: positions per second of whole training steps (batches decoded by the
loader threads as in a run) at each thread count and batch size, and where one step's time
goes (each phase timed on its own, batches decoded on the training thread; what a step of the
run takes beyond the phases is Python's and the wait for batches).

    benchmark.py --data FILES... [--threads 1 4 8 15] [--batch 8192 16384] [--steps 20]
                 [--loaders 2] [--row-adam dense|lazy]
"""

import argparse
import os
import sys
import time

import numpy as np
import torch

import errors
import featurelayer
import model as net
import optimiser as optimisers
import records
import train


def loadPositions(paths, count):
    data = np.concatenate(records.loadRecords(paths))
    if len(data) < count:
        sys.exit(f"benchmark.py: {len(data)} positions in {' '.join(paths)}, fewer than the {count} needed")
    return data[:count]


class Trainer:
    """A network, its optimiser and one training step cut into timed phases."""

    def __init__(self, lazyRows):
        torch.manual_seed(1)
        self.model = net.Network()
        self.optimiser = optimisers.Optimiser(self.model, lazyRows)
        self.optimiser.setRates({"layers": 1e-3, "shared": 1e-3, "rows": 1e-3}, 1.0)
        self.small = [p for p in self.model.parameters() if p.requires_grad and p is not self.model.featureBias]

    def step(self, own, other, score, result, clock=None):
        tick = clock or (lambda name: None)
        model, optimiser = self.model, self.optimiser
        features = model.featureLayer(own, other)
        tick("feature forward")
        value = net.loss(model.smallLayers(features), score, result, 180.0, 0.0)
        tick("small layers forward and loss")
        optimiser.zero_grad()
        grads = torch.autograd.grad(value, self.small + [features])
        for p, g in zip(self.small, grads):
            p.grad = g
        tick("small layers backward")
        features.backward(grads[-1])
        tick("feature backward")
        optimiser.dense.step()
        tick("small layers' Adam")
        gradient = model.rowGradient
        optimiser.rows.step(optimiser.rates["rows"], gradient.grad, gradient.rows)
        tick("feature rows' Adam")
        optimiser.factor.step(optimiser.rates["shared"], featurelayer.factorGradient(gradient))
        tick("factor gradient and Adam")
        model.clipTrained()
        tick("weight clip")
        return value.item()


class Clock:
    def __init__(self):
        self.totals, self.last = {}, time.perf_counter()

    def __call__(self, name):
        now = time.perf_counter()
        self.totals[name] = self.totals.get(name, 0.0) + now - self.last
        self.last = now


def throughput(trainer, data, batch, steps, loaders):
    """Positions per second over steps whole steps, after two unmeasured ones."""
    order = np.random.default_rng(1).permutation(len(data))[: (steps + 2) * batch]
    started = None
    for k, (own, other, score, result) in enumerate(train.batches(data, batch, order, 0, loaders)):
        if k == 2:
            started = time.perf_counter()
        trainer.step(own, other, score, result)
    return steps * batch / (time.perf_counter() - started)


def breakdown(trainer, data, batch, steps):
    """Milliseconds a step per phase, batch decoding included (on this thread)."""
    clock = Clock()
    rng = np.random.default_rng(2)
    for k in range(steps):
        chunk = data[np.sort(rng.choice(len(data), batch, replace=False))]
        clock.last = time.perf_counter()
        own, other, score, result = train.featurelayer.decode(chunk)
        clock("batch decoding")
        trainer.step(own, other, score, result, clock)
    return {name: 1000 * t / steps for name, t in clock.totals.items()}


def load():
    return os.getloadavg()[0]


def main():
    parser = train.Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", nargs="+", required=True)
    parser.add_argument("--threads", type=train.COUNT, nargs="+", default=[1, 4, 8, os.cpu_count()])
    parser.add_argument("--batch", type=train.COUNT, nargs="+", default=[8192, 16384])
    parser.add_argument("--steps", type=train.COUNT, default=20)
    parser.add_argument("--loaders", type=train.COUNT, default=2)
    parser.add_argument("--row-adam", choices=["dense", "lazy"], default="dense")
    args = parser.parse_args()
    try:
        measure(args)
    except errors.ToolError as error:
        sys.exit(f"benchmark.py: {error}")


def measure(args):
    data = loadPositions(args.data, (args.steps + 2) * max(args.batch))
    trainer = Trainer(args.row_adam == "lazy")
    print(f"{'threads':>7} {'batch':>6} {'positions/s':>12} {'load':>5}")
    rates = {}
    for threads in args.threads:
        torch.set_num_threads(threads)
        for batch in args.batch:
            rates[threads, batch] = throughput(trainer, data, batch, args.steps, args.loaders)
            print(f"{threads:7} {batch:6} {rates[threads, batch]:12.0f} {load():5.1f}", flush=True)
    for threads in dict.fromkeys((args.threads[0], args.threads[-1])):
        torch.set_num_threads(threads)
        for batch in args.batch:
            phases = breakdown(trainer, data, batch, max(3, args.steps // 4))
            inRun = 1000 * batch / rates[threads, batch]
            print(f"ms a step at {threads} threads, batch {batch} (load {load():.1f}): "
                  + ", ".join(f"{name} {ms:.1f}" for name, ms in phases.items())
                  + f"; total {sum(phases.values()):.1f} (a step of the run above {inRun:.1f}, decoding on "
                  "the loaders)", flush=True)

if __name__ == "__main__":
    main()
