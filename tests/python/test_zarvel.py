"""The Python module: both input forms, agreement with the program, errors and the GIL."""
import math
import os
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest

import zarvel

SOURCE_DIR = os.environ.get("ZARVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
PRESET = os.path.join(SOURCE_DIR, "config", "diffrating.ini")
ZARVEL_BIN = os.environ.get("ZARVEL_BIN", "")
GEN_BIN = os.path.join(os.path.dirname(ZARVEL_BIN), "zarvel_gen")


def generated_hgr(directory, nodes, seed):
    path = os.path.join(directory, f"g{nodes}_{seed}.hgr")
    with open(path, "w") as out:
        subprocess.run([GEN_BIN, "--nodes", str(nodes), "--seed", str(seed)], stdout=out,
                       check=True)
    return path


def read_nets(path):
    """Nets of an unweighted .hgr as lists of 0-based ids, and the node count."""
    with open(path) as f:
        lines = [l for l in f if l.strip() and not l.startswith("%")]
    num_nets, num_nodes = map(int, lines[0].split()[:2])
    return num_nodes, [[int(p) - 1 for p in l.split()] for l in lines[1:1 + num_nets]]


def recount_cut(nets, blocks):
    return sum(1 for net in nets if len({blocks[p] for p in net}) > 1)


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory() as d:
        yield d


def test_lists_arrays_file_and_program_agree(workdir):
    path = generated_hgr(workdir, 1500, 4)
    num_nodes, nets = read_nets(path)
    offsets = np.cumsum([0] + [len(n) for n in nets], dtype=np.uint64)
    pins = np.fromiter((p for n in nets for p in n), dtype=np.uint32)

    from_lists = zarvel.bisect(zarvel.Hypergraph(num_nodes, nets), preset=PRESET, seed=2)
    from_arrays = zarvel.bisect(zarvel.Hypergraph(num_nodes, (offsets, pins)), preset=PRESET,
                                seed=2)
    from_file = zarvel.bisect(zarvel.read_hgr(path), preset=PRESET, seed=2)

    assert isinstance(from_lists.blocks, np.ndarray) and from_lists.blocks.dtype == np.int32
    assert len(from_lists.blocks) == num_nodes
    for other in (from_arrays, from_file):
        assert np.array_equal(other.blocks, from_lists.blocks)
        assert other.cut == from_lists.cut
    assert from_lists.cut == recount_cut(nets, from_lists.blocks)
    assert sum(from_lists.block_weights) == num_nodes

    run = subprocess.run([ZARVEL_BIN, "-h", path, "-k", "2", "-p", PRESET, "--seed=2", "-w",
                          "true"], capture_output=True, text=True, check=True)
    assert f"Hyperedge Cut (minimize)          = {from_lists.cut}\n" in run.stdout
    assert f"Imbalance                          = {from_lists.imbalance:.6f}\n" in run.stdout
    program_blocks = np.loadtxt(path + ".part.2", dtype=np.int32)
    assert np.array_equal(program_blocks, from_lists.blocks)


def test_weights_overrides_and_default_preset():
    nets = [[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [5, 0]]
    hg = zarvel.Hypergraph(6, nets, node_weights=[1, 1, 1, 1, 1, 5], net_weights=[9, 1, 9, 9, 1, 9])
    assert (hg.num_nodes, hg.num_nets, hg.num_pins) == (6, 6, 12)
    assert (hg.total_node_weight, hg.total_net_weight) == (10, 38)
    # Cutting the two light nets leaves 3 and 7, within the bound of 7 that epsilon 0.5 gives.
    r = zarvel.bisect(hg, epsilon=0.5, vcycles=1, objective="cut", time_limit=60)
    assert r.cut == 2
    assert sorted(r.block_weights) == [3, 7]
    assert r.blocks[1] != r.blocks[2] and r.blocks[4] != r.blocks[5]


def test_k_blocks_agree_with_the_program(workdir):
    path = generated_hgr(workdir, 800, 4)
    num_nodes, nets = read_nets(path)
    subprocess.run([ZARVEL_BIN, "-h", path, "-k", "4", "-m", "recursive", "-o", "km1", "-p",
                    PRESET, "--seed", "1", "-w", "true"], check=True, capture_output=True)
    with open(path + ".part.4") as f:
        program_blocks = np.array([int(l) for l in f], dtype=np.int32)
    hg = zarvel.Hypergraph(num_nodes, nets)
    r = zarvel.partition(hg, 4, preset=PRESET, seed=1, objective="km1")
    assert np.array_equal(program_blocks, r.blocks)
    same = zarvel.bisect(hg, preset=PRESET, seed=1, objective="km1", k=4, mode="recursive")
    assert np.array_equal(same.blocks, r.blocks)
    assert r.block_weights == [int(np.sum(r.blocks == b)) for b in range(4)]
    assert r.cut == recount_cut(nets, r.blocks)
    assert r.km1 == sum(len({r.blocks[p] for p in net}) - 1 for net in nets)
    # Two blocks through partition are the plain bisection.
    two = zarvel.partition(hg, 2, preset=PRESET, seed=1)
    assert np.array_equal(two.blocks, zarvel.bisect(hg, preset=PRESET, seed=1).blocks)
    assert len(two.block_weights) == 2


@pytest.mark.parametrize("make, message", [
    (lambda: zarvel.bisect(zarvel.Hypergraph(3, [[0, 1]]), k=3),
     "direct mode computes a single bisection (k=2); for k=3 blocks add `-m recursive` "
     "(recursive bisection)"),
    (lambda: zarvel.partition(zarvel.Hypergraph(3, [[0, 1]]), 4),
     "k=4 blocks are more than the 3 hypernodes of the hypergraph; k may be at most the number "
     "of hypernodes"),
    (lambda: zarvel.partition(zarvel.Hypergraph(3, [[0, 1]]), 1, mode="recursive"),
     "the number of blocks must be at least 2 (requested k=1)"),
    (lambda: zarvel.partition(zarvel.Hypergraph(3, [[0, 1]]), -1), "k=-1 is out of range"),
    (lambda: zarvel.Hypergraph(3, [[0, 3]]), "pin 3 is out of range for 3 hypernodes"),
    (lambda: zarvel.Hypergraph(3, [[0, -1]]), "pin -1 is out of range for 3 hypernodes"),
    (lambda: zarvel.Hypergraph(3, [[0, 1], []]), "hyperedge 1 is empty"),
    (lambda: zarvel.Hypergraph(3, [[0, 1]], node_weights=[1, -2, 1]),
     "hypernode 1 has negative weight -2"),
    (lambda: zarvel.Hypergraph(3, [[0, 1]], net_weights=[1, 1]),
     "2 hyperedge weights for 1 hyperedges"),
    (lambda: zarvel.Hypergraph(3, [[0, 1]], node_weights=[]), "0 hypernode weights for 3 hypernodes"),
    (lambda: zarvel.Hypergraph(3, (np.array([0, 2, 1]), np.array([0, 1]))),
     "the net offsets descend at hyperedge 1: 1 after 2"),
    (lambda: zarvel.Hypergraph(3, (np.array([0, 2]), np.array([0, 1, 2]))),
     "the net offsets end at 2 but there are 3 pins"),
    (lambda: zarvel.Hypergraph(0, []), "the hypergraph has no hypernodes"),
    (lambda: zarvel.bisect(zarvel.Hypergraph(2, [[0, 1]]), epsilon=math.nan),
     "epsilon is not a number"),
    (lambda: zarvel.bisect(zarvel.Hypergraph(2, [[0, 1]]), no_such_key=1),
     "unknown option `no-such-key`"),
    (lambda: zarvel.bisect(zarvel.Hypergraph(2, [[0, 1]]), objective="soc"),
     "invalid objective `soc` (expected: cut, km1)"),
])
def test_bad_input_raises_value_error_with_the_message(make, message):
    with pytest.raises(ValueError) as raised:
        make()
    assert str(raised.value) == message


def test_unreadable_files_raise_os_error(workdir):
    with pytest.raises(OSError) as raised:
        zarvel.read_hgr("/nonexistent/g.hgr")
    assert str(raised.value) == ("could not read hypergraph `/nonexistent/g.hgr`: I/O error: "
                                 "No such file or directory (os error 2)")
    with pytest.raises(OSError) as raised:
        zarvel.bisect(zarvel.Hypergraph(2, [[0, 1]]), preset="/nonexistent/p.ini")
    assert str(raised.value).startswith("could not parse preset `/nonexistent/p.ini`: ")
    bad = os.path.join(workdir, "bad.hgr")
    with open(bad, "w") as f:
        f.write("1 2\n1 3\n")
    with pytest.raises(ValueError) as raised:
        zarvel.read_hgr(bad)
    assert str(raised.value).startswith(f"invalid hypergraph `{bad}`: ")


def test_partitioning_releases_the_gil(workdir):
    hg = zarvel.read_hgr(generated_hgr(workdir, 20000, 7))
    outcome = {}
    worker = threading.Thread(target=lambda: outcome.update(r=zarvel.bisect(hg, preset=PRESET)))
    began = time.perf_counter()
    worker.start()
    ticks = [began]
    while worker.is_alive():
        time.sleep(0.001)
        ticks.append(time.perf_counter())
    worker.join()
    duration = ticks[-1] - began
    longest_gap = max(b - a for a, b in zip(ticks, ticks[1:]))
    # Holding the GIL would stall this thread for the whole call.
    assert "r" in outcome
    assert longest_gap < duration / 2, (longest_gap, duration)
