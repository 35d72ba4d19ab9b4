# SPDX-License-Identifier: GPL-3.0-or-later
"""Learning rates: a rate for each parameter group, a linear warm-up over the first steps of a
run and a decay over the whole run to a final factor. They are set at every step from the
command's options, so a resumed run takes the rates it is given."""

import math

DECAYS = ("cosine", "exponential")


def factor(done, total, decay, final, warmupSteps):
    """The rates' factor at step done (from 0) of a run of total steps: 1 at the start and
    final at the last step, falling along half a cosine or exponentially, and a ramp from
    1 / warmupSteps to 1 over the first warmupSteps steps."""
    progress = min(done / max(total - 1, 1), 1.0)
    if decay == "cosine":
        decayed = final + (1 - final) * (1 + math.cos(math.pi * progress)) / 2
    else:
        decayed = final**progress
    return decayed * min(1.0, (done + 1) / warmupSteps if warmupSteps else 1.0)
