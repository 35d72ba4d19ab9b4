# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine's network file: quantisation of the float network, the fixed-offset layout, and
an exact integer reference of the engine's inference."""

import contextlib
import os

import numpy as np
import torch

from model import (
    ACTIVATION_ONE,
    HIDDEN,
    HIDDEN_WEIGHT_ONE,
    LAYER,
    OUTPUT_DIVISOR,
    OUTPUT_WEIGHT_ONE,
)
from errors import ToolError
from features import FEATURES, KING_STRIDE

HIDDEN_BIAS_SCALE = ACTIVATION_ONE * HIDDEN_WEIGHT_ONE
# Half the hidden layers' shift divisor, carried by their biases so that the shift rounds.
HIDDEN_BIAS_HALF = HIDDEN_WEIGHT_ONE // 2

HEADER_SIZE = 193
FILE_SIZE = 21022697

# (name, dtype, shape) in file order; None marks 4 bytes that the engine does not read.
LAYOUT = [
    ("featureBias", "<i2", (HIDDEN,)),
    ("featureWeight", "<i2", (FEATURES, HIDDEN)),
    None,
    ("hidden1Bias", "<i4", (LAYER,)),
    ("hidden1Weight", "i1", (LAYER, 2 * HIDDEN)),  # row per output neuron
    ("hidden2Bias", "<i4", (LAYER,)),
    ("hidden2Weight", "i1", (LAYER, LAYER)),
    ("outputBias", "<i4", (1,)),
    ("outputWeight", "i1", (1, LAYER)),
]


def quantise(model):
    """Integer arrays of the float network. A hidden layer's bias carries half of its shift
    divisor so that the engine's shift rounds to nearest instead of down."""

    def rounded(tensor, scale, dtype):
        value = np.rint(tensor.detach().cpu().numpy().astype(np.float64) * scale)
        info = np.iinfo(dtype)
        assert value.min() >= info.min and value.max() <= info.max, "weight out of range"
        return value.astype(dtype)

    return {
        "featureBias": rounded(model.featureBias, ACTIVATION_ONE, np.int16),
        "featureWeight": rounded(model.featureRows(), ACTIVATION_ONE, np.int16),
        "hidden1Bias": rounded(model.hidden1.bias, HIDDEN_BIAS_SCALE, np.int32) + HIDDEN_BIAS_HALF,
        "hidden1Weight": rounded(model.hidden1.weight, HIDDEN_WEIGHT_ONE, np.int8),
        "hidden2Bias": rounded(model.hidden2.bias, HIDDEN_BIAS_SCALE, np.int32) + HIDDEN_BIAS_HALF,
        "hidden2Weight": rounded(model.hidden2.weight, HIDDEN_WEIGHT_ONE, np.int8),
        "outputBias": rounded(model.output.bias, ACTIVATION_ONE * OUTPUT_WEIGHT_ONE, np.int32),
        "outputWeight": rounded(model.output.weight, OUTPUT_WEIGHT_ONE, np.int8),
    }


def dequantise(arrays, model):
    """Sets the float network to the integer network's values. Each exported row is split
    back into the mean over king squares of its factor and the row's own rest."""
    def value(name, scale, offset=0):
        return torch.from_numpy((arrays[name].astype(np.float64) - offset) / scale).float()

    rows = value("featureWeight", ACTIVATION_ONE).view(FEATURES // KING_STRIDE, KING_STRIDE, HIDDEN)
    factor = rows.mean(dim=0)
    with torch.no_grad():
        model.factorWeight.copy_(factor)
        model.featureWeight.copy_((rows - factor).view(FEATURES, HIDDEN))
        model.featureWeight[0].zero_()
        model.featureBias.copy_(value("featureBias", ACTIVATION_ONE))
        model.hidden1.weight.copy_(value("hidden1Weight", HIDDEN_WEIGHT_ONE))
        model.hidden1.bias.copy_(value("hidden1Bias", HIDDEN_BIAS_SCALE, HIDDEN_BIAS_HALF))
        model.hidden2.weight.copy_(value("hidden2Weight", HIDDEN_WEIGHT_ONE))
        model.hidden2.bias.copy_(value("hidden2Bias", HIDDEN_BIAS_SCALE, HIDDEN_BIAS_HALF))
        model.output.weight.copy_(value("outputWeight", OUTPUT_WEIGHT_ONE))
        model.output.bias.copy_(value("outputBias", ACTIVATION_ONE * OUTPUT_WEIGHT_ONE))
    model.clipWeights()


def headerText(description):
    text = "Tarvolin network: HalfKP 2x41024 -> 256, 512 -> 32 -> 32 -> 1. " + description
    data = text.encode("ascii", "replace")[: HEADER_SIZE - 1] + b"\n"
    return data.ljust(HEADER_SIZE, b"\0")


def writeNetwork(path, arrays, description=""):
    parts = [headerText(description)]
    for entry in LAYOUT:
        if entry is None:
            parts.append(bytes(4))
            continue
        name, dtype, shape = entry
        parts.append(np.ascontiguousarray(arrays[name], dtype=dtype).reshape(shape).tobytes())
    data = b"".join(parts)
    assert len(data) == FILE_SIZE
    replaceFile(path, lambda f: f.write(data))


def replaceFile(path, write):
    """Writes the file through write(binary file object) to path + ".tmp", flushed to the
    disk, then renamed over path: a failed or interrupted write leaves the old file whole.
    A failure raises ToolError naming the file."""
    temporary = path + ".tmp"
    try:
        with open(temporary, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except OSError as error:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise ToolError(f"cannot write {path}: {error.strerror or error}") from None


def readNetwork(path):
    try:
        data = np.fromfile(path, dtype=np.uint8)
    except OSError as error:
        raise ToolError(f"{path}: cannot read ({error.strerror or error})") from None
    if data.size < FILE_SIZE:
        raise ToolError(f"{path}: {data.size} bytes, a network file has {FILE_SIZE}")
    arrays, offset = {}, HEADER_SIZE
    for entry in LAYOUT:
        if entry is None:
            offset += 4
            continue
        name, dtype, shape = entry
        count = int(np.prod(shape))
        size = count * np.dtype(dtype).itemsize
        arrays[name] = data[offset : offset + size].view(dtype).reshape(shape)
        offset += size
    return arrays


def integerEvaluate(arrays, own, other):
    """The engine's integer inference for a batch. own, other: (N, 64) feature index arrays
    (0 where there is no feature) of the side to move's and the other perspective. Returns
    int64 scores for the side to move."""

    def sums(index):
        rows = arrays["featureWeight"][index].astype(np.int16)
        rows[index == 0] = 0
        total = arrays["featureBias"].astype(np.int16)[None, :].repeat(len(index), axis=0)
        with np.errstate(over="ignore"):
            for k in range(rows.shape[1]):  # 16-bit sums wrap like the engine's lanes
                total += rows[:, k]
        return total

    def layer(inputs, weight, bias):
        acc = inputs.astype(np.int32) @ weight.astype(np.int32).T + bias.astype(np.int32)
        return np.clip(acc >> 6, 0, 127)

    x = np.clip(np.concatenate([sums(own), sums(other)], axis=1), 0, 127)
    x = layer(x, arrays["hidden1Weight"], arrays["hidden1Bias"])
    x = layer(x, arrays["hidden2Weight"], arrays["hidden2Bias"])
    out = x.astype(np.int64) @ arrays["outputWeight"].astype(np.int64).T[:, 0]
    out += int(arrays["outputBias"][0])
    return np.sign(out) * (np.abs(out) // OUTPUT_DIVISOR)
