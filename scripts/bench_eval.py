#!/usr/bin/env python3
"""Independent checker for a partition into k blocks (default 2): reads an .hgr file and a
partition file (one block id per line) and prints "cut imbalance feasible pins" without any of
zarvel's own code; with `--k K` also km1, the sum over nets of (blocks reached - 1) times the net
weight.

Feasibility of a bisection follows the published balance rule: with b = 50 * epsilon, every block
weighs at most (50 + b)% of the total node weight. For k > 2 a block may weigh at most
floor((1 + epsilon) * ceil(W / k)). Imbalance is max block / ceil(W / k) - 1, as zarvel reports it.

zarvel bounds a block by floor((1 + epsilon) * ceil(W / 2)), which for an odd W can exceed the
published bound by one unit; `--program-epsilon FILE.hgr EPSILON` prints the epsilon to give zarvel
so that its bound is the published one.

With a fixed-vertex file as a fourth argument, a fifth column counts the fixed nodes that the
partition puts outside their block (0 when the constraint holds).
"""
import math
import sys


def data_lines(path):
    with open(path) as f:
        for line in f:
            s = line.strip()
            if s and not s.startswith('%'):
                yield s


def read_hgr(path):
    lines = data_lines(path)
    head = next(lines).split()
    num_nets, num_nodes = int(head[0]), int(head[1])
    fmt = int(head[2]) if len(head) > 2 else 0
    net_weights, node_weights = fmt % 10 == 1, fmt // 10 == 1
    nets = []
    for _ in range(num_nets):
        vals = [int(v) for v in next(lines).split()]
        w = vals[0] if net_weights else 1
        pins = vals[1:] if net_weights else vals
        nets.append((w, pins))
    weights = [int(next(lines).split()[0]) for _ in range(num_nodes)] if node_weights else [1] * num_nodes
    return num_nodes, nets, weights


def evaluate(hgr, part_path, eps, k=2):
    num_nodes, nets, weights = read_hgr(hgr)
    part = [int(s) for s in data_lines(part_path)]
    if len(part) != num_nodes or any(b < 0 or b >= k for b in part):
        raise SystemExit(f"{part_path}: expected {num_nodes} block ids in 0..{k - 1}")
    cut = km1 = 0
    for w, pins in nets:
        blocks = {part[p - 1] for p in pins}
        if len(blocks) > 1:
            cut += w
            km1 += (len(blocks) - 1) * w
    total = sum(weights)
    block = [0] * k
    for v, b in enumerate(part):
        block[b] += weights[v]
    heaviest = max(block)
    per = math.ceil(total / k)
    imbalance = heaviest / per - 1
    limit = published_limit(total, eps) if k == 2 else math.floor((1 + eps) * per)
    return cut, imbalance, heaviest <= limit, sum(len(p) for _, p in nets), km1


def fixed_violations(part_path, fixed_path):
    part = [int(s) for s in data_lines(part_path)]
    fixed = [int(s) for s in data_lines(fixed_path)]
    if len(fixed) != len(part):
        raise SystemExit(f"{fixed_path}: expected {len(part)} entries")
    return sum(1 for b, f in zip(part, fixed) if f >= 0 and b != f)


def published_limit(total, eps):
    # heaviest / W <= (50 + 50 eps)%, in integers (hundredths of a percent)
    limit_pct = round((50 + 50 * eps) * 100)
    return limit_pct * total // 10000


def program_epsilon(hgr, eps):
    _, _, weights = read_hgr(hgr)
    total = sum(weights)
    per = math.ceil(total / 2)
    limit = published_limit(total, eps)
    if per == 0 or math.floor((1 + eps) * per) <= limit:
        return eps
    # Half a unit above the limit, so that rounding cannot push the floor either way.
    return (limit + 0.5) / per - 1


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == '--program-epsilon':
        print(repr(program_epsilon(sys.argv[2], float(sys.argv[3]))))
        raise SystemExit(0)
    args = sys.argv[1:]
    k = 2
    if '--k' in args:
        i = args.index('--k')
        k = int(args[i + 1])
        del args[i:i + 2]
    if len(args) not in (3, 4):
        raise SystemExit("usage: bench_eval.py FILE.hgr FILE.part EPSILON [FILE.fixed] [--k K] | "
                         "--program-epsilon FILE.hgr EPSILON")
    cut, imb, ok, pins, km1 = evaluate(args[0], args[1], float(args[2]), k)
    # km1 only when asked for k, so that readers of the older columns keep working.
    extra = f" {km1}" if '--k' in sys.argv else ""
    extra += f" {fixed_violations(args[1], args[3])}" if len(args) == 4 else ""
    print(f"{cut} {imb:.6f} {'yes' if ok else 'no'} {pins}{extra}")
