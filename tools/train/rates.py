# SPDX-License-Identifier: GPL-3.0-or-later
"""Learning rates: a rate for each parameter group, a linear warm-up over the first steps of a
run and a factor per epoch. They are set at every step from the command's options, so a
resumed run takes the rates it is given."""


def factor(epoch, step, stepsPerEpoch, gamma, warmupSteps):
    """The rates' factor at a step of an epoch: gamma per epoch, and a ramp from
    1 / warmupSteps to 1 over the run's first warmupSteps steps."""
    done = epoch * stepsPerEpoch + step
    return gamma**epoch * min(1.0, (done + 1) / warmupSteps if warmupSteps else 1.0)
