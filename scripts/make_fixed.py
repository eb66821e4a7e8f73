#!/usr/bin/env python3
"""Writes a fixed-vertex file for an .hgr file: a seed-keyed random share of the nodes is fixed,
the first half of the drawn nodes to block 0 and the rest to block 1, every other node free (-1).

Given a partition file as well, the drawn nodes are fixed to their blocks in that partition
instead. Fixed so, the given partition stays a solution, so a run with the file should reach
about its cut: a way to tell the cost of the constraint from the cost of bad placements.

usage: make_fixed.py FILE.hgr FRACTION SEED [FILE.part] > FILE.fixed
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
    if len(sys.argv) not in (4, 5):
        raise SystemExit("usage: make_fixed.py FILE.hgr FRACTION SEED [FILE.part]")
    n = num_nodes(sys.argv[1])
    count = round(float(sys.argv[2]) * n)
    drawn = random.Random(int(sys.argv[3])).sample(range(n), count)
    part = None
    if len(sys.argv) == 5:
        with open(sys.argv[4]) as f:
            part = [int(t) for t in f.read().split()]
        if len(part) != n:
            raise SystemExit(f"{sys.argv[4]}: expected {n} block ids, found {len(part)}")
    blocks = [-1] * n
    for i, v in enumerate(drawn):
        if part is not None:
            blocks[v] = part[v]
        else:
            blocks[v] = 0 if i < count // 2 else 1
    sys.stdout.write(''.join(f"{b}\n" for b in blocks))
