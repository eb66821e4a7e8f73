#!/usr/bin/env python3
"""Turns the benchmark CSV into results.md (every run, the spread over seeds and a summary against
the targets) and plot.dat for the gnuplot figure. The ratio is to the best known cut where one is
known (bisections only), and to the best cut over the seeds of the run otherwise (generated inputs).
Runs with k > 2 get a table of their own: cut, km1, balance and the CPU time against the bisection
of the same input."""
import csv
import math
import statistics
import sys
from collections import defaultdict


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float('nan')


def ratio(cut, ref):
    # A cut of 0 against a reference of 0 is as good as it gets.
    return cut / ref if ref else (1.0 if cut == 0 else float('inf'))


def main(results_csv, best_csv, out):
    with open(best_csv) as f:
        best = {(r['instance'], float(r['eps'])): int(r['best_cut']) for r in csv.DictReader(f)}
    with open(results_csv) as f:
        rows = list(csv.DictReader(f))
    kway = [r for r in rows if r['k'] != '2']
    for r in kway:
        r['best'], r['ratio'], r['known'] = '', '', 'no'
    rows = [r for r in rows if r['k'] == '2']
    if not rows:
        raise SystemExit("bench_report.py: no bisection runs; the other k are compared with them (KS must hold 2)")
    groups = defaultdict(list)  # (instance, epsilon) -> bisection runs, in seed order
    for r in rows:
        groups[(r['instance'], r['epsilon'])].append(r)
    for (inst, eps), rs in groups.items():
        known = best.get((inst, float(eps)))
        ref = known if known is not None else min(int(r['cut']) for r in rs)
        for r in rs:
            r['best'] = str(ref) if known is not None else f"{ref} (seeds)"
            r['ratio'] = f"{ratio(int(r['cut']), ref):.4f}"
            r['known'] = 'yes' if known is not None else 'no'

    with open(results_csv, 'w', newline='') as f:
        w = csv.DictWriter(f, fieldnames=list((rows + kway)[0].keys()))
        w.writeheader()
        w.writerows(rows + kway)

    lines = ['| instance | epsilon | seed | cut | best | ratio | imbalance | feasible | wall s | cpu s | peak MB |',
             '|---|---|---|---|---|---|---|---|---|---|---|']
    for r in rows:
        mism = '' if r['cut'] == r['zarvel_cut'] else f" (zarvel said {r['zarvel_cut']})"
        lines.append(f"| {r['instance']} | {r['epsilon']} | {r['seed']} | {r['cut']}{mism} | {r['best']} | "
                     f"{r['ratio']} | {float(r['imbalance']):.4f} | {r['feasible']} | {r['wall_s']} | "
                     f"{r['cpu_s']} | {int(r['peak_kb']) / 1024:.1f} |")

    spread = ['', 'Spread over seeds (ratio to the best known cut, or to the best seed for generated inputs):', '',
              '| instance | epsilon | seeds | best | median | worst | worst/best | best ratio | worst ratio | median cpu s |',
              '|---|---|---|---|---|---|---|---|---|---|']
    plot = {}  # (instance, epsilon) -> (median ratio, best ratio, worst ratio)
    for (inst, eps), rs in groups.items():
        cuts = sorted(int(r['cut']) for r in rs)
        ratios = sorted(float(r['ratio']) for r in rs)
        cpu = statistics.median(float(r['cpu_s']) for r in rs)
        spread.append(f"| {inst} | {eps} | {len(rs)} | {cuts[0]} | {statistics.median(cuts):g} | {cuts[-1]} | "
                      f"{ratio(cuts[-1], cuts[0]):.4f} | {ratios[0]:.4f} | {ratios[-1]:.4f} | {cpu:.2f} |")
        plot[(inst, eps)] = (statistics.median(ratios), ratios[0], ratios[-1])

    summary = ['', '| figure | value |', '|---|---|']
    eps_values = sorted({r['epsilon'] for r in rows}, key=float)
    seeds = sorted({r['seed'] for r in rows}, key=int)
    for eps in eps_values:
        for label, sel in (('seed ' + seeds[0], lambda r: r['seed'] == seeds[0]), ('all seeds', lambda r: True)):
            ratios = [float(r['ratio']) for r in rows if r['epsilon'] == eps and r['known'] == 'yes' and sel(r)]
            summary.append(f"| geometric mean cut/best known, eps {eps}, {label} | {geomean(ratios):.4f} |")
        first = [(r['instance'], float(r['ratio'])) for r in rows
                 if r['epsilon'] == eps and r['known'] == 'yes' and r['seed'] == seeds[0]]
        if first:
            inst, worst = max(first, key=lambda x: x[1])
            summary.append(f"| largest cut/best known, eps {eps}, seed {seeds[0]} | {worst:.4f} ({inst}) |")
        worst_spread = [(inst, ratio(max(int(r['cut']) for r in rs), min(int(r['cut']) for r in rs)))
                        for (inst, e), rs in groups.items() if e == eps]
        for kind, sel in (('known best', 'yes'), ('generated', 'no')):
            ws = [x for x in worst_spread if groups[(x[0], eps)][0]['known'] == sel]
            if ws:
                inst, w = max(ws, key=lambda x: x[1])
                summary.append(f"| largest worst/best seed, eps {eps}, {kind} | {w:.4f} ({inst}) |")
    infeasible = [r for r in rows if r['feasible'] != 'yes']
    summary.append(f"| feasible runs | {len(rows) - len(infeasible)} of {len(rows)} |")
    mismatches = sum(r['cut'] != r['zarvel_cut'] for r in rows)
    summary.append(f"| runs where zarvel's cut differs from the evaluator's | {mismatches} |")
    per_inst = defaultdict(list)
    for r in rows:
        per_inst[r['instance']].append(r)
    med_wall = {i: statistics.median(float(r['wall_s']) for r in rs) for i, rs in per_inst.items()}
    med_cpu = {i: statistics.median(float(r['cpu_s']) for r in rs) for i, rs in per_inst.items()}
    for label, sel in (('all instances', lambda i: True),
                       ('instances with a known best', lambda i: per_inst[i][0]['known'] == 'yes')):
        walls = [v for i, v in med_wall.items() if sel(i)]
        cpus = [v for i, v in med_cpu.items() if sel(i)]
        if walls:
            summary.append(f"| median over {label} of median wall / cpu time | "
                           f"{statistics.median(walls):.2f} s / {statistics.median(cpus):.2f} s |")
    for i, rs in per_inst.items():
        pins = int(rs[0]['pins'])
        peak = max(int(r['peak_kb']) for r in rs) * 1024
        summary.append(f"| {i}: cpu per pin / peak bytes per pin | {med_cpu[i] / pins * 1e6:.1f} us / {peak / pins:.0f} B |")

    kway_lines = []
    if kway:
        kway_lines = ['', 'k > 2 (recursive bisection; cpu ratio: to the median bisection of the input):', '',
                      '| instance | k | epsilon | seed | cut | km1 | imbalance | feasible | cpu s | cpu ratio | peak MB |',
                      '|---|---|---|---|---|---|---|---|---|---|---|']
        for r in kway:
            mism = '' if (r['cut'], r['km1']) == (r['zarvel_cut'], r['zarvel_km1']) else \
                f" (zarvel said {r['zarvel_cut']} / {r['zarvel_km1']})"
            base = med_cpu.get(r['instance'])
            cpu_ratio = f"{float(r['cpu_s']) / base:.2f}" if base else '-'
            kway_lines.append(f"| {r['instance']} | {r['k']} | {r['epsilon']} | {r['seed']} | {r['cut']} | "
                              f"{r['km1']}{mism} | {float(r['imbalance']):.4f} | {r['feasible']} | {r['cpu_s']} | "
                              f"{cpu_ratio} | {int(r['peak_kb']) / 1024:.1f} |")
        bad = sum(r['feasible'] != 'yes' for r in kway)
        differ = sum((r['cut'], r['km1']) != (r['zarvel_cut'], r['zarvel_km1']) for r in kway)
        kway_lines += ['', f"k > 2: feasible runs {len(kway) - bad} of {len(kway)}; runs where zarvel's cut "
                       f"or km1 differs from the evaluator's: {differ}"]

    with open(f"{out}/results.md", 'w') as f:
        f.write('\n'.join(lines + spread + summary + kway_lines) + '\n')
    print('\n'.join(spread + summary + kway_lines))

    # One block of three columns per epsilon actually run: median ratio, best and worst seed.
    with open(f"{out}/plot.dat", 'w') as f:
        f.write('# index instance ' + ' '.join(f"median_{e} best_{e} worst_{e}" for e in eps_values) +
                ' median_wall_s\n')
        for n, (i, rs) in enumerate(per_inst.items()):
            cols = []
            for eps in eps_values:
                m, lo, hi = plot.get((i, eps), (float('nan'),) * 3)
                cols += [f"{m:.4f}", f"{lo:.4f}", f"{hi:.4f}"]
            f.write(f"{n} {i} {' '.join(cols)} {med_wall[i]:.3f}\n")
    with open(f"{out}/plot_epsilons.txt", 'w') as f:
        f.write(' '.join(eps_values) + '\n')


if __name__ == '__main__':
    if len(sys.argv) != 4:
        raise SystemExit("usage: bench_report.py RESULTS.csv BEST_CUTS.csv OUT_DIR")
    main(*sys.argv[1:])
