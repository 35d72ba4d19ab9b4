# SPDX-License-Identifier: GPL-3.0-or-later
"""Picks candidate positions for the tactical set from the text lines of our self-play
("<FEN>;score=<s>;result=<r>", as `datagen --text` writes them; scores from the side to move's
view): positions where the mover's move turned out much stronger than its own search scored it
(the opponent's search one ply later sees itself lost), and middlegame positions with a large
advantage, where mates hide. Writes FENs in a seeded random order.

    python3 tools/tactics/candidates.py TEXT COUNT [SEED] > CANDIDATES
"""
import random
import sys


def candidates(path):
    records = []
    for line in open(path):
        fen, score, _ = line.rstrip("\n").split(";")
        records.append((fen, int(score.split("=")[1])))
    for (fen, score), (after, reply) in zip(records, records[1:]):
        pieces = sum(c.isalpha() for c in fen.split()[0])
        sameGame = after.split()[1] != fen.split()[1]
        if pieces >= 10 and sameGame and abs(score) <= 150 and -reply - score >= 350:
            yield fen
        elif pieces >= 14 and 700 <= score <= 3000:
            yield fen


def main():
    found = list(dict.fromkeys(candidates(sys.argv[1])))
    random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7).shuffle(found)
    for fen in found[:int(sys.argv[2])]:
        print(fen)


if __name__ == "__main__":
    main()
