# SPDX-License-Identifier: GPL-3.0-or-later
"""Neurons that never fire or never leave the top of the clip: their counts per layer, a start
fitted to the data that keeps them alive, and the revival of such neurons in a loaded network.

Every input of a hidden layer is a clipped activation in [0, 1]. A neuron whose incoming weights
all move the same way (as Adam's first full-size steps make them) shifts by the rate times the
sum of its inputs, and one that falls below zero on every position gets no gradient again.
"""

import torch

LAYERS = ("feature", "hidden1", "hidden2")
# A fitted hidden neuron's pre-activation on the sample: mean in the middle of the clip, spread
# that keeps nearly all positions inside it.
HIDDEN_CENTRE, HIDDEN_SPREAD = 0.5, 0.25
# The fitted output: no lean to either side, a spread of 60 cp.
OUTPUT_CENTRE, OUTPUT_SPREAD = 0.0, 0.1


@torch.no_grad()
def counts(model, own, other):
    """{layer: {"neurons", "dead", "saturated"}} over the positions: dead neurons are never
    positive, saturated ones always 1 (127). A feature neuron counts over both perspectives."""
    table = {}
    for name, x in zip(LAYERS, model.activations(own, other)):
        if name == "feature":
            x = x.reshape(-1, x.shape[1] // 2)  # one row per position and perspective
        table[name] = {"neurons": x.shape[1], "dead": int((x.amax(0) <= 0).sum()),
                       "saturated": int((x.amin(0) >= 1).sum())}
    return table


def describe(table):
    return ", ".join(f"{name} {c['dead']} dead {c['saturated']} saturated of {c['neurons']}"
                     for name, c in table.items())


def deadCounts(table):
    """Compact form for progress lines: dead neurons of the hidden layers."""
    return "/".join(str(table[name]["dead"]) for name in LAYERS[1:])


@torch.no_grad()
def fitNeurons(linear, inputs, which, centre, spread):
    """New random incoming weights and biases for the neurons `which` of linear, scaled so that
    their pre-activations on the sample inputs have the given mean and spread."""
    weight = torch.randn(int(which.sum()), inputs.shape[1])
    pre = inputs @ weight.T
    scale = spread / pre.std(0, correction=0).clamp_min(1e-6)  # no NaN from a single position
    linear.weight[which] = weight * scale[:, None]
    linear.bias[which] = centre - pre.mean(0) * scale


@torch.no_grad()
def fitStart(model, own, other):
    """Fits both hidden layers and the output, in order, to the sample positions."""
    layers = ((model.hidden1, 0, HIDDEN_CENTRE, HIDDEN_SPREAD),
              (model.hidden2, 1, HIDDEN_CENTRE, HIDDEN_SPREAD),
              (model.output, 2, OUTPUT_CENTRE, OUTPUT_SPREAD))
    for linear, inputIndex, centre, spread in layers:
        inputs = model.activations(own, other)[inputIndex]
        fitNeurons(linear, inputs, torch.ones(linear.out_features, dtype=torch.bool), centre, spread)
    model.clipWeights()


@torch.no_grad()
def revive(model, own, other):
    """Gives each hidden neuron that is dead or saturated on the sample positions new incoming
    weights fitted to them and zero outgoing weights; a saturated neuron's constant 1 moves into
    the next layer's bias. The network's output on the positions stays the same. Returns
    {layer: neurons revived}."""
    revived = {}
    for name, linear, after, inputIndex in (("hidden1", model.hidden1, model.hidden2, 0),
                                             ("hidden2", model.hidden2, model.output, 1)):
        acts = model.activations(own, other)
        inputs, out = acts[inputIndex], acts[inputIndex + 1]
        dead, saturated = out.amax(0) <= 0, out.amin(0) >= 1
        after.bias += after.weight[:, saturated].sum(1)
        which = dead | saturated
        after.weight[:, which] = 0
        if which.any():
            fitNeurons(linear, inputs, which, HIDDEN_CENTRE, HIDDEN_SPREAD)
        revived[name] = int(which.sum())
    model.clipWeights()
    return revived
