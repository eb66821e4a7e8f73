#!/usr/bin/env bash
# Partitions every .hgr of a folder at each epsilon and seed, checks each partition with the
# independent evaluator and writes results.csv, results.md and results.png to the output folder.
# Environment: BENCH_DIR (default ../shared/bench next to the repository; a generated set when
# absent), SEEDS ("0 1 2"), EPSILONS ("0.04 0.20"), PRESET, OUT (build/bench), ZARVEL_ARGS
# (extra options, e.g. for tuning), NO_PLOT=1 to skip the plot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
bench_dir=${BENCH_DIR:-$root/../shared/bench}
seeds=${SEEDS:-0 1 2}
epsilons=${EPSILONS:-0.04 0.20}
preset=${PRESET:-$root/config/diffrating.ini}
out=${OUT:-$build/bench}
mkdir -p "$out/inputs"

if [ -d "$bench_dir" ] && compgen -G "$bench_dir/*.hgr" >/dev/null; then
  for f in "$bench_dir"/*.hgr; do ln -sf "$(realpath "$f")" "$out/inputs/$(basename "$f")"; done
else
  echo "no .hgr files in $bench_dir: using generated inputs" >&2
  for n in 10000 20000 40000; do
    [ -s "$out/inputs/gen$n.hgr" ] || "$build/zarvel_gen" --nodes "$n" --seed 1 >"$out/inputs/gen$n.hgr"
  done
fi

csv=$out/results.csv
echo "instance,epsilon,seed,cut,imbalance,feasible,wall_s,cpu_s,peak_kb,pins,zarvel_cut" >"$csv"
echo "load: $(uptime)" >&2
for f in "$out"/inputs/*.hgr; do
  name=$(basename "$f" .hgr)
  for eps in $epsilons; do
    for seed in $seeds; do
      rm -f "$f.part.2"
      # The published balance rule, translated into zarvel's epsilon (they differ for odd weights).
      peps=$(python3 "$root/scripts/bench_eval.py" --program-epsilon "$f" "$eps")
      # ZARVEL_ARGS is split into words on purpose
      # shellcheck disable=SC2086
      /usr/bin/time -f "%e %U %M" -o "$out/time.txt" \
        "$build/zarvel" -h "$f" -k 2 -p "$preset" -e "$peps" --seed "$seed" -w true ${ZARVEL_ARGS:-} \
        >"$out/run.log"
      read -r wall cpu peak <"$out/time.txt"
      zcut=$(sed -n 's/^Hyperedge Cut (minimize) *= *//p' "$out/run.log")
      read -r cut imb ok pins < <(python3 "$root/scripts/bench_eval.py" "$f" "$f.part.2" "$eps")
      echo "$name,$eps,$seed,$cut,$imb,$ok,$wall,$cpu,$peak,$pins,$zcut" >>"$csv"
      echo "$name eps=$eps seed=$seed cut=$cut feasible=$ok wall=${wall}s cpu=${cpu}s" >&2
    done
  done
done

python3 "$root/scripts/bench_report.py" "$csv" "$root/scripts/best_cuts.csv" "$out"
if [ -z "${NO_PLOT:-}" ] && command -v gnuplot >/dev/null; then
  gnuplot -e "datafile='$out/plot.dat'; outfile='$out/results.png'" "$root/scripts/bench_plot.gp"
  echo "plot: $out/results.png" >&2
fi
