# SPDX-License-Identifier: GPL-3.0-or-later
"""The network's native code (featurelayer.cpp, built by make train-native): batches of
records decoded into feature indices, the feature layer's and the small layers' forward and
backward passes, and Adam over the rows of the feature table that a step's batch used.

A batch's perspective is an (N, SLOTS) int32 tensor of feature indices, each position's
features first and 0 (no feature) after them.
"""

import ctypes
import math

import numpy as np
import torch

from errors import loadNative
from features import FEATURES, KING_STRIDE

SLOTS = 32

_library = None


def library():
    global _library
    if _library is None:
        _library = loadNative("TARVOLIN_FEATURELAYER", "libfeaturelayer.so", "native code")
        _library.featureBackward.restype = ctypes.c_int64
    return _library


def address(array):
    """The data pointer of a contiguous tensor or numpy array, None for None."""
    if array is None:
        return None
    return ctypes.c_void_p(array.data_ptr() if isinstance(array, torch.Tensor) else array.ctypes.data)


def threads():
    return ctypes.c_int(torch.get_num_threads())


def decode(records):
    """The side to move's and the other perspective's features, the score and the result
    (0, 0.5, 1) from the side to move's view of a record array."""
    records = np.ascontiguousarray(records)
    n = len(records)
    own, other = (torch.empty(n, SLOTS, dtype=torch.int32) for _ in range(2))
    score, result = torch.empty(n), torch.empty(n)
    library().decodeRecords(address(records), ctypes.c_int64(n), address(own), address(other), address(score),
                            address(result))
    return own, other, score, result


class RowGradient:
    """The gradient of the feature table in the rows a step's batches used: rows (ascending,
    int32) and grad (len(rows), width), kept in buffers that each step reuses."""

    def __init__(self, width):
        self.rowBuffer = torch.empty(FEATURES, dtype=torch.int32)
        self.gradBuffer = torch.empty(FEATURES, width)
        self.count = 0

    @property
    def rows(self):
        return self.rowBuffer[: self.count]

    @property
    def grad(self):
        return self.gradBuffer[: self.count]

    def set(self, rows, grad):
        """Replaces the gradient with these rows' (as the processes' average)."""
        self.count = len(rows)
        self.rowBuffer[: self.count] = rows
        self.gradBuffer[: self.count] = grad


