# SPDX-License-Identifier: GPL-3.0-or-later
"""The float network that the trainer fits, shaped and bounded like the engine's integer one.

Float units: a feature-layer output or hidden activation of 1.0 is the integer 127; the
network's output times OUTPUT_SCALE is the score in centipawns.
"""

import torch
from torch import nn

import featurelayer
from features import FEATURES, KING_STRIDE

HIDDEN = 256
LAYER = 32
OUTPUT_SCALE = 600.0

ACTIVATION_ONE = 127  # integer value of a clipped activation of 1.0
HIDDEN_WEIGHT_ONE = 64  # integer value of a hidden weight of 1.0 (the layers shift by 6)
OUTPUT_DIVISOR = 32
OUTPUT_WEIGHT_ONE = OUTPUT_DIVISOR * OUTPUT_SCALE / ACTIVATION_ONE

# Bounds that keep every weight inside its integer type after export. An exported feature row
# is a feature's weights plus its factor's, each bounded by FEATURE_LIMIT, so that a bias plus
# 30 rows stays inside 16 bits: 31 * 8 * 127 < 32767.
FEATURE_LIMIT = 4.0
HIDDEN_LIMIT = 127 / HIDDEN_WEIGHT_ONE
OUTPUT_LIMIT = 127 / OUTPUT_WEIGHT_ONE


def onGrid(x, scale, rounding=torch.round):
    """x rounded to multiples of 1 / scale in the forward pass, unchanged in the backward pass."""
    return x + (rounding(x * scale) / scale - x).detach()


def halfUp(x):
    """Rounding of the engine's biased shift: halves go up."""
    return torch.floor(x + 0.5)


class Network(nn.Module):
    def __init__(self):
        super().__init__()
        # The feature table and its factors: weights shared by every king square of a piece
        # on a square, which carry what is learnt from few positions to all king squares and
        # are folded into the rows on export. Their gradient is not autograd's but the rows'
        # that a batch used (rowGradient), and optimiser.RowAdam trains them.
        self.featureWeight = nn.Parameter(torch.randn(FEATURES, HIDDEN) * 0.005, requires_grad=False)
        self.factorWeight = nn.Parameter(torch.randn(KING_STRIDE, HIDDEN) * 0.05, requires_grad=False)
        self.rowGradient = featurelayer.RowGradient(HIDDEN)
        self.featureBias = nn.Parameter(torch.full((HIDDEN,), 0.25))
        self.hidden1 = nn.Linear(2 * HIDDEN, LAYER)
        self.hidden2 = nn.Linear(LAYER, LAYER)
        self.output = nn.Linear(LAYER, 1)
        # When set, the network computes on the export's integer grid (weights, biases and
        # activations rounded as the engine's integers are), so that training sees the
        # rounding of the exported network.
        self.quantised = False
        with torch.no_grad():
            self.featureWeight[0].zero_()  # index 0 is no feature

    def forward(self, own, other):
        """own, other: the featurelayer indices of the side to move's and the other
        perspective. Returns the score in OUTPUT_SCALE units, side to move's view."""
        return self.smallLayers(self.featureLayer(own, other))

    def featureLayer(self, own, other):
        """The feature layer's clipped output, both perspectives side by side."""
        return featurelayer.FeatureLayer.apply(self.featureBias, self.featureWeight, self.factorWeight, own, other,
                                               self.quantised, self.rowGradient)

    def smallLayers(self, features):
        """The output from the feature layer's, by the native code."""
        return featurelayer.SmallLayers.apply(features, self.hidden1.weight, self.hidden1.bias, self.hidden2.weight,
                                              self.hidden2.bias, self.output.weight, self.output.bias,
                                              self.quantised, HIDDEN_WEIGHT_ONE, OUTPUT_WEIGHT_ONE)

    def activations(self, own, other):
        """The clipped outputs of the feature layer (both perspectives side by side) and of
        the two hidden layers, by torch's operations (forward() computes the output natively)."""
        features = self.featureLayer(own, other)
        first = self.activation(self.layer(self.hidden1, features, HIDDEN_WEIGHT_ONE))
        return features, first, self.activation(self.layer(self.hidden2, first, HIDDEN_WEIGHT_ONE))

    def parameterGroups(self):
        """The parameters by learning rate: the small layers, the feature-layer parts that all
        king squares share (the factor rows and the bias), and the per-king rows."""
        layers = [p for m in (self.hidden1, self.hidden2, self.output) for p in m.parameters()]
        return {"layers": layers, "shared": [self.factorWeight, self.featureBias],
                "rows": [self.featureWeight]}

    def layer(self, linear, x, weightOne):
        if not self.quantised:
            return linear(x)
        weight = onGrid(linear.weight, weightOne)
        return nn.functional.linear(x, weight, onGrid(linear.bias, ACTIVATION_ONE * weightOne))

    def activation(self, x):
        x = torch.clamp(x, 0, 1)
        return onGrid(x, ACTIVATION_ONE, halfUp) if self.quantised else x

    def featureRows(self):
        """The feature rows with their factors folded in (index = king * KING_STRIDE + factor),
        as exported; on the integer grid in quantised training."""
        kings = FEATURES // KING_STRIDE
        rows = self.featureWeight.view(kings, KING_STRIDE, HIDDEN) + self.factorWeight
        rows = rows.view(FEATURES, HIDDEN)
        return onGrid(rows, ACTIVATION_ONE) if self.quantised else rows

    @torch.no_grad()
    def clipWeights(self):
        self.featureWeight.clamp_(-FEATURE_LIMIT, FEATURE_LIMIT)
        self.factorWeight.clamp_(-FEATURE_LIMIT, FEATURE_LIMIT)
        self.clipTrained()

    @torch.no_grad()
    def clipTrained(self):
        """The bounds of the weights that torch's Adam trains (RowAdam clips the tables)."""
        self.featureBias.clamp_(-FEATURE_LIMIT, FEATURE_LIMIT)
        self.hidden1.weight.clamp_(-HIDDEN_LIMIT, HIDDEN_LIMIT)
        self.hidden2.weight.clamp_(-HIDDEN_LIMIT, HIDDEN_LIMIT)
        self.output.weight.clamp_(-OUTPUT_LIMIT, OUTPUT_LIMIT)


@torch.no_grad()
def rowParts(model):
    """The mean size of the per-king part of the feature rows (featureWeight, over the features
    that exist) and of their shared part (factorWeight), in units of 1 / ACTIVATION_ONE."""
    real = torch.ones(KING_STRIDE, dtype=torch.bool)
    real[0] = False  # index 0 of every king square is no feature
    perKing = model.featureWeight.view(-1, KING_STRIDE, HIDDEN)[:, real].abs().mean()
    return {"per_king": float(perKing) * ACTIVATION_ONE,
            "shared": float(model.factorWeight[real].abs().mean()) * ACTIVATION_ONE}


def describeRows(parts):
    return f"feature rows: per-king part {parts['per_king']:.2f}, shared part {parts['shared']:.2f} (units of 1/127)"


def shape():
    """The network's sizes, saved with each checkpoint."""
    return {"features": FEATURES, "hidden": HIDDEN, "layer": LAYER}


def loss(evalScale, scoreCp, result, scale, resultWeight):
    """Squared distance of sigmoid(eval / K) to the blend of the game result and
    sigmoid(score / K)."""
    predicted = torch.sigmoid(evalScale * OUTPUT_SCALE / scale)
    target = resultWeight * result + (1 - resultWeight) * torch.sigmoid(scoreCp / scale)
    return torch.mean((predicted - target) ** 2)
