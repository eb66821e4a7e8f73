#!/usr/bin/env python3
"""Writes a fixed-vertex file for an .hgr file: a seed-keyed random share of the nodes is fixed,
the first half of the drawn nodes to block 0 and the rest to block 1, every other node free (-1).

usage: make_fixed.py FILE.hgr FRACTION SEED > FILE.fixed
"""
import random
import sys


def num_nodes(path):
    with open(path) as f:
        for line in f:
            s = line.strip()
            if s and not s.startswith('%'):
                return int(s.split()[1])
    raise SystemExit(f"{path}: no header")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        raise SystemExit("usage: make_fixed.py FILE.hgr FRACTION SEED")
    n = num_nodes(sys.argv[1])
    count = round(float(sys.argv[2]) * n)
    drawn = random.Random(int(sys.argv[3])).sample(range(n), count)
    blocks = [-1] * n
    for i, v in enumerate(drawn):
        blocks[v] = 0 if i < count // 2 else 1
    sys.stdout.write(''.join(f"{b}\n" for b in blocks))
