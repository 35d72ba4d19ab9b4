# SPDX-License-Identifier: GPL-3.0-or-later
"""Keeps the candidate positions where a deep search of a reference engine (1,000,000 nodes, two
lines) finds a forced mate or a decisive gain (at least 300 cp, 200 cp above the second move)
with a single best move that its shallow search (depth 4) misses; writes them as EPD lines with
bm and the deep score.

    python3 tools/tactics/build_set.py --engine ENGINE --candidates FILE [--jobs N] > SET.epd
"""
import argparse
import concurrent.futures
import threading

from uci import Engine

DEEP = "nodes 1000000"
SHALLOW = "depth 4"


def score(info):
    return 100000 - abs(info["value"]) if info["kind"] == "mate" and info["value"] > 0 else \
        -100000 if info["kind"] == "mate" else info["value"]


def judge(engine, fen):
    engine.send("setoption name MultiPV value 2")
    best, infos = engine.search(fen, DEEP)
    lines = {}
    for i in infos:
        if not i["bound"]:
            lines[i["multipv"]] = i
    engine.send("setoption name MultiPV value 1")
    if 1 not in lines or 2 not in lines or lines[1]["move"] != best:
        return None
    first, second = score(lines[1]), score(lines[2])
    mate = lines[1]["kind"] == "mate" and lines[1]["value"] > 0
    decisive = first >= 300 and first - second >= 200 and second <= 150
    if not (mate and (second < 50000) or decisive):
        return None
    shallowMove, shallow = engine.search(fen, SHALLOW)
    shallowScore = score([i for i in shallow if not i["bound"]][-1])
    if shallowMove == best and (not mate or shallowScore >= 50000) and shallowScore >= first - 150:
        return None
    label = f"mate {lines[1]['value']}" if mate else f"cp {first}"
    return f'{" ".join(fen.split()[:4])} bm {best}; c0 "{label}";'


def work(args, fens, lock):
    engine = Engine(args.engine.split(), [("Threads", 1), ("Hash", 64)])
    for fen in fens:
        line = judge(engine, fen)
        if line:
            with lock:
                print(line, flush=True)
    engine.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--candidates", required=True)
    parser.add_argument("--jobs", type=int, default=1)
    args = parser.parse_args()
    fens = [l.strip() for l in open(args.candidates) if l.strip()]
    chunks = [fens[i::args.jobs] for i in range(args.jobs)]
    lock = threading.Lock()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for future in [pool.submit(work, args, c, lock) for c in chunks]:
            future.result()


if __name__ == "__main__":
    main()
