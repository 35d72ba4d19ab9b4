# SPDX-License-Identifier: GPL-3.0-or-later
"""Training positions held compactly: game files kept whole in the native store (gamestore.cpp,
built by make train-native), a few bytes a position, and decoded into records on the fly;
record files as their records.

Sources reads the pieces (file, first record, count) of the data files. The training positions
of game files stay in the store: the records that the trainer keeps are marked there and
numbered one after another in the order they are read; Positions is the sequence of a run's
training positions, whose records are gathered (decoded) batch by batch.
"""

import ctypes
import os

import numpy as np

import gamefile
import records
from errors import ToolError, loadNative

SNAPSHOT_INTERVAL = 4  # records of a game between the records a decoding may start from
READ_CHUNK = 1 << 20  # records decoded, checked and kept at a time
READ_THREADS = min(4, os.cpu_count() or 1)
ERROR_SIZE = 512

_library = None


def library():
    global _library
    if _library is None:
        lib = loadNative("TARVOLIN_GAMESTORE", "libgamestore.so", "game store")
        lib.storeCreate.restype = ctypes.c_void_p
        lib.storeFree.argtypes = [ctypes.c_void_p]
        lib.storeAdd.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        lib.storeRecordCount.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.storeRecordCount.restype = ctypes.c_int64
        lib.storeRecords.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int64, ctypes.c_int64,
                                     ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.storeKeep.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_void_p]
        lib.storeSelect.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.storeSelect.restype = ctypes.c_int64
        lib.storeGather.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.storeBytes.argtypes = [ctypes.c_void_p]
        lib.storeBytes.restype = ctypes.c_int64
        _library = lib
    return _library


class GameStore:
    """Game files in the native store, each known by its number in the store."""

    def __init__(self, interval=SNAPSHOT_INTERVAL):
        self.handle = library().storeCreate(interval)

    def __del__(self):
        if getattr(self, "handle", None):
            library().storeFree(self.handle)

    def add(self, name):
        """Reads a game file into the store; its number there."""
        error = ctypes.create_string_buffer(ERROR_SIZE)
        number = library().storeAdd(self.handle, os.fsencode(name), error, ERROR_SIZE)
        if number < 0:
            raise ToolError(error.value.decode(errors="replace"))
        return number

    def count(self, file):
        return library().storeRecordCount(self.handle, file)

    def records(self, file, first, count, threads=READ_THREADS):
        """The records [first, first + count) of the file, decoded and checked as tune checks
        them (the first that is no training position refused)."""
        out = np.empty(count, dtype=records.RECORD_DTYPE)
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not library().storeRecords(self.handle, file, first, count, out.ctypes.data, threads, error, ERROR_SIZE):
            raise ToolError(error.value.decode(errors="replace"))
        return out

    def keep(self, file, first, mask):
        """Marks the records of the file from first on whose mask is set as kept."""
        mask = np.ascontiguousarray(mask, dtype=np.uint8)
        library().storeKeep(self.handle, file, first, len(mask), mask.ctypes.data)

    def select(self, threads=READ_THREADS):
        """Numbers the kept records of all files, in file order; their count."""
        error = ctypes.create_string_buffer(ERROR_SIZE)
        count = library().storeSelect(self.handle, threads, error, ERROR_SIZE)
        if count < 0:
            raise ToolError(error.value.decode(errors="replace"))
        return count

    def gather(self, numbers, threads=1):
        """The kept records of the numbers (ascending numbers decode fastest)."""
        numbers = np.ascontiguousarray(numbers, dtype=np.int64)
        out = np.empty(len(numbers), dtype=records.RECORD_DTYPE)
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not library().storeGather(self.handle, numbers.ctypes.data, len(numbers), out.ctypes.data, threads,
                                     error, ERROR_SIZE):
            raise ToolError(error.value.decode(errors="replace"))
        return out

    def bytes(self):
        return library().storeBytes(self.handle)


def everyRecord(data):
    """The keep() that keeps every record."""
    return np.ones(len(data), dtype=bool)


