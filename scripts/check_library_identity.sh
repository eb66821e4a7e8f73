#!/usr/bin/env bash
# Partitions every .hgr of BENCH_DIR (default ../shared/bench) at SEED (default 0) into K blocks
# (default 2; more by recursive bisection) three ways:
# the program, the C++ library (build/zarvel_api_bisect) and the Python module, and checks that
# the three partitions are byte-identical. Prints one line per circuit with the cut and the CPU
# seconds of the library call alone and of the Python call alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
bench=${BENCH_DIR:-$root/../shared/bench}
seed=${SEED:-0}
k=${K:-2}
mode=()
[ "$k" -gt 2 ] && mode=(-m recursive)
preset=${PRESET:-$root/config/diffrating.ini}
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
circuits=("$bench"/*.hgr)
if ((${#circuits[@]} == 0)); then
  echo "no .hgr files in $bench (set BENCH_DIR)" >&2
  exit 1
fi
status=0
for hgr in "${circuits[@]}"; do
  name=$(basename "$hgr")
  # A link in a scratch directory, so that the program's partition file lands there.
  ln -s "$hgr" "$work/$name"
  "$build/zarvel" -h "$work/$name" -k "$k" "${mode[@]}" -p "$preset" --seed="$seed" -w true \
    >"$work/program.out"
  "$build/zarvel_api_bisect" "$work/$name" "$preset" "$seed" "$k" >"$work/api.part" \
    2>"$work/api.err"
  PYTHONPATH="$build/python" "$python" - "$work/$name" "$preset" "$seed" "$k" >"$work/python.part" \
    2>"$work/python.err" <<'PY'
import sys, time
import zarvel
hg = zarvel.read_hgr(sys.argv[1])
start = time.process_time()
result = zarvel.partition(hg, int(sys.argv[4]), preset=sys.argv[2], seed=int(sys.argv[3]))
spent = time.process_time() - start
sys.stdout.write("".join(f"{b}\n" for b in result.blocks))
sys.stderr.write(f"cut {result.cut} bisect_cpu_s {spent:.3f}\n")
PY
  verdict=same
  cmp -s "$work/$name.part.$k" "$work/api.part" || verdict=DIFFERENT
  cmp -s "$work/$name.part.$k" "$work/python.part" || verdict=DIFFERENT
  [ "$verdict" = same ] || status=1
  cut=$(sed -n 's/^Hyperedge Cut[^=]*= //p' "$work/program.out")
  echo "$name k=$k seed=$seed cut=$cut blocks=$verdict api[$(cat "$work/api.err")]" \
    "python[$(cat "$work/python.err")]"
  rm -f "$work/$name" "$work/$name.part.$k"
done
exit $status
