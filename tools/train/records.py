"""Packed 32-byte position records of the self-play generator and the network's input features.

Record layout (little-endian): occupied squares (uint64), one nibble per occupied square in
ascending square order (pieceType * 2 + colour), score (int16, side to move's view), result
(uint8: 0 loss, 1 draw, 2 win for the side to move), flags (bit 0 side to move, bits 1-4
castling), en-passant square, half-move clock, full-move number.
"""

import os

import numpy as np

import gamefile

RECORD_SIZE = 32
FEATURES = 41024
KING_STRIDE = 641
EMPTY = -1
KING = 5

RECORD_DTYPE = np.dtype(
    [
        ("occupied", "<u8"),
        ("pieces", "u1", 16),
        ("score", "<i2"),
        ("result", "u1"),
        ("flags", "u1"),
        ("epSquare", "u1"),
        ("halfMoveClock", "u1"),
        ("fullMove", "<u2"),
    ]
)
assert RECORD_DTYPE.itemsize == RECORD_SIZE

PIECE_LETTERS = "PpNnBbRrQqKk"  # index = pieceType * 2 + colour
SQUARE_BITS = np.uint64(1) << np.arange(64, dtype=np.uint64)


def recordFiles(paths):
    """The data files named by paths; a directory stands for every regular file in it."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            names = sorted(os.listdir(path))
            files += [os.path.join(path, n) for n in names if os.path.isfile(os.path.join(path, n))]
        else:
            files.append(path)
    return files


def loadRecords(paths):
    """The whole records of each file, one array per file, from records or game files (told
    apart by their first bytes). A partly written last record or game (a generator still
    appending) is left out."""
    parts = []
    for name in recordFiles(paths):
        if gamefile.isGameFile(name):
            parts.append(gamefile.readRecords(name, RECORD_DTYPE))
            continue
        raw = np.fromfile(name, dtype=np.uint8)
        parts.append(raw[: raw.size - raw.size % RECORD_SIZE].view(RECORD_DTYPE))
    return parts


def boardArrays(records):
    """(N, 64) piece values (pieceType * 2 + colour, EMPTY for none) and the side to move."""
    occupied = (records["occupied"][:, None] & SQUARE_BITS) != 0
    nibbles = np.empty((len(records), 32), dtype=np.int8)
    nibbles[:, 0::2] = records["pieces"] & 15
    nibbles[:, 1::2] = records["pieces"] >> 4
    slot = np.cumsum(occupied, axis=1) - 1  # nibble of each occupied square
    np.clip(slot, 0, 31, out=slot)  # a record of more than 32 pieces is malformed
    pieces = np.take_along_axis(nibbles, slot, axis=1)
    pieces[~occupied] = EMPTY
    return pieces, (records["flags"] & 1).astype(np.int64)


def readGateTable(path):
    """The material gate and the (12, 64) endgame piece-square values that gatetable prints."""
    with open(path) as f:
        gate = int(f.readline().split()[1])
        table = np.loadtxt(f, dtype=np.int32)
    assert table.shape == (12, 64), path
    return gate, table


def passGate(records, gate, table, chunk=1 << 20):
    """Mask of the records whose endgame piece-square sum lies within the gate, the positions
    that the engine gives to the network (decoded a chunk at a time to bound the memory)."""
    keep = np.empty(len(records), dtype=bool)
    padded = np.vstack([table, np.zeros((1, 64), dtype=np.int32)])  # row EMPTY (-1) adds 0
    for first in range(0, len(records), chunk):
        pieces, _ = boardArrays(records[first : first + chunk])
        total = padded[pieces, np.arange(64)].sum(axis=1)
        keep[first : first + chunk] = np.abs(total) <= gate
    return keep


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


def perspectiveInputs(index):
    """Embedding-bag inputs of an (N, 64) index array whose zeros are not features: the flat
    active indices and per-position offsets, and for the backward pass the positions of the
    features sorted by feature, the start of each feature's run and the features."""
    active = index != 0
    counts = active.sum(axis=1)
    offsets = np.zeros(len(index), dtype=np.int64)
    np.cumsum(counts[:-1], out=offsets[1:])
    flat = index[active].astype(np.int64)
    positions = np.repeat(np.arange(len(index), dtype=np.int64), counts)
    order = np.argsort(flat.astype(np.uint16), kind="stable")  # a radix sort (indices < 2^16)
    grouped = flat[order]
    starts = np.flatnonzero(np.diff(grouped, prepend=-1))
    return flat, offsets, positions[order], starts, grouped[starts]


def sideFeatures(pieces, stm):
    """(N, 64) feature indices of the side to move's perspective and of the other one."""
    features = [perspectiveFeatures(pieces, p) for p in (0, 1)]
    black = stm[:, None] == 1
    return np.where(black, features[1], features[0]), np.where(black, features[0], features[1])


def batchInputs(records):
    """Everything one training step needs: the bags of the side to move's and the other
    perspective, the search score and the result (0, 0.5, 1) from the side to move's view."""
    own, other = sideFeatures(*boardArrays(records))
    return (
        perspectiveInputs(own),
        perspectiveInputs(other),
        records["score"].astype(np.float32),
        records["result"].astype(np.float32) / 2,
    )


def encodeFen(fen, score=0, result=1):
    """One record of a FEN (for tests and checks); castling bits K, Q, k, q are 1 to 4."""
    fields = fen.split()
    rows = fields[0].split("/")
    board = [EMPTY] * 64
    for r, row in enumerate(rows):
        file = 0
        for ch in row:
            if ch.isdigit():
                file += int(ch)
            else:
                board[(7 - r) * 8 + file] = PIECE_LETTERS.index(ch)
                file += 1
    record = np.zeros(1, dtype=RECORD_DTYPE)
    occupiedSquares = [s for s in range(64) if board[s] != EMPTY]
    record["occupied"] = sum(1 << s for s in occupiedSquares)
    nibbles = [board[s] for s in occupiedSquares] + [0] * (32 - len(occupiedSquares))
    record["pieces"] = [nibbles[i] | nibbles[i + 1] << 4 for i in range(0, 32, 2)]
    record["score"] = score
    record["result"] = result
    castling = sum(2 << i for i, c in enumerate("KQkq") if c in fields[2])
    record["flags"] = (fields[1] == "b") | castling
    record["epSquare"] = 64 if fields[3] == "-" else (ord(fields[3][0]) - 97) + 8 * (int(fields[3][1]) - 1)
    record["halfMoveClock"] = int(fields[4]) if len(fields) > 4 else 0
    record["fullMove"] = int(fields[5]) if len(fields) > 5 else 1
    return record


def pieceFen(pieces, stm):
    """FEN of a decoded board with no castling and no en-passant right (neither changes the
    network's evaluation, and a right that the generator encodes differently would make the
    engine reject the text)."""
    rows = []
    for rank in range(7, -1, -1):
        row, gap = "", 0
        for file in range(8):
            p = pieces[rank * 8 + file]
            if p == EMPTY:
                gap += 1
                continue
            row += (str(gap) if gap else "") + PIECE_LETTERS[p]
            gap = 0
        rows.append(row + (str(gap) if gap else ""))
    return "/".join(rows) + (" b" if stm else " w") + " - - 0 1"
