"""The float network that the trainer fits, shaped and bounded like the engine's integer one.

Float units: a feature-layer output or hidden activation of 1.0 is the integer 127; the
network's output times OUTPUT_SCALE is the score in centipawns.
"""

import torch
from torch import nn

from records import FEATURES

HIDDEN = 256
LAYER = 32
OUTPUT_SCALE = 600.0

ACTIVATION_ONE = 127  # integer value of a clipped activation of 1.0
HIDDEN_WEIGHT_ONE = 64  # integer value of a hidden weight of 1.0 (the layers shift by 6)
OUTPUT_DIVISOR = 32
OUTPUT_WEIGHT_ONE = OUTPUT_DIVISOR * OUTPUT_SCALE / ACTIVATION_ONE

# Bounds that keep every weight inside its integer type after export. The feature rows are
# bounded so that a bias plus 30 rows stays inside 16 bits: 31 * 8 * 127 < 32767.
FEATURE_LIMIT = 8.0
HIDDEN_LIMIT = 127 / HIDDEN_WEIGHT_ONE
OUTPUT_LIMIT = 127 / OUTPUT_WEIGHT_ONE


class SparseRows(torch.autograd.Function):
    """Sum of feature rows per position. The backward pass sums each used row's gradient with
    one more embedding bag over the positions grouped by feature (prepared by the loader),
    which is much faster on CPU than the scattered default."""

    @staticmethod
    def forward(ctx, weight, indices, offsets, owners, starts, rows):
        ctx.save_for_backward(owners, starts, rows)
        ctx.rows = weight.shape[0]
        return nn.functional.embedding_bag(indices, weight, offsets, mode="sum")

    @staticmethod
    def backward(ctx, gradOut):
        owners, starts, rows = ctx.saved_tensors
        grad = gradOut.new_zeros(ctx.rows, gradOut.shape[1])
        grad[rows] = nn.functional.embedding_bag(owners, gradOut, starts, mode="sum")
        return grad, None, None, None, None, None


class Network(nn.Module):
    def __init__(self):
        super().__init__()
        self.featureWeight = nn.Parameter(torch.randn(FEATURES, HIDDEN) * 0.05)
        self.featureBias = nn.Parameter(torch.full((HIDDEN,), 0.25))
        self.hidden1 = nn.Linear(2 * HIDDEN, LAYER)
        self.hidden2 = nn.Linear(LAYER, LAYER)
        self.output = nn.Linear(LAYER, 1)
        with torch.no_grad():
            self.featureWeight[0].zero_()  # index 0 is no feature

    def forward(self, own, other):
        """own, other: bag inputs (records.bagInputs) of the side to move's and the other perspective.
        Returns the score in OUTPUT_SCALE units, side to move's view."""
        a = SparseRows.apply(self.featureWeight, *own) + self.featureBias
        b = SparseRows.apply(self.featureWeight, *other) + self.featureBias
        x = torch.clamp(torch.cat([a, b], dim=1), 0, 1)
        x = torch.clamp(self.hidden1(x), 0, 1)
        x = torch.clamp(self.hidden2(x), 0, 1)
        return self.output(x).squeeze(1)

    @torch.no_grad()
    def clipWeights(self):
        self.featureWeight.clamp_(-FEATURE_LIMIT, FEATURE_LIMIT)
        self.featureBias.clamp_(-FEATURE_LIMIT, FEATURE_LIMIT)
        self.hidden1.weight.clamp_(-HIDDEN_LIMIT, HIDDEN_LIMIT)
        self.hidden2.weight.clamp_(-HIDDEN_LIMIT, HIDDEN_LIMIT)
        self.output.weight.clamp_(-OUTPUT_LIMIT, OUTPUT_LIMIT)


def loss(evalScale, scoreCp, result, scale, resultWeight):
    """Squared distance of sigmoid(eval / K) to the blend of the game result and
    sigmoid(score / K)."""
    predicted = torch.sigmoid(evalScale * OUTPUT_SCALE / scale)
    target = resultWeight * result + (1 - resultWeight) * torch.sigmoid(scoreCp / scale)
    return torch.mean((predicted - target) ** 2)
