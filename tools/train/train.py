#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Trainer of the engine's network on packed self-play records.

    train.py train --data DIR_OR_FILES... --run DIR [options]   # resumes DIR/checkpoint.pt
                                                 # and appends to DIR/log.jsonl
    train.py export --checkpoint FILE --out NET.nnue [--name TEXT]
    train.py check --checkpoint FILE --network NET.nnue --data ... [--engine BINARY]
    train.py loss --network NET.nnue --engine BINARY --data ...      # engine's loss, both evals
    train.py fitscale --data ...                                 # K that best maps score to result
    train.py rows --network NET.nnue...           # sizes of the per-king and shared feature rows
"""

import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import torch

import distributed
import errors
import featurelayer
import features
import gamestore
import model as net
import network_file
import neurons
import optimiser as optimisers
import rates
import records
import shards
from shards import BLOCK

LEAST_EVALUATED = 1000  # fewer held-out or validation positions give no loss worth printing
SAMPLE = 16384  # positions that fit a start or a revival, and that count dead neurons

# The settings a resumed run must share with its checkpoint (unless --allow-changed-settings):
# those that change what the run computes. The others (epochs, threads, progress) and the
# number of processes may change from sitting to sitting.
RUN_SETTINGS = ["files", "holdout_every", "scale", "result_weight", "batch", "lr", "shared_lr",
                "row_lr", "warmup_steps", "start", "revive", "decay", "final_lr", "quantised_share",
                "gate_table", "init", "seed", "validation", "shape", "shards", "row_adam", "epoch_samples", "keep", "skip_plies", "score_bound"]


def batches(data, batchSize, order, start, workers):
    """Decoded batches of data[order] from batch number start on, in order, prepared by worker
    threads (numpy releases the interpreter lock while it decodes and sorts)."""
    numbers = range(start, len(order) // batchSize)
    pending = [queue.Queue(maxsize=3) for _ in range(workers)]

    def produce(worker):
        try:
            for n in numbers[worker::workers]:
                chosen = np.sort(order[n * batchSize : (n + 1) * batchSize])
                pending[worker].put(featurelayer.decode(data[chosen]))
        except Exception as error:  # handed to the training loop, which would wait forever
            pending[worker].put(error)

    for worker in range(workers):
        threading.Thread(target=produce, args=(worker,), daemon=True).start()
    for k in range(len(numbers)):
        item = pending[k % workers].get()
        if isinstance(item, Exception):
            raise item
        yield item


@torch.no_grad()
def heldOutLoss(model, data, args, processes, between):
    """The mean loss over the positions of every process's share, a batch at a time; between()
    before each batch, as many times in every process."""
    total, count = 0.0, 0
    for k in range(processes.largest(-(-len(data) // args.batch))):
        between()
        chunk = data[k * args.batch : (k + 1) * args.batch]
        if len(chunk):
            own, other, score, result = featurelayer.decode(chunk)
            total += net.loss(model(own, other), score, result, args.scale, args.result_weight).item() * len(chunk)
            count += len(chunk)
    total, count = processes.reduce([total, count])
    return total / max(count, 1)


def samplePositions(parts, args, stepsPerEpoch, processes):
    """Two samples of up to SAMPLE training positions each, the same in every process and for
    any number of processes (drawn from the first batches of the first epoch): the inputs of
    both perspectives of the positions a start or a revival is fitted to, and of those on
    which neurons are counted (the first sample again when there are too few positions)."""
    steps = min(stepsPerEpoch, -(-2 * SAMPLE // args.batch))
    mine = parts.data[np.sort(parts.order(args.seed, 0, stepsPerEpoch)[: steps * parts.batch])]
    first = processes.gather(mine)
    chosen = np.random.default_rng(args.seed).permutation(len(first))
    fit, counted = chosen[:SAMPLE], chosen[SAMPLE : 2 * SAMPLE]
    inputs = lambda rows: featurelayer.decode(first[np.sort(rows)])[:2]
    return inputs(fit), inputs(counted if len(counted) else fit)


def exportNetwork(model, path, description):
    network_file.writeNetwork(path, network_file.quantise(model), description)


def enoughToEvaluate(count, what):
    if count < LEAST_EVALUATED:
        raise errors.ToolError(f"{what}: {count} positions, fewer than the {LEAST_EVALUATED} "
                                "a loss is measured on")


def gateFilter(args):
    """The function that gives the mask of the records within the material gate of
    --gate-table (all of them without it)."""
    if not args.gate_table:
        return gamestore.everyRecord
    gate, table = records.readGateTable(args.gate_table)
    return lambda data: records.passGate(data, gate, table)


def readCounted(processes, sources, pieces, keeps, hold):
    """Each list of the pieces (file, first, count) of the sources' files read and checked
    together, with progress: the positions that its keep() (of keeps) lets through, the
    training positions of game files held in the store where hold says so."""
    progress = records.CheckProgress(sum(n for runs in pieces for _, _, n in runs))

    def read():
        found = [sources.read(runs, keep, progress, held) for runs, keep, held in zip(pieces, keeps, hold)]
        sources.finish()
        return found

    return processes.together(read)


def sampleFilter(args, keep):
    """keep() narrowed to the training positions of the sampling options: from ply
    --skip-plies of the game on (counted from the full-move number and the side to move) and
    of a score within --score-bound."""

    def narrowed(data):
        plies = 2 * (data["fullMove"].astype(np.int64) - 1) + (data["flags"] & 1)
        chosen = keep(data) & (plies >= args.skip_plies)
        if args.score_bound is not None:
            chosen &= np.abs(data["score"].astype(np.int32)) <= args.score_bound
        return chosen

    return narrowed


def trainingSets(args, processes, keep):
    """This process's parts of the training positions, its share of the held-out ones, the
    steps of an epoch and the numbers of training and held-out positions of all processes;
    refused when there is less than one batch, a part short of its share of a batch or too
    small a held-out set."""
    if args.shards < processes.size:
        raise errors.ToolError(f"--shards {args.shards}: fewer parts of the data than the "
                                f"{processes.size} processes")
    if args.epoch_samples and args.epoch_samples < args.batch:
        raise errors.ToolError(f"--epoch-samples {args.epoch_samples}: fewer than one batch of {args.batch}")
    if args.batch < args.shards:
        raise errors.ToolError(f"--batch {args.batch}: fewer positions than the {args.shards} "
                                "parts of the data (--shards) that every batch draws on")
    names, sizes = processes.broadcast(processes.first(lambda: fileSizes(args.data)))
    layout = shards.Layout(sizes, args.holdout_every)
    own = shards.share(args.shards, processes.size, processes.rank)
    pieces = [shards.span(layout.training, shards.share(layout.trainingCount(), args.shards, p)) for p in own]
    pieces.append(shards.span(layout.held, shards.share(layout.heldCount(), processes.size, processes.rank)))
    *data, held = readCounted(processes, gamestore.Sources(names), pieces,
                              [sampleFilter(args, keep)] * len(own) + [keep], [True] * len(own) + [False])
    parts = shards.Parts(own, data, args.batch, args.shards, args.keep)
    trainCount, heldCount = map(int, processes.reduce([len(parts.data), len(held)]))
    if trainCount < args.batch:
        raise errors.ToolError(f"{trainCount} training positions, fewer than one batch of {args.batch}")
    enoughToEvaluate(heldCount, f"held-out set (every {args.holdout_every}th block of {BLOCK} "
                                "positions of each file; --holdout-every 2 holds out more)")
    onePass = processes.smallest(parts.steps())
    if onePass == 0:
        raise errors.ToolError(f"a part of the training positions (one of {args.shards}, --shards) "
                                f"has fewer than its {args.batch // args.shards} positions of a batch; "
                                "fewer parts share the positions out more evenly")
    steps = args.epoch_samples // args.batch if args.epoch_samples else onePass
    return parts, held, steps, trainCount, heldCount


def fileSizes(paths):
    """The record files of the paths and their numbers of records."""
    names = records.someRecordFiles(paths)
    return names, [gamestore.recordCount(name) for name in names]


def validationSets(args, processes, keep):
    """(name, this process's share, the positions of all processes) of each validation file,
    whole (within the material gate with --gate-table)."""
    names = args.validation or []
    sizes = processes.broadcast(processes.first(lambda: [gamestore.recordCount(name) for name in names]))
    pieces = [shards.span([(k, 0, size)], shards.share(size, processes.size, processes.rank))
              for k, size in enumerate(sizes)]
    shared = readCounted(processes, gamestore.Sources(names), pieces, [keep] * len(pieces), [False] * len(pieces))
    totals = map(int, processes.reduce([len(data) for data in shared]))
    sets = list(zip(names, shared, totals))
    for name, _, total in sets:
        enoughToEvaluate(total, f"validation file {name}")
    return sets


def runSettings(args):
    """The settings saved with each checkpoint: the options, the data files as found, and the
    network's shape."""
    settings = {k: v for k, v in vars(args).items() if k != "run_command"}
    settings["files"] = [os.path.abspath(f) for f in records.recordFiles(args.data)]
    settings["shape"] = net.shape()
    return settings


def settingsText(settings):
    shown = [k for k in RUN_SETTINGS if k in settings and k != "files"]
    files = settings.get("files", settings.get("data", []))
    return ", ".join([f"{len(files)} data files"] + [f"{k} {settings[k]}" for k in shown])


def changedSettings(saved, current):
    """The run settings that differ between a checkpoint's settings and this run's; a
    checkpoint made before a setting was saved does not count it."""
    return [f"{k} {saved[k]} -> {current[k]}" for k in RUN_SETTINGS
            if k in saved and k in current and saved[k] != current[k]]


def loadCheckpoint(path):
    try:
        return torch.load(path)
    except Exception as error:  # torch raises many kinds for a damaged or foreign file
        raise errors.ToolError(f"{path}: cannot read the checkpoint ({error})") from None


def resume(checkpoint, model, optimiser, settings, allowChanged):
    """Epoch and step of the checkpoint, its weights and optimiser state loaded; refused when
    its run settings differ from these (unless allowed) or its network has another shape."""
    state = loadCheckpoint(checkpoint)
    saved = state.get("settings", {})
    changed = changedSettings(saved, settings)
    shapeChanged = "shape" in saved and saved["shape"] != settings["shape"]
    if shapeChanged or (changed and not allowChanged):
        hint = "" if shapeChanged else " (--allow-changed-settings resumes all the same)"
        raise errors.ToolError(f"{checkpoint} was made with other settings: {'; '.join(changed)}{hint}")
    try:
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
    except (KeyError, RuntimeError, ValueError) as error:
        raise errors.ToolError(f"{checkpoint}: not a checkpoint of this network ({error})") from None
    epoch, step = state["epoch"], state["step"]
    print(f"resuming {checkpoint} at epoch {epoch + 1} step {step}: {settingsText(saved)}", flush=True)
    for line in changed:
        print(f"changed setting: {line}", flush=True)
    return epoch, step


class StopRequest:
    """SIGINT and SIGTERM, noted for the training loop to end at the next step boundary."""

    def __init__(self):
        self.name = None
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, self.note)

    def note(self, number, frame):
        self.name = signal.Signals(number).name


