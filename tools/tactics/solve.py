# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a UCI engine over EPD positions with best moves (bm) and reports how many it solves at
each limit, and for each position the depth and nodes from which the engine keeps a best move
(and, for a mate, reports the mate) in the last limit's search. A node limit runs the search
deeper until a line passes the nodes and takes the last line within them (one thread, so the
result does not depend on the machine).

    python3 tools/tactics/solve.py --engine build/tarvolin-pext --option EvalFile=networks/tarvolin-11.nnue \\
        --limit "nodes 100000" --limit "movetime 1000" [--jobs N] [--verbose] tools/tactics/tactics.epd
"""
import argparse
import concurrent.futures

from uci import Engine


def readSet(path):
    positions = []
    for line in open(path):
        if not line.strip():
            continue
        words = line.split()
        fen = " ".join(words[:4])
        operations = " ".join(words[4:])
        best = operations.split("bm ", 1)[1].split(";", 1)[0].split()
        label = operations.split('c0 "', 1)[1].split('"', 1)[0] if 'c0 "' in operations else ""
        positions.append((fen + " 0 1", best, label))
    return positions


def settled(infos, best):
    """Depth and nodes of the first completed line from which the first move stays in best."""
    found = None
    for info in infos:
        if info["bound"]:
            continue
        if info["move"] in best:
            found = found or info
        else:
            found = None
    return found


def mateFound(infos):
    for info in infos:
        if not info["bound"] and info["kind"] == "mate" and info["value"] > 0:
            return info
    return None


def work(args, positions):
    options = [tuple(o.split("=", 1)) for o in args.option]
    engine = Engine(args.engine.split(), [("Threads", 1), ("Hash", args.hash)] + options)
    results = []
    for fen, best, label in positions:
        row = []
        for limit in args.limit:
            move, infos = engine.search(fen, limit, emulate=True)
            row.append((move in best, settled(infos, best), mateFound(infos)))
        results.append((fen, best, label, row))
    engine.close()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--option", action="append", default=[])
    parser.add_argument("--limit", action="append", required=True)
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("set")
    args = parser.parse_args()
    positions = readSet(args.set)
    chunks = [positions[i::args.jobs] for i in range(args.jobs)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = [r for chunk in pool.map(lambda c: work(args, c), chunks) for r in chunk]
    results.sort(key=lambda r: positions.index((r[0], r[1], r[2])))
    if args.verbose:
        for fen, best, label, row in results:
            solved, keep, mate = row[-1]
            keepText = f"keeps from depth {keep['depth']} ({keep['nodes']} nodes)" if keep else "not kept"
            mateText = f"; mate {mate['value']} at depth {mate['depth']} ({mate['nodes']} nodes)" if mate else ""
            print(f"{'+' if solved else '-'} {fen} bm {' '.join(best)} [{label}]: {keepText}{mateText}")
    mates = [r for r in results if r[2].startswith("mate")]
    for i, limit in enumerate(args.limit):
        solved = sum(r[3][i][0] for r in results)
        mateSolved = sum(r[3][i][0] for r in mates)
        print(f"{limit}: solved {solved} of {len(results)} (mates {mateSolved} of {len(mates)})")
    deep = [r[3][-1][1] for r in results if r[3][-1][1]]
    if deep:
        print(f"{args.limit[-1]}: kept best moves {len(deep)}, depth sum {sum(k['depth'] for k in deep)}, "
              f"nodes sum {sum(k['nodes'] for k in deep)}")


if __name__ == "__main__":
    main()
