# SPDX-License-Identifier: GPL-3.0-or-later
"""Game files (tools/lib/gamefile.h, whole games a few bytes per position): their records,
decoded by the project's gameconv program, which streams them as 32-byte records."""

import os
import subprocess

import numpy as np

MAGIC = b"TVGAMES1"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Where gameconv is looked for when TARVOLIN_GAMECONV does not name it: the Release build of
# make, then the test build of make test.
BUILDS = ("build", "build-plain")
DECODE_THREADS = min(4, os.cpu_count() or 1)


class GameFileError(Exception):
    """A game file that cannot be read; the text names it."""


def isGameFile(path):
    with open(path, "rb") as f:
        return f.read(len(MAGIC)) == MAGIC


def converter():
    """The gameconv program; GameFileError when there is none."""
    named = os.environ.get("TARVOLIN_GAMECONV")
    candidates = [named] if named else [os.path.join(ROOT, b, "tools", "gameconv") for b in BUILDS]
    for path in candidates:
        if os.access(path, os.X_OK):
            return path
    raise GameFileError(f"reading game files needs gameconv: build it with make, or set TARVOLIN_GAMECONV "
             f"(looked for {', '.join(candidates)})")


def readRecords(path, dtype):
    """The training records of the game file, in file order."""
    run = subprocess.run([converter(), path, "-", "--threads", str(DECODE_THREADS)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        lines = run.stderr.decode(errors="replace").strip().splitlines()
        raise GameFileError(lines[-1] if lines else f"gameconv failed on {path}")
    return np.frombuffer(run.stdout, dtype=dtype)
