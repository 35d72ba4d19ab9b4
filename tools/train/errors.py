# SPDX-License-Identifier: GPL-3.0-or-later
"""The error of the trainer's tools."""


class ToolError(Exception):
    """A file or value that the trainer cannot use; the text names it."""
