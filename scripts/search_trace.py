#!/usr/bin/env python3
"""Best cut over time of search-mode runs, from the `[search] SECONDS cut=...` lines their standard
error logs carry (one file NAME-EPS-SEED.err per run). Writes one gnuplot data block per run, a
title line first:
seconds and cut / best known cut (the run's final cut where none is known), the last point at the
time the search ended.
Usage: search_trace.py LOG_DIR BEST_CUTS_CSV OUT_DAT [INSTANCE ...]  (no instance: every run)"""
import csv
import os
import re
import sys

IMPROVED = re.compile(r'^\[search\] ([0-9.]+)s cut=(\d+) ')
DONE = re.compile(r'^\[search\] done: \d+ steps in ([0-9.]+)s')


def trace(path):
    points, end = [], None
    with open(path) as f:
        for line in f:
            if m := IMPROVED.match(line):
                points.append((float(m.group(1)), int(m.group(2))))
            elif m := DONE.match(line):
                end = float(m.group(1))
    if points and end is not None:
        points.append((end, points[-1][1]))
    return points


def main(log_dir, best_csv, out, wanted):
    with open(best_csv) as f:
        best = {(r['instance'], float(r['eps'])): int(r['best_cut']) for r in csv.DictReader(f)}
    blocks = []
    for name in sorted(os.listdir(log_dir)):
        if not name.endswith('.err'):
            continue
        instance, eps, seed = name[:-4].rsplit('-', 2)
        if wanted and instance not in wanted:
            continue
        points = trace(os.path.join(log_dir, name))
        if not points:
            continue
        ref = best.get((instance, float(eps)), points[-1][1]) or 1
        rows = '\n'.join(f'{t:.3f} {c / ref:.5f}' for t, c in points)
        # The first line of a block is its title for gnuplot's columnheader.
        blocks.append(f'"{instance} eps={eps} seed={seed}" ratio\n{rows}')
    with open(out, 'w') as f:
        f.write('\n\n\n'.join(blocks) + ('\n' if blocks else ''))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2], sys.argv[3], set(sys.argv[4:]))
