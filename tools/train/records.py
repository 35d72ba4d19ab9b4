# SPDX-License-Identifier: GPL-3.0-or-later
"""Packed 32-byte position records of the self-play generator.

Record layout (little-endian): occupied squares (uint64), one nibble per occupied square in
ascending square order (pieceType * 2 + colour), score (int16, side to move's view), result
(uint8: 0 loss, 1 draw, 2 win for the side to move), flags (bit 0 side to move, bits 1-4
castling), en-passant square, half-move clock, full-move number.
"""

import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import gamefile
from errors import ToolError

RECORD_SIZE = 32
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


DATA_SUFFIXES = (".games", ".bin")


def recordFiles(paths):
    """The data files named by paths; a directory stands for its regular files named *.games
    or *.bin (datagen's logs and other files beside them are left out)."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            names = sorted(n for n in os.listdir(path) if n.endswith(DATA_SUFFIXES))
            files += [os.path.join(path, n) for n in names if os.path.isfile(os.path.join(path, n))]
        else:
            files.append(path)
    return files


_decoded = {}  # the last game file decoded: its name, size and time, and its records


def gameRecords(name):
    """The records of a game file, or None for a record file. A game file is decoded whole
    (by gameconv); the last one decoded is kept for the reads of its parts that follow."""
    try:
        if not gamefile.isGameFile(name):
            return None
        found = os.stat(name)
        key = (name, found.st_size, found.st_mtime_ns)
        if key not in _decoded:
            _decoded.clear()
            _decoded[key] = gamefile.readRecords(name, RECORD_DTYPE)
    except OSError as error:
        raise ToolError(f"{name}: cannot read ({error.strerror or error})") from None
    except gamefile.GameFileError as error:
        raise ToolError(str(error)) from None
    return _decoded[key]


def recordCount(name):
    """The number of whole records in the file, refused when it holds none."""
    games = gameRecords(name)
    try:
        count = os.path.getsize(name) // RECORD_SIZE if games is None else len(games)
    except OSError as error:
        raise ToolError(f"{name}: cannot read ({error.strerror or error})") from None
    if count == 0:
        raise ToolError(f"{name}: no records (a record file holds {RECORD_SIZE}-byte records)")
    return count


def readRecordFile(name, workers=4, progress=None, first=0, count=None):
    """The records of a record file or a game file (told apart by their first bytes) from first
    on (count of them, or all whole ones), checked (checkRecords). A partly written last record
    or game (a generator still appending) is left out."""
    games = gameRecords(name)
    if games is not None:
        data = games[first : None if count is None else first + count]
    else:
        try:
            raw = np.fromfile(name, dtype=np.uint8, count=-1 if count is None else count * RECORD_SIZE,
                              offset=first * RECORD_SIZE)
        except OSError as error:
            raise ToolError(f"{name}: cannot read ({error.strerror or error})") from None
        data = raw[: raw.size - raw.size % RECORD_SIZE].view(RECORD_DTYPE)
    if len(data) == 0:
        raise ToolError(f"{name}: no records (a record file holds {RECORD_SIZE}-byte records)")
    if count is not None and len(data) < count:
        raise ToolError(f"{name}: {first + len(data)} records, fewer than the {first + count} it had "
                        "when the run started")
    bad = checkRecords(data, workers, progress)
    if bad is not None:
        index, problem = bad
        index += first
        where = "" if games is not None else f" (byte {index * RECORD_SIZE})"
        raise ToolError(f"{name}: record {index}{where}: {problem}; not a record file?")
    return data


def someRecordFiles(paths):
    """recordFiles(paths), refused when there are none."""
    names = recordFiles(paths)
    if not names:
        raise ToolError(f"no record files in {' '.join(paths)}")
    return names


def loadRecords(paths, workers=4):
    """The checked records of each file, one array per file (readRecordFile)."""
    names = someRecordFiles(paths)
    sizes = [os.path.getsize(n) // RECORD_SIZE if os.path.isfile(n) else 0 for n in names]
    progress = CheckProgress(sum(sizes))
    return [readRecordFile(name, workers, progress) for name in names]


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


SCORE_DECISIVE = 31000  # records never hold a score this large: mate scores are not written


def _squareLists(steps, reach):
    """Per square, the squares reached by each step (file, rank) repeated up to reach times,
    one row per step and -1 beyond the board: (64, len(steps), reach)."""
    table = np.full((64, len(steps), reach), -1, dtype=np.int64)
    for square in range(64):
        for k, (df, dr) in enumerate(steps):
            f, r = square % 8, square // 8
            for n in range(reach):
                f, r = f + df, r + dr
                if not (0 <= f < 8 and 0 <= r < 8):
                    break
                table[square, k, n] = r * 8 + f
    return table


KNIGHT_STEPS = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]
KING_STEPS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]
KNIGHT_FROM = _squareLists(KNIGHT_STEPS, 1)[:, :, 0]
KING_FROM = _squareLists(KING_STEPS, 1)[:, :, 0]
RAYS = _squareLists(KING_STEPS, 7)  # even rows rook directions, odd rows bishop directions
# The squares from which a pawn of each colour attacks a square: white pawns stand below it.
PAWN_FROM = np.stack([_squareLists([(-1, -1), (1, -1)], 1)[:, :, 0],
                      _squareLists([(-1, 1), (1, 1)], 1)[:, :, 0]])
PAWN, KNIGHT, BISHOP, ROOK, QUEEN = range(5)


def _attacked(pieces, square, colour):
    """Mask of the boards whose square is attacked by a piece of the colour (per board)."""
    padded = np.hstack([pieces, np.full((len(pieces), 1), EMPTY, dtype=pieces.dtype)])
    rows = np.arange(len(pieces))[:, None]

    def at(squares):  # piece values at (N, k) squares, -1 meaning off the board
        return padded[rows, np.where(squares < 0, 64, squares)]

    own = lambda kind: kind * 2 + colour[:, None]
    hit = (at(PAWN_FROM[colour, square]) == own(PAWN)).any(axis=1)
    hit |= (at(KNIGHT_FROM[square]) == own(KNIGHT)).any(axis=1)
    hit |= (at(KING_FROM[square]) == own(KING)).any(axis=1)
    for direction in range(8):
        ray = at(RAYS[square, direction])
        first = ray[rows[:, 0], np.argmax(ray != EMPTY, axis=1)]  # EMPTY when the ray is clear
        slider = ROOK if direction % 2 == 0 else BISHOP
        hit |= (first == own(slider)[:, 0]) | (first == own(QUEEN)[:, 0])
    return hit


def recordProblems(records):
    """Per record, the index of its first problem in PROBLEMS, or -1 for a training position:
    a playable position (at most 32 occupied squares, known piece values, one king of each
    colour, at most 16 pieces and 8 pawns of a colour, no pawn on the first or last rank, the
    side not to move not in check), a score inside the mate bounds, a result of 0 to 2, an
    en-passant value of at most 64 and no unknown flag bits."""
    occupied = (records["occupied"][:, None] & SQUARE_BITS) != 0
    pieces, stm = boardArrays(records)
    counts = occupied.sum(axis=1)
    colour = [(pieces >= 0) & (pieces & 1 == c) for c in (0, 1)]
    playable = (counts <= 32) & (pieces < 12).all(axis=1)
    for c in (0, 1):
        playable &= (pieces == KING * 2 + c).sum(axis=1) == 1
        playable &= (colour[c].sum(axis=1) <= 16) & ((pieces == PAWN * 2 + c).sum(axis=1) <= 8)
    backRanks = np.r_[0:8, 56:64]
    playable &= ~((pieces[:, backRanks] >= 0) & (pieces[:, backRanks] >> 1 == PAWN)).any(axis=1)
    candidates = np.flatnonzero(playable)
    them = 1 - stm[candidates]
    theirKing = np.argmax(pieces[candidates] == KING * 2 + them[:, None], axis=1)
    playable[candidates[_attacked(pieces[candidates], theirKing, 1 - them)]] = False
    checks = [~playable, np.abs(records["score"].astype(np.int32)) >= SCORE_DECISIVE,
              records["result"] > 2, records["epSquare"] > 64, records["flags"] >> 5 != 0]
    problem = np.full(len(records), -1)
    for k in reversed(range(len(checks))):
        problem[checks[k]] = k
    return problem


PROBLEMS = ["no playable position", "score beyond the mate bounds", "result past 2",
            "en-passant square past 64", "unknown flag bits"]


def checkRecords(records, workers=4, progress=None, chunk=1 << 18):
    """The index and the problem of the first record that is no training position, or None;
    decoded a chunk at a time on worker threads (numpy releases the interpreter lock), and
    progress(records done) called after each chunk."""
    starts = range(0, len(records), chunk)
    pool = ThreadPoolExecutor(max(1, workers))
    try:  # on a bad record or an interrupt the chunks not yet started are dropped
        for first, problem in zip(starts, pool.map(lambda f: recordProblems(records[f : f + chunk]), starts)):
            bad = np.flatnonzero(problem >= 0)
            if len(bad):
                return first + int(bad[0]), PROBLEMS[problem[bad[0]]]
            if progress:
                progress(len(problem))
    finally:
        pool.shutdown(cancel_futures=True)
    return None


class CheckProgress:
    """Progress of checking the records of the files: a line every `seconds` with the rate and
    the time left."""

    def __init__(self, total, seconds=10.0):
        self.total, self.done, self.seconds = total, 0, seconds
        self.started = self.shown = time.time()

    def __call__(self, count):
        self.done += count
        now = time.time()
        if now - self.shown >= self.seconds:
            rate = self.done / (now - self.started)
            print(f"checking records: {self.done} of {self.total}, {rate:.0f} records/s, "
                  f"{(self.total - self.done) / rate:.0f} s left", flush=True)
            self.shown = now


def readGateTable(path):
    """The material gate and the (12, 64) endgame piece-square values that gatetable prints."""
    try:
        with open(path) as f:
            gate = int(f.readline().split()[1])
            table = np.loadtxt(f, dtype=np.int32, ndmin=2)
    except OSError as error:
        raise ToolError(f"{path}: cannot read ({error.strerror or error})") from None
    except (ValueError, IndexError):
        table = None
    if table is None or table.shape != (12, 64):
        raise ToolError(f"{path}: not the output of gatetable")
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