class RunLog:
    """RUNDIR/log.jsonl: one JSON object a line, appended and flushed as each is written."""

    def __init__(self, path):
        self.path = path

    def write(self, **fields):
        fields["time"] = time.strftime("%Y-%m-%dT%H:%M:%S")
        try:
            with open(self.path, "a") as f:
                f.write(json.dumps(fields) + "\n")
        except OSError as error:
            raise errors.ToolError(f"cannot write {self.path}: {error.strerror or error}") from None


def checkReadable(paths):
    for path in paths:
        if path and not os.access(path, os.R_OK):
            raise errors.ToolError(f"{path}: cannot read")


def makeDirectory(path):
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise errors.ToolError(f"cannot make {path}: {error.strerror or error}") from None


def startingPoint(args, checkpoint, model, optimiser, settings, fitSample, watched):
    """Epoch and step to start from: the checkpoint's when there is one, else 0 and 0 (from
    --init's weights, their dead neurons revived, or from weights fitted to the data)."""
    if os.path.exists(checkpoint):
        return resume(checkpoint, model, optimiser, settings, args.allow_changed_settings)
    if args.init:
        network_file.dequantise(network_file.readNetwork(args.init), model)
        print(f"starting from {args.init}: {neurons.describe(neurons.counts(model, *watched))}", flush=True)
        if args.revive:
            print(f"revived neurons: {neurons.revive(model, *fitSample)}", flush=True)
    elif args.start == "fitted":
        neurons.fitStart(model, *fitSample)
    print(f"neurons at the start: {neurons.describe(neurons.counts(model, *watched))}", flush=True)
    return 0, 0


