# SPDX-License-Identifier: GPL-3.0-or-later
"""The error of the trainer's tools, and the loading of their native libraries."""

import ctypes
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ToolError(Exception):
    """A file or value that the trainer cannot use; the text names it."""


def loadNative(variable, name, description):
    """The library build/train/NAME (or the one the environment variable names), loaded;
    a ToolError naming it and what it holds when it cannot be."""
    path = os.environ.get(variable, os.path.join(ROOT, "build", "train", name))
    try:
        return ctypes.CDLL(path)
    except OSError:
        raise ToolError(f"{path}: cannot load the trainer's {description} (make train-native builds it)") from None
