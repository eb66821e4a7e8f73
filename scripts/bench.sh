#!/usr/bin/env bash
# Partitions every .hgr of a folder and a generated set at each epsilon and seed, checks each
# partition with the independent evaluator and writes results.csv, results.md and results.png to
# the output folder.
# Environment: BENCH_DIR (default ../shared/bench next to the repository), SEEDS ("0 1 2 3 4"),
# EPSILONS ("0.04 0.20"), PRESET, OUT (build/bench), ZARVEL_ARGS (extra options, e.g. for tuning),
# NO_PLOT=1 to skip the plot. Generated inputs: FAMILIES ("giant weak mesh3d grid powerlaw", empty
# for none), GEN_SIZES ("4000 10000"; GEN_LARGE=1 adds 30000 and 60000), one input per family and
# size, always generated with seed 1. KS ("2 4 8", must hold 2) are the numbers of blocks; k > 2
# runs recursive bisection only for the seeds KWAY_SEEDS (the first of SEEDS) and the epsilons
# KWAY_EPSILONS ("0.03"), so that the sweep adds about half of the default run's time.
# QUALITY=1 sweeps the search mode instead: config/quality.ini, seed 0, a fixed step budget per
# run (QUALITY_BUDGET, default 24 steps, deterministic) or a time limit (QUALITY_TIME seconds,
# not reproducible), no generated inputs unless FAMILIES is given, bisections only, and search.png:
# the best cut over time of the runs named in TRACE (default "ibm01 ibm04 ibm06 ibm10"; all when
# empty).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
bench_dir=${BENCH_DIR:-$root/../shared/bench}
epsilons=${EPSILONS:-0.04 0.20}
quality=${QUALITY:-}
if [ -n "$quality" ]; then
  seeds=${SEEDS:-0}
  preset=${PRESET:-$root/config/quality.ini}
  out=${OUT:-$build/bench-quality}
  families=${FAMILIES-}
  if [ -n "${QUALITY_TIME:-}" ]; then
    search_args="--time-limit $QUALITY_TIME"
  else
    search_args="--search-budget ${QUALITY_BUDGET:-24}"
  fi
else
  seeds=${SEEDS:-0 1 2 3 4}
  preset=${PRESET:-$root/config/diffrating.ini}
  out=${OUT:-$build/bench}
  families=${FAMILIES-giant weak mesh3d grid powerlaw}
  search_args=
fi
# The search mode bisects only.
ks=${KS:-2 4 8}
[ -n "$quality" ] && ks=2
kway_seeds=${KWAY_SEEDS:-${seeds%% *}}
kway_epsilons=${KWAY_EPSILONS:-0.03}
mkdir -p "$out/inputs" "$out/logs"

gen_sizes=${GEN_SIZES:-4000 10000}
[ -n "${GEN_LARGE:-}" ] && gen_sizes="$gen_sizes 30000 60000"

# Only the inputs of this run (the folder keeps files of earlier runs); generated ones are
# rewritten every time, so they follow the generator.
inputs=()
if [ -d "$bench_dir" ] && compgen -G "$bench_dir/*.hgr" >/dev/null; then
  for f in "$bench_dir"/*.hgr; do
    ln -sf "$(realpath "$f")" "$out/inputs/$(basename "$f")"
    inputs+=("$out/inputs/$(basename "$f")")
  done
else
  echo "no .hgr files in $bench_dir: generated inputs only" >&2
  [ -n "$families" ] || families=circuit
fi
for fam in $families; do
  for n in $gen_sizes; do
    g="$out/inputs/gen-$fam-$((n / 1000))k.hgr"
    "$build/zarvel_gen" --family "$fam" --nodes "$n" --seed 1 >"$g"
    inputs+=("$g")
  done
done

csv=$out/results.csv
echo "instance,k,epsilon,seed,cut,km1,imbalance,feasible,wall_s,cpu_s,peak_kb,pins,zarvel_cut,zarvel_km1" >"$csv"
echo "load: $(uptime)" >&2
for f in "${inputs[@]}"; do
  name=$(basename "$f" .hgr)
  for k in $ks; do
    if [ "$k" = 2 ]; then
      k_epsilons=$epsilons k_seeds=$seeds mode=() log_k=
    else
      k_epsilons=$kway_epsilons k_seeds=$kway_seeds mode=(-m recursive) log_k=-k$k
    fi
    for eps in $k_epsilons; do
      for seed in $k_seeds; do
        rm -f "$f.part.$k"
        # The published balance rule of a bisection, translated into zarvel's epsilon (they differ
        # for odd weights); for k > 2 the bound is zarvel's own, (1 + epsilon) ceil(W/k).
        peps=$eps
        [ "$k" = 2 ] && peps=$(python3 "$root/scripts/bench_eval.py" --program-epsilon "$f" "$eps")
        # ZARVEL_ARGS is split into words on purpose
        # shellcheck disable=SC2086
        /usr/bin/time -f "%e %U %M" -o "$out/time.txt" \
          "$build/zarvel" -h "$f" -k "$k" "${mode[@]}" -p "$preset" -e "$peps" --seed "$seed" -w true \
          $search_args ${ZARVEL_ARGS:-} >"$out/run.log" 2>"$out/logs/$name$log_k-$eps-$seed.err"
        read -r wall cpu peak <"$out/time.txt"
        zcut=$(sed -n 's/^Hyperedge Cut[^=]*= *//p' "$out/run.log")
        zkm1=$(sed -n 's/^km1[^=]*= *//p' "$out/run.log")
        read -r cut imb ok pins km1 < <(python3 "$root/scripts/bench_eval.py" "$f" "$f.part.$k" "$eps" --k "$k")
        # A bisection prints no km1 line: it equals the cut.
        echo "$name,$k,$eps,$seed,$cut,$km1,$imb,$ok,$wall,$cpu,$peak,$pins,$zcut,${zkm1:-$zcut}" >>"$csv"
        echo "$name k=$k eps=$eps seed=$seed cut=$cut km1=$km1 feasible=$ok wall=${wall}s cpu=${cpu}s" >&2
      done
    done
  done
done

python3 "$root/scripts/bench_report.py" "$csv" "$root/scripts/best_cuts.csv" "$out"
if [ -z "${NO_PLOT:-}" ] && command -v gnuplot >/dev/null; then
  gnuplot -e "datafile='$out/plot.dat'; outfile='$out/results.png'; epsilons='$(cat "$out/plot_epsilons.txt")'" \
    "$root/scripts/bench_plot.gp"
  echo "plot: $out/results.png" >&2
fi
if [ -n "$quality" ]; then
  python3 "$root/scripts/search_trace.py" "$out/logs" "$root/scripts/best_cuts.csv" \
    "$out/search.dat" ${TRACE-ibm01 ibm04 ibm06 ibm10}
  if [ -z "${NO_PLOT:-}" ] && command -v gnuplot >/dev/null && [ -s "$out/search.dat" ]; then
    gnuplot -e "datafile='$out/search.dat'; outfile='$out/search.png'" \
      "$root/scripts/search_plot.gp"
    echo "search plot: $out/search.png" >&2
  fi
fi
