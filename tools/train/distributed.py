# SPDX-License-Identifier: GPL-3.0-or-later
"""The processes of one training run: a single one, or those that torchrun starts, which train
copies of the same network on their own shares of the data and average their gradients
(torch.distributed over gloo, on CPU). Alone, every step here costs nothing."""

import os
import sys

import numpy as np
import torch
import torch.distributed as dist

from errors import ToolError


class FailedElsewhere(ToolError):
    """Another process failed and says why; this one ends quietly."""


class ProcessFailure(ToolError):
    """A failure of one process other than the first, which that process reports."""


def reports(error):
    """Whether this process prints the error: the first process prints the errors that all of
    them share, the others only their own."""
    return int(os.environ.get("RANK", "0")) == 0 or isinstance(error, ProcessFailure)


class Processes:
    """This process's number (rank) among size processes, and what they do together."""

    def __init__(self):
        self.size = int(os.environ.get("WORLD_SIZE", "1"))
        self.local = int(os.environ.get("LOCAL_WORLD_SIZE", "1"))  # processes on this machine
        self.rank = 0
        if self.size > 1:
            try:
                dist.init_process_group("gloo")
            except (RuntimeError, ValueError) as error:
                raise ProcessFailure(f"process {os.environ.get('RANK')}: cannot reach the other "
                                     f"processes: {error}") from None
            self.rank = dist.get_rank()
        if self.rank:
            sys.stdout = open(os.devnull, "w")  # progress and results are the first process's

    def reduce(self, values, op=dist.ReduceOp.SUM):
        """The numbers combined over the processes (summed by default)."""
        if self.size == 1 or not values:
            return list(values)
        tensor = torch.tensor([float(v) for v in values], dtype=torch.float64)
        dist.all_reduce(tensor, op)
        return tensor.tolist()

    def largest(self, value):
        return int(self.reduce([value], dist.ReduceOp.MAX)[0])

    def smallest(self, value):
        return int(self.reduce([value], dist.ReduceOp.MIN)[0])

    def together(self, work):
        """work()'s result, run by every process. When it fails in any of them, all end: the
        first failing one with its error (naming its number unless it is process 0), the
        others quietly."""
        try:
            result, error = work(), None
        except ToolError as failure:
            result, error = None, failure
        if self.size > 1:
            failed = torch.zeros(self.size)
            failed[self.rank] = error is not None
            dist.all_reduce(failed)
            if failed.any():
                first = int(failed.nonzero()[0])
                if first != self.rank:
                    raise FailedElsewhere()
                if first:
                    raise ProcessFailure(f"process {first}: {error}")
        if error:
            raise error
        return result

    def first(self, work):
        """work()'s result in process 0, which alone runs it (together, so that its failure
        ends them all)."""
        return self.together(lambda: work() if self.rank == 0 else None)

    def broadcast(self, value):
        """Process 0's value, in every process."""
        if self.size == 1:
            return value
        box = [value]
        dist.broadcast_object_list(box, src=0)
        return box[0]

    def gather(self, array):
        """The numpy arrays of every process, one after another in process order, in every
        process."""
        if self.size == 1:
            return array
        box = [None] * self.size
        dist.all_gather_object(box, array)
        return np.concatenate(box)

    def startAlike(self, model, optimiser, numbers):
        """Process 0's weights and optimiser state in every process, and its numbers."""
        state = self.broadcast((model.state_dict(), optimiser.state_dict(), numbers) if self.rank == 0 else None)
        if self.rank:
            model.load_state_dict(state[0])
            optimiser.load_state_dict(state[1])
        return state[2]


class Replicas:
    """The model as every process trains it: after the backward pass each gradient is averaged
    over the processes by torch.distributed's all-reduce. The dense parameters' gradients go as
    one flat tensor; the feature table's gradient (the rows that the batch used) goes as the
    rows that any process's batch used, a fraction of the table and most of the traffic.
    (DistributedDataParallel's hooks made the backward pass of this model 90 ms slower a step
    on CPU.)"""

    def __init__(self, processes, model):
        self.processes, self.model = processes, model
        self.dense = [p for p in model.parameters() if p.requires_grad]

    def __call__(self, *inputs):
        return self.model(*inputs)

    def backward(self, loss):
        """loss.backward() with the gradients averaged over the processes."""
        loss.backward()
        if self.processes.size == 1:
            return
        gradient = self.model.rowGradient
        mask = torch.zeros(len(gradient.rowBuffer), dtype=torch.uint8)
        mask[gradient.rows.long()] = 1
        masked = dist.all_reduce(mask, dist.ReduceOp.MAX, async_op=True)
        flat = torch.cat([p.grad.reshape(-1) for p in self.dense])
        summed = dist.all_reduce(flat, async_op=True)
        masked.wait()
        union = mask.nonzero().squeeze(1)
        grad = gradient.grad.new_zeros(len(union), gradient.grad.shape[1])
        grad[torch.searchsorted(union, gradient.rows.long())] = gradient.grad
        dist.all_reduce(grad)
        gradient.set(union.int(), grad.div_(self.processes.size))
        summed.wait()
        flat.div_(self.processes.size)
        for p, part in zip(self.dense, flat.split([p.numel() for p in self.dense])):
            p.grad.copy_(part.view_as(p))
