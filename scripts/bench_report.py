#!/usr/bin/env python3
"""Turns the benchmark CSV into results.md (every run plus a summary against the targets) and
plot.dat for the gnuplot figure. Adds the ratio to the best known cut where one is known."""
import csv
import math
import statistics
import sys
from collections import defaultdict


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float('nan')


def main(results_csv, best_csv, out):
    with open(best_csv) as f:
        best = {(r['instance'], float(r['eps'])): int(r['best_cut']) for r in csv.DictReader(f)}
    with open(results_csv) as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        b = best.get((r['instance'], float(r['epsilon'])))
        r['best'] = str(b) if b else ''
        r['ratio'] = f"{int(r['cut']) / b:.4f}" if b else ''

    with open(results_csv, 'w', newline='') as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        w.writeheader()
        w.writerows(rows)

    lines = ['| instance | epsilon | seed | cut | best | ratio | imbalance | feasible | wall s | cpu s | peak MB |',
             '|---|---|---|---|---|---|---|---|---|---|---|']
    for r in rows:
        mism = '' if r['cut'] == r['zarvel_cut'] else f" (zarvel said {r['zarvel_cut']})"
        lines.append(f"| {r['instance']} | {r['epsilon']} | {r['seed']} | {r['cut']}{mism} | {r['best']} | "
                     f"{r['ratio']} | {float(r['imbalance']):.4f} | {r['feasible']} | {r['wall_s']} | "
                     f"{r['cpu_s']} | {int(r['peak_kb']) / 1024:.1f} |")

    summary = ['', '| figure | value |', '|---|---|']
    eps_values = sorted({r['epsilon'] for r in rows}, key=float)
    seeds = sorted({r['seed'] for r in rows}, key=int)
    for eps in eps_values:
        for label, sel in (('seed ' + seeds[0], lambda r: r['seed'] == seeds[0]), ('all seeds', lambda r: True)):
            ratios = [float(r['ratio']) for r in rows if r['epsilon'] == eps and r['ratio'] and sel(r)]
            summary.append(f"| geometric mean cut/best, eps {eps}, {label} | {geomean(ratios):.4f} |")
    infeasible = [r for r in rows if r['feasible'] != 'yes']
    summary.append(f"| feasible runs | {len(rows) - len(infeasible)} of {len(rows)} |")
    mismatches = sum(r['cut'] != r['zarvel_cut'] for r in rows)
    summary.append(f"| runs where zarvel's cut differs from the evaluator's | {mismatches} |")
    per_inst = defaultdict(list)
    for r in rows:
        per_inst[r['instance']].append(r)
    med_wall = {i: statistics.median(float(r['wall_s']) for r in rs) for i, rs in per_inst.items()}
    med_cpu = {i: statistics.median(float(r['cpu_s']) for r in rs) for i, rs in per_inst.items()}
    summary.append(f"| median over instances of median wall time | {statistics.median(med_wall.values()):.2f} s |")
    summary.append(f"| median over instances of median cpu time | {statistics.median(med_cpu.values()):.2f} s |")
    for i, rs in per_inst.items():
        pins = int(rs[0]['pins'])
        peak = max(int(r['peak_kb']) for r in rs) * 1024
        summary.append(f"| {i}: cpu per pin / peak bytes per pin | {med_cpu[i] / pins * 1e6:.1f} us / {peak / pins:.0f} B |")

    with open(f"{out}/results.md", 'w') as f:
        f.write('\n'.join(lines + summary) + '\n')
    print('\n'.join(summary))

    with open(f"{out}/plot.dat", 'w') as f:
        f.write('# index instance mean_ratio_first_eps mean_ratio_last_eps median_wall_s\n')
        for n, (i, rs) in enumerate(per_inst.items()):
            cols = []
            for eps in (eps_values[0], eps_values[-1]):
                rat = [float(r['ratio']) for r in rs if r['epsilon'] == eps and r['ratio']]
                cols.append(f"{statistics.mean(rat):.4f}" if rat else 'NaN')
            f.write(f"{n} {i} {cols[0]} {cols[1]} {med_wall[i]:.3f}\n")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        raise SystemExit("usage: bench_report.py RESULTS.csv BEST_CUTS.csv OUT_DIR")
    main(*sys.argv[1:])
