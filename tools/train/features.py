# SPDX-License-Identifier: GPL-3.0-or-later
"""The network's input features: index = king square * KING_STRIDE + 1 + square + 64 * (the
piece is the other colour's) + 128 * piece type, all seen from the perspective's side (black's board turned
round), for every piece but the kings; 0 is no feature."""

import numpy as np

from records import EMPTY, KING

FEATURES = 41024
KING_STRIDE = 641


def perspectiveFeatures(pieces, perspective):
    """(N, 64) feature index of every non-king piece for the perspective (0 white, 1 black),
    0 for empty squares and kings (no feature has index 0)."""
    orient = 63 if perspective else 0
    king = np.argmax(pieces == KING * 2 + perspective, axis=1) ^ orient
    squares = np.arange(64) ^ orient
    pieceType = pieces >> 1
    colour = pieces & 1
    index = king[:, None] * KING_STRIDE + squares[None, :] + 1 + 128 * pieceType
    index += 64 * (colour != perspective)
    index[(pieces == EMPTY) | (pieceType == KING)] = 0
    return index


def sideFeatures(pieces, stm):
    """(N, 64) feature indices of the side to move's perspective and of the other one."""
    features = [perspectiveFeatures(pieces, p) for p in (0, 1)]
    black = stm[:, None] == 1
    return np.where(black, features[1], features[0]), np.where(black, features[0], features[1])