def trainCommand(args):
    return TrainingRun(args).train()


class TrainingRun:
    """A sitting of a training run: its set-up (processes, data, network, optimiser and the
    point it starts from) and its epoch loop."""

    def __init__(self, args):
        self.args = args
        self.processes = processes = distributed.Processes()
        # --init is process 0's to read; the others read the gate table and their validation shares
        init = args.init if processes.rank == 0 else None
        processes.together(lambda: checkReadable([init, args.gate_table] + (args.validation or [])))
        torch.set_num_threads(args.threads or max(1, os.cpu_count() // processes.local))
        torch.manual_seed(args.seed)
        keep = processes.together(lambda: gateFilter(args))
        self.parts, self.held, self.steps, trainCount, self.heldCount = trainingSets(args, processes, keep)
        self.validation = validationSets(args, processes, keep)
        print(f"{trainCount + self.heldCount} positions: {trainCount} training, {self.heldCount} held out; "
              f"{self.steps} steps per epoch, {torch.get_num_threads()} threads"
              + (f" in each of {processes.size} processes" if processes.size > 1 else ""), flush=True)
        processes.first(lambda: makeDirectory(args.run))
        self.startNetwork()
        # This process's fraction of every batch; its loss is scaled so that the averaged
        # gradient is that of the whole batch's mean loss.
        self.share = self.parts.batch / args.batch
        self.log = RunLog(os.path.join(args.run, "log.jsonl"))
        self.stop = StopRequest()

    def startNetwork(self):
        """The network, its optimiser and rates, and the epoch and step to go on from."""
        args, processes = self.args, self.processes
        self.model = model = net.Network()
        self.optimiser = optimisers.Optimiser(model, lazyRows=args.row_adam == "lazy")
        shared = args.lr if args.shared_lr is None else args.shared_lr
        self.groupRates = {"layers": args.lr, "shared": shared, "rows": shared if args.row_lr is None else args.row_lr}
        fitSample, self.watched = samplePositions(self.parts, args, self.steps, processes)
        self.checkpoint = os.path.join(args.run, "checkpoint.pt")
        self.settings = runSettings(args)
        self.epoch, self.step = processes.startAlike(model, self.optimiser, processes.first(
            lambda: startingPoint(args, self.checkpoint, model, self.optimiser, self.settings, fitSample,
                                  self.watched)))
        self.replicas = distributed.Replicas(processes, model)

    def save(self):
        state = lambda: {"model": self.model.state_dict(), "optimiser": self.optimiser.state_dict(),
                         "epoch": self.epoch, "step": self.step, "quantised": self.model.quantised,
                         "settings": self.settings}
        self.processes.first(lambda: network_file.replaceFile(self.checkpoint, lambda f: torch.save(state(), f)))

    def stopIfAsked(self, loss=0.0):
        """The loss summed over the processes; the run saved and ended when any of them was
        asked to stop."""
        loss, interrupts, terms = self.processes.reduce([loss, self.stop.name == "SIGINT",
                                                         self.stop.name == "SIGTERM"])
        if interrupts or terms:
            self.save()
            raise errors.ToolError(f"stopped by {'SIGTERM' if terms else 'SIGINT'} at epoch {self.epoch + 1} "
                                   f"step {self.step}; {self.checkpoint} written, the same command resumes")
        return loss

    def setStep(self):
        """The rates and the grid of the step about to be trained; returns the rates' factor."""
        args, done = self.args, self.epoch * self.steps + self.step
        total = args.epochs * self.steps
        self.model.quantised = done >= (1 - args.quantised_share) * total
        rate = rates.factor(done, total, args.decay, args.final_lr / args.lr, args.warmup_steps)
        self.optimiser.setRates(self.groupRates, rate)
        return rate

    def train(self):
        """The epochs left; a summary of each."""
        history = []
        self.runStarted, self.runSteps = time.time(), 0
        while self.epoch < self.args.epochs:
            history.append(self.endEpoch(*self.trainEpoch()))
            self.epoch, self.step = self.epoch + 1, 0
            self.save()
            self.stopIfAsked()
        return history

    def trainEpoch(self):
        """The steps left of this epoch: their summed loss, the positions trained and the time
        the epoch started, with progress."""
        args, model = self.args, self.model
        rate = self.setStep()
        order = self.parts.order(args.seed, self.epoch, self.steps)
        started, shown, running, seen = time.time(), time.time(), 0.0, 0
        for own, other, score, result in batches(self.parts.data, self.parts.batch, order, self.step, args.loaders):
            if args.held_out_steps and self.step % args.held_out_steps == 0:
                print(f"epoch {self.epoch + 1} step {self.step} held-out loss "
                      f"{heldOutLoss(model, self.held, args, self.processes, lambda: None):.6f}", flush=True)
            rate = self.setStep()
            value = net.loss(self.replicas(own, other), score, result, args.scale, args.result_weight)
            self.optimiser.zero_grad()
            self.replicas.backward(value * (self.share * self.processes.size))
            self.optimiser.step()
            self.step += 1
            self.runSteps += 1
            seen += args.batch
            if self.step % args.checkpoint_steps == 0:
                self.save()
            running += self.stopIfAsked(value.item() * self.share)
            if time.time() - shown >= args.progress_seconds or self.step == self.steps:
                self.progress(running, seen, started)
                shown = time.time()
        self.save()  # the whole epoch trained: a stop from here on resumes with its evaluation
        return running, seen, started, rate

    def progress(self, running, seen, started):
        args, step = self.args, self.step
        perStep = (time.time() - self.runStarted) / self.runSteps
        stepsLeft = (args.epochs - self.epoch) * self.steps - step
        print(f"epoch {self.epoch + 1}/{args.epochs} step {step}/{self.steps} loss "
              f"{running / max(seen // args.batch, 1):.6f} {seen / (time.time() - started):.0f} "
              f"positions/s, epoch done in {(self.steps - step) * perStep:.0f} s, run in "
              f"{stepsLeft * perStep:.0f} s, dead {neurons.deadCounts(neurons.counts(self.model, *self.watched))}",
              flush=True)

    def endEpoch(self, running, seen, started, rate):
        """The epoch's log entries, losses and network file; its summary."""
        args, processes, model, epoch = self.args, self.processes, self.model, self.epoch
        positions = (epoch * self.steps + self.step) * args.batch
        trainLoss = running / max(seen // args.batch, 1) if seen else None
        processes.first(lambda: self.log.write(
            event="epoch", epoch=epoch + 1, step=self.step, positions=positions, train_loss=trainLoss,
            positions_per_second=seen / max(time.time() - started, 1e-9),
            rate={name: r * rate for name, r in self.groupRates.items()}, processes=processes.size))
        heldLoss = heldOutLoss(model, self.held, args, processes, self.stopIfAsked)
        losses = {name: heldOutLoss(model, data, args, processes, self.stopIfAsked)
                  for name, data, _ in self.validation}
        counted, rowParts = neurons.counts(model, *self.watched), net.rowParts(model)
        print(f"epoch {epoch + 1} held-out loss {heldLoss:.6f} on {self.heldCount} positions"
              + "".join(f", {name} {loss:.6f} on {total}" for (name, _, total), loss
                        in zip(self.validation, losses.values()))
              + f"; {neurons.describe(counted)}; {net.describeRows(rowParts)}", flush=True)
        processes.first(lambda: self.log.write(
            event="validation", epoch=epoch + 1, step=self.step, positions=positions, held_out_loss=heldLoss,
            held_out_positions=self.heldCount, validation=losses,
            validation_positions={name: total for name, _, total in self.validation}, neurons=counted,
            feature_rows=rowParts))
        processes.first(lambda: exportNetwork(model, os.path.join(args.run, f"epoch{epoch + 1}.nnue"),
                                              f"{args.name} epoch {epoch + 1}"))
        return {"epoch": epoch + 1, "heldOutLoss": heldLoss, "neurons": counted}


def loadModel(path):
    state = loadCheckpoint(path)
    model = net.Network()
    model.load_state_dict(state["model"])
    model.quantised = state["quantised"]
    return model.eval()


def exportCommand(args):
    exportNetwork(loadModel(args.checkpoint), args.out, args.name)
    print(f"wrote {args.out}")


def engineEvaluations(engine, network, fens):
    """The engine's eval command on each FEN, side to move's view: the network's output (NaN
    where the engine's material gate chooses the hand-written evaluation, or without a
    network) and the final evaluation."""
    lines = [f"setoption name EvalFile value {os.path.abspath(network)}"] if network else []
    for fen in fens:
        lines += [f"position fen {fen}", "eval"]
    try:
        text = subprocess.run([engine], input="\n".join(lines + ["quit", ""]), capture_output=True,
                              text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise errors.ToolError(f"cannot run the engine {engine}: {error}") from None
    networkCp, finalCp, pending = [], [], np.nan
    for line in text.splitlines():
        if line.startswith("NNUE evaluation:"):
            pending = int(line.split()[2])
        elif line.startswith("Final evaluation:"):
            networkCp.append(pending)
            finalCp.append(int(line.split()[2]))
            pending = np.nan
    if len(finalCp) != len(fens):
        raise errors.ToolError(f"{engine} printed {len(finalCp)} evaluations for {len(fens)} positions")
    sides = np.array([1 if fen.split()[1] == "w" else -1 for fen in fens])
    return np.array(networkCp, dtype=np.float64) * sides, np.array(finalCp) * sides


def differenceLine(label, a, b):
    d = np.abs(a.astype(np.float64) - b)
    return f"{label}: mean {d.mean():.2f} cp, largest {d.max():.0f} cp over {len(d)} positions"


def heldOutRecords(args):
    names, sizes = fileSizes(args.data)
    layout = shards.Layout(sizes, args.holdout_every)
    if not layout.held:
        raise errors.ToolError(f"no held-out positions: the files have fewer than {args.holdout_every} "
                                f"blocks of {BLOCK} positions (--holdout-every 1 takes all of them)")
    return gamestore.Sources(names).read(layout.held, gamestore.everyRecord, records.CheckProgress(layout.heldCount()))


def rowsCommand(args):
    for path in args.network:
        model = net.Network()
        network_file.dequantise(network_file.readNetwork(path), model)
        print(f"{path}: {net.describeRows(net.rowParts(model))}")


def checkCommand(args):
    model = loadModel(args.checkpoint)
    arrays = network_file.readNetwork(args.network)
    held = heldOutRecords(args)
    sample = held[np.random.default_rng(1).choice(len(held), min(args.count, len(held)), replace=False)]
    pieces, stm = records.boardArrays(sample)
    own, other, score, result = featurelayer.decode(sample)
    with torch.no_grad():
        floatCp = model(own, other).numpy() * net.OUTPUT_SCALE
    integerCp = network_file.integerEvaluate(arrays, *features.sideFeatures(pieces, stm))
    print(differenceLine("integer reference against float", integerCp, floatCp))
    if not args.engine:
        return
    engineCp, handCp, gated = engineAndHandWritten(args, pieces, stm)
    print(differenceLine("engine against float", engineCp[gated], floatCp[gated]))
    print(differenceLine("engine against integer reference", engineCp[gated], integerCp[gated]))
    printLosses([("trainer's float network", floatCp), ("engine's network", engineCp),
                 ("engine's hand-written evaluation", handCp)], gated, score, result, args)


def engineAndHandWritten(args, pieces, stm):
    """The engine's network output and hand-written evaluation of the boards, and which of
    them pass the network gate."""
    fens = [records.pieceFen(p, s) for p, s in zip(pieces, stm)]
    engineCp, _ = engineEvaluations(args.engine, args.network, fens)
    _, handCp = engineEvaluations(args.engine, None, fens)
    gated = ~np.isnan(engineCp)
    print(f"{gated.sum()} of {len(fens)} positions pass the engine's network gate")
    return engineCp, handCp, gated


def printLosses(evaluations, gated, score, result, args):
    for label, cp in evaluations:
        value = net.loss(torch.from_numpy(cp[gated] / net.OUTPUT_SCALE), score[gated], result[gated],
                         args.scale, args.result_weight)
        print(f"loss of the {label} on these positions: {value.item():.6f}")


def lossCommand(args):
    """The engine's network and hand-written evaluation on the held-out positions of the
    files (all of them with --holdout-every 1), on the positions that the network gate lets
    through."""
    held = heldOutRecords(args)
    pieces, stm = records.boardArrays(held)
    _, _, score, result = featurelayer.decode(held)
    engineCp, handCp, gated = engineAndHandWritten(args, pieces, stm)
    printLosses([("engine's network", engineCp), ("engine's hand-written evaluation", handCp)],
                gated, score, result, args)


def fitScaleCommand(args):
    data = np.concatenate(records.loadRecords(args.data))
    score = data["score"].astype(np.float64)
    result = data["result"] / 2.0
    best = min(range(100, 1001, 10), key=lambda k: np.mean((1 / (1 + np.exp(-score / k)) - result) ** 2))
    print(f"{len(data)} positions; sigmoid(score / K) fits the results best at K = {best}")


class Parser(argparse.ArgumentParser):
    """Command-line errors as one line and status 2, without the usage text."""

    def error(self, message):
        self.exit(2, f"{os.path.basename(sys.argv[0])}: {message}\n")


def number(kind, least, most=None, above=False):
    """An argparse type: kind within [least, most] (above least with above), else an error."""

    def read(text):
        try:
            value = kind(text)
        except ValueError:
            value = None
        if value is None or value != value or (above and value <= least) or value < least or (
                most is not None and value > most):
            low = f"above {least}" if above else f"from {least}"
            high = "" if most is None else f", at most {most}" if above else f" to {most}"
            raise argparse.ArgumentTypeError(f"takes a {'whole ' if kind is int else ''}number {low}{high}, "
                                             f"not '{text}'")
        return value

    return read


COUNT = number(int, 1)
POSITIVE = number(float, 0, above=True)


def main():
    parser = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    common = Parser(add_help=False)
    common.add_argument("--data", nargs="+", required=True, help="record files or directories")
    common.add_argument("--holdout-every", type=COUNT, default=50, help="every n-th block of 4096 positions is held out")
    common.add_argument("--scale", type=POSITIVE, default=180.0, help="K of sigmoid(cp / K)")
    common.add_argument("--result-weight", type=number(float, 0, 1), default=0.0,
                        help="weight of the game result in the target")
    common.add_argument("--batch", type=COUNT, default=8192)

    t = commands.add_parser("train", parents=[common])
    t.add_argument("--run", required=True, help="directory of checkpoints, exported networks and log.jsonl")
    t.add_argument("--epochs", type=COUNT, default=10)
    t.add_argument("--lr", type=POSITIVE, default=3e-3, help="learning rate of the small layers")
    t.add_argument("--shared-lr", type=number(float, 0),
                   help="rate of the feature rows shared by all king squares and the feature bias (--lr)")
    t.add_argument("--row-lr", type=number(float, 0), help="rate of the per-king feature rows (--shared-lr)")
    t.add_argument("--warmup-steps", type=number(int, 0), default=50,
                   help="steps over which the rates rise linearly to their full value")
    t.add_argument("--row-adam", choices=["dense", "lazy"], default="dense",
                   help="Adam over every feature row each step, or over the rows a batch used alone")
    t.add_argument("--start", choices=["fitted", "plain"], default="fitted",
                   help="random weights fitted to the data, or plain random weights")
    t.add_argument("--decay", choices=rates.DECAYS, default="cosine",
                   help="how the rates fall over the whole run")
    t.add_argument("--final-lr", type=POSITIVE, default=1e-5, help="--lr's value at the run's last step "
                   "(every rate falls by the same factor)")
    t.add_argument("--quantised-share", type=number(float, 0, 1), default=0.1,
                   help="share of the run, at its end, trained on the integer grid of the export")
    t.add_argument("--gate-table", help="train only on positions within the material gate of "
                   "this gatetable output (the others the engine evaluates by hand)")
    t.add_argument("--init", help="network file to start from instead of random weights")
    t.add_argument("--validation", nargs="+", help="record files whose whole loss is measured "
                   "after each epoch, each on its own")
    t.add_argument("--allow-changed-settings", action="store_true",
                   help="resume a checkpoint made with other settings")
    t.add_argument("--revive", action=argparse.BooleanOptionalAction, default=True,
                   help="give the --init network's dead and saturated hidden neurons new weights")
    t.add_argument("--threads", type=COUNT, help="threads of each process (default: the cores "
                   "shared out among the processes on the machine)")
    t.add_argument("--loaders", type=COUNT, default=2, help="threads that decode batches")
    t.add_argument("--seed", type=number(int, 0), default=1)
    t.add_argument("--shards", type=COUNT, default=16, help="parts of the training positions, of "
                   "which every batch takes the same share; up to this many processes train alike")
    t.add_argument("--epoch-samples", type=COUNT, help="positions an epoch draws (default: one pass over "
                   "the kept share of the training positions)")
    t.add_argument("--keep", type=number(float, 0, 1, above=True), default=1.0,
                   help="share of the training positions each epoch draws on, a new draw every epoch")
    t.add_argument("--skip-plies", type=number(int, 0), default=0,
                   help="train only on positions from this ply of their game on")
    t.add_argument("--score-bound", type=number(int, 0), help="train only on positions whose score "
                   "is within this many centipawns")
    t.add_argument("--checkpoint-steps", type=COUNT, default=500)
    t.add_argument("--held-out-steps", type=number(int, 0), default=0,
                   help="also print the held-out loss every this many steps (and at the start)")
    t.add_argument("--progress-seconds", type=POSITIVE, default=10.0)
    t.add_argument("--name", default="tarvolin")
    t.set_defaults(run_command=trainCommand)

    e = commands.add_parser("export")
    e.add_argument("--checkpoint", required=True)
    e.add_argument("--out", required=True)
    e.add_argument("--name", default="tarvolin")
    e.set_defaults(run_command=exportCommand)

    c = commands.add_parser("check", parents=[common])
    c.add_argument("--checkpoint", required=True)
    c.add_argument("--network", required=True)
    c.add_argument("--engine", help="engine binary whose eval command prints the network's output")
    c.add_argument("--count", type=COUNT, default=2000)
    c.set_defaults(run_command=checkCommand)

    l = commands.add_parser("loss", parents=[common])
    l.add_argument("--network", required=True)
    l.add_argument("--engine", required=True)
    l.set_defaults(run_command=lossCommand)

    r = commands.add_parser("rows", help="the sizes of the per-king and the shared part of the feature rows")
    r.add_argument("--network", nargs="+", required=True)
    r.set_defaults(run_command=rowsCommand)

    f = commands.add_parser("fitscale", parents=[common])
    f.set_defaults(run_command=fitScaleCommand)

    args = parser.parse_args()
    try:
        return args.run_command(args)
    except distributed.FailedElsewhere:
        sys.exit(1)
    except errors.ToolError as error:
        sys.exit(f"train.py: {error}" if distributed.reports(error) else 1)
    except KeyboardInterrupt:
        sys.exit("train.py: interrupted" if distributed.reports(None) else 1)


if __name__ == "__main__":
    main()
