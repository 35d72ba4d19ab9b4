# SPDX-License-Identifier: GPL-3.0-or-later
"""Adam over the whole network, a rate for each parameter group: torch's over the small layers
and the feature bias, featurelayer.RowAdam over the feature table (dense, or lazily over the
rows a step's batch used) and over its factors (dense)."""

import torch

import featurelayer
from model import FEATURE_LIMIT

GROUPS = ("layers", "shared", "rows")


class Optimiser:
    def __init__(self, model, lazyRows=False):
        self.model = model
        groups = model.parameterGroups()
        trained = {"layers": groups["layers"], "shared": [p for p in groups["shared"] if p.requires_grad]}
        self.dense = torch.optim.Adam([{"params": params, "name": name} for name, params in trained.items()],
                                      lr=0.0)
        self.rows = featurelayer.RowAdam(model.featureWeight, FEATURE_LIMIT, lazy=lazyRows)
        self.factor = featurelayer.RowAdam(model.factorWeight, FEATURE_LIMIT)
        self.rates = dict.fromkeys(GROUPS, 0.0)

    def setRates(self, rates, scale):
        """rates: {group: rate}, each taken times scale from the next step on."""
        self.rates = {name: rates[name] * scale for name in GROUPS}
        for group in self.dense.param_groups:
            group["lr"] = self.rates[group["name"]]

    def zero_grad(self):
        self.dense.zero_grad(set_to_none=True)

    def step(self):
        """A step from the gradients of the last backward pass (autograd's and the model's
        rowGradient), the weights clipped to their bounds."""
        self.dense.step()
        gradient = self.model.rowGradient
        self.rows.step(self.rates["rows"], gradient.grad, gradient.rows)
        self.factor.step(self.rates["shared"], featurelayer.factorGradient(gradient))
        self.model.clipTrained()

    def state_dict(self):
        return {"dense": self.dense.state_dict(), "rows": self.rows.state_dict(),
                "factor": self.factor.state_dict(), "rates": dict(self.rates)}

    def load_state_dict(self, state):
        self.dense.load_state_dict(state["dense"])
        self.rows.load_state_dict(state["rows"])
        self.factor.load_state_dict(state["factor"])
        self.rates = dict(state["rates"])
