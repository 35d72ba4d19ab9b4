# SPDX-License-Identifier: GPL-3.0-or-later
"""A UCI engine driven through its pipes, one position search at a time."""
import subprocess


class Engine:
    def __init__(self, command, options=()):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.wait("readyok")

    def send(self, line):
        self.process.stdin.write(line + "\n")

    def wait(self, word):
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("engine ended")
            lines.append(line.split())
            if lines[-1] and lines[-1][0] == word:
                return lines

    def search(self, fen, limit, emulate=False):
        """Searches the position with a fresh table; returns the best move and the info lines
        with a variation (depth, nodes, score kind, value and bound, first move). With emulate,
        for engines without a node limit, "nodes N" runs a deep search stopped at the first
        line past N nodes and answers the first move of the last line within N."""
        self.send("ucinewgame")
        self.send(f"position fen {fen}")
        words = limit.split()
        if words[0] != "nodes" or not emulate:
            self.send(f"go {limit}")
            lines = self.wait("bestmove")
            infos = [parse(w) for w in lines[:-1] if w[:1] == ["info"]]
            return lines[-1][1], [i for i in infos if i]
        budget = int(words[1])
        self.send("go depth 120")
        infos = []
        while True:
            words = self.process.stdout.readline().split()
            if words[:1] == ["bestmove"]:
                last = words[1]
                break
            info = parse(words)
            if info and info["nodes"] > budget:
                self.send("stop")
                last = self.wait("bestmove")[-1][1]
                break
            if info:
                infos.append(info)
        done = [i for i in infos if not i["bound"] and i["multipv"] == 1]
        return (done[-1]["move"] if done else last), infos

    def close(self):
        self.send("quit")
        self.process.wait()


def parse(words):
    """The fields of an info line with a score and a variation, or None."""
    if "score" not in words or "pv" not in words:
        return None
    field = lambda name, default=0: words[words.index(name) + 1] if name in words else default
    s = words.index("score")
    bound = words[s + 3] if len(words) > s + 3 and words[s + 3] in ("lowerbound", "upperbound") else ""
    return {"depth": int(field("depth")), "multipv": int(field("multipv", 1)),
            "nodes": int(field("nodes")), "time": int(field("time")), "kind": words[s + 1],
            "value": int(words[s + 2]), "bound": bound, "move": field("pv")}