def recordCount(name):
    """The number of whole records of a record file or a game file (counted from its games'
    bytes), refused when it holds none."""
    if not isGameFile(name):
        return records.recordCount(name)
    store = GameStore()
    count = store.count(store.add(name))
    if count == 0:
        raise ToolError(f"{name}: no records (a record file holds {records.RECORD_SIZE}-byte records)")
    return count


class StoreRun:
    """Kept records of the store numbered first to first + count - 1."""

    def __init__(self, store, first, count):
        self.store, self.first, self.count = store, first, count

    def __len__(self):
        return self.count

    def take(self, indices):
        return self.store.gather(indices + self.first)


class ArrayRun:
    """Records held as they are."""

    def __init__(self, data):
        self.data = data

    def __len__(self):
        return len(self.data)

    def take(self, indices):
        return self.data[indices]


class Positions:
    """Runs of positions one after another (StoreRun, ArrayRun or Positions), indexed by
    arrays of position numbers."""

    def __init__(self, runs):
        self.runs = [r for run in runs for r in (run.runs if isinstance(run, Positions) else [run]) if len(r)]
        self.starts = np.cumsum([0] + [len(r) for r in self.runs])

    def __len__(self):
        return int(self.starts[-1])

    def __getitem__(self, indices):
        indices = np.asarray(indices, dtype=np.int64)
        out = np.empty(len(indices), dtype=records.RECORD_DTYPE)
        run = np.searchsorted(self.starts, indices, side="right") - 1
        for k in np.unique(run):
            chosen = run == k
            out[chosen] = self.runs[k].take(indices[chosen] - self.starts[k])
        return out


class Sources:
    """The data files of a run: game files read into one store, record files as records."""

    def __init__(self, names, interval=SNAPSHOT_INTERVAL):
        self.names, self.interval, self.store, self.kept = names, interval, None, 0
        self.numbers = {}  # the store's number of each file (by its place in names) read

    def storeNumber(self, file):
        """The store's number of the file, read into it at the first call."""
        if self.store is None:
            self.store = GameStore(self.interval)
        if file not in self.numbers:
            self.numbers[file] = self.store.add(self.names[file])
        return self.numbers[file]

    def piece(self, file, first, count, keep, progress, hold):
        """The positions of the run of records of a file that keep(records) (a mask) lets
        through, checked: as records, or with hold the training positions kept in the store."""
        name = self.names[file]
        if not isGameFile(name):
            data = records.readRecordFile(name, progress=progress, first=first, count=count)
            return ArrayRun(data[keep(data)])
        number = self.storeNumber(file)
        store, found = self.store, self.store.count(number)
        if found < first + count:
            raise ToolError(f"{name}: {found} records, fewer than the {first + count} it had when the run started")
        chosen, kept = [], 0
        for start in range(first, first + count, READ_CHUNK):
            data = store.records(number, start, min(READ_CHUNK, first + count - start))
            if progress:
                progress(len(data))
            mask = keep(data)
            if hold:
                store.keep(number, start, mask)
                kept += int(np.count_nonzero(mask))
            else:
                chosen.append(data[mask])
        if not hold:
            return ArrayRun(np.concatenate(chosen))
        run = StoreRun(store, self.kept, kept)
        self.kept += kept
        return run

    def read(self, pieces, keep, progress, hold=False):
        """The positions of the pieces (file, first, count) one after another: Positions with
        hold, which the training positions must be read in file order for, else records."""
        runs = [self.piece(f, first, count, keep, progress, hold) for f, first, count in pieces]
        if hold:
            return Positions(runs)
        return np.concatenate([r.data for r in runs] + [np.zeros(0, dtype=records.RECORD_DTYPE)])

    def finish(self):
        """Readies the kept positions for gathering; once every piece is read."""
        if self.store is not None:
            self.store.select()


def isGameFile(name):
    try:
        return gamefile.isGameFile(name)
    except OSError as error:
        raise ToolError(f"{name}: cannot read ({error.strerror or error})") from None