class FeatureLayer(torch.autograd.Function):
    """The feature layer's clipped output, both perspectives side by side (the side to move's
    first): the sums of their features' rows (weight + factor, on the export's grid when
    quantised) plus the bias, clipped to [0, 1] (and rounded half up to the grid when
    quantised; the gradient passes the rounding unchanged). The backward pass leaves the rows'
    gradient in gradient (a RowGradient) and gives autograd the bias's alone."""

    @staticmethod
    def forward(ctx, bias, weight, factor, own, other, quantised, gradient):
        out = torch.empty(len(own), 2 * bias.shape[0])
        passed = torch.empty(out.shape, dtype=torch.uint8)
        library().featureForward(address(weight), address(factor), address(bias), address(own), address(other),
                                 ctypes.c_int64(len(own)), ctypes.c_int(int(quantised)), address(out),
                                 address(passed), threads())
        ctx.save_for_backward(own, other, passed)
        ctx.gradient = gradient
        return out

    @staticmethod
    def backward(ctx, gradOut):
        own, other, passed = ctx.saved_tensors
        gradOut = gradOut.contiguous()
        gradient, biasGrad = ctx.gradient, torch.empty(gradOut.shape[1] // 2)
        gradient.count = library().featureBackward(address(own), address(other), ctypes.c_int64(len(own)),
                                                   address(gradOut), address(passed), address(gradient.rowBuffer),
                                                   address(gradient.gradBuffer), address(biasGrad), threads())
        return biasGrad, None, None, None, None, None, None


class SmallLayers(torch.autograd.Function):
    """The network's output from the feature layer's (features, N x 2 HIDDEN): the two clipped
    hidden layers and the output layer (torch Linear weights and biases), on the export's grid
    when quantised as the model's layers compute (weights of the hidden layers on multiples of
    1 / hiddenOne, of the output layer 1 / outputOne, their biases also divided by the grid of
    the activations; activations rounded half up to it). The gradient passes the rounding
    unchanged."""

    @staticmethod
    def forward(ctx, features, w1, b1, w2, b2, w3, b3, quantised, hiddenOne, outputOne):
        n, layer = len(features), len(b1)
        out, pre1, pre2 = torch.empty(n), torch.empty(n, layer), torch.empty(n, layer)
        weights = [address(p.detach()) for p in (w1, b1, w2, b2, w3, b3)]
        scales = [ctypes.c_float(hiddenOne), ctypes.c_float(outputOne), ctypes.c_int(int(quantised))]
        library().smallForward(address(features), ctypes.c_int64(n), *weights, *scales, address(out),
                               address(pre1), address(pre2), threads())
        ctx.save_for_backward(features, w1, b1, w2, b2, w3, b3, pre1, pre2)
        ctx.scales = scales
        return out

    @staticmethod
    def backward(ctx, gradOut):
        features, *weights, pre1, pre2 = ctx.saved_tensors
        gradOut = gradOut.contiguous()
        gradIn, grads = torch.empty_like(features), [torch.empty_like(p) for p in weights]
        library().smallBackward(address(features), ctypes.c_int64(len(features)), *map(address, weights),
                                *ctx.scales, address(pre1), address(pre2), address(gradOut), address(gradIn),
                                *map(address, grads), threads())
        return (gradIn, *grads, None, None, None)


def factorGradient(gradient):
    """The factor rows' gradient from the feature rows' (each factor row is part of one row
    per king square)."""
    out = torch.empty(KING_STRIDE, gradient.gradBuffer.shape[1])
    library().factorGradient(address(gradient.rowBuffer), address(gradient.gradBuffer),
                             ctypes.c_int64(gradient.count), address(out), threads())
    return out


class RowAdam:
    """Adam (torch's formula and defaults) over a table whose gradient comes in rows, its
    weights clipped to [-limit, limit] after each step. Dense, every row steps as in torch's
    Adam (a row without a gradient has a zero one); lazy, only the rows with a gradient do (the
    lazy form of sparse Adam: a row no batch uses keeps its moments and weights until one
    does)."""

    def __init__(self, table, limit, lazy=False, betas=(0.9, 0.999), eps=1e-8):
        self.table, self.limit, self.lazy, self.betas, self.eps = table, limit, lazy, betas, eps
        self.mean, self.square = torch.zeros_like(table), torch.zeros_like(table)
        self.steps = 0

    def step(self, rate, grad, rows=None):
        """grad: the gradient of every row, or of the rows (ascending int32) alone."""
        self.steps += 1
        beta1, beta2 = self.betas
        stepSize = rate / (1 - beta1**self.steps)
        root2 = math.sqrt(1 - beta2**self.steps)
        slot = None
        if rows is not None:
            slot = torch.full((len(self.table),), -1, dtype=torch.int32)
            slot[rows.long()] = torch.arange(len(rows), dtype=torch.int32)
        f = ctypes.c_float
        library().adamRows(address(self.table.data), address(self.mean), address(self.square), address(grad),
                           address(slot), ctypes.c_int64(len(self.table)), ctypes.c_int(self.table.shape[1]),
                           ctypes.c_int(int(self.lazy)), f(beta1), f(beta2), f(self.eps), f(stepSize), f(root2),
                           f(self.limit), threads())

    def state_dict(self):
        return {"mean": self.mean, "square": self.square, "steps": self.steps}

    def load_state_dict(self, state):
        self.mean.copy_(state["mean"])
        self.square.copy_(state["square"])
        self.steps = state["steps"]
