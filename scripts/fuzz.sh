#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a bounded time, one after
# the other. Usage: scripts/fuzz.sh [target...]   (FUZZ_SECONDS per target, default 60)
# The committed seeds in fuzz/corpus/<target> are copied into a working corpus under the build
# folder, so that new inputs found while fuzzing never dirty the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
OUT=${FUZZ_BUILD:-build-fuzz}
CXX=${FUZZ_CXX:-clang++-16}

scripts/install_deps.sh clang-16 libclang-rt-16-dev libfmt-dev

# clang 16 reports an older concepts level than the one libstdc++ 12 asks for before it offers
# std::expected; it implements what <expected> uses, so the level is raised by hand.
FLAGS=(-std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
SRCS=(src/io/hypergraph_io.cc src/ds/hypergraph.cc src/context/context.cc
      src/util/check.cc src/util/parse.cc src/util/format.cc)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(hgr preset partition fixed); fi
mkdir -p "$OUT"
# The library sources are compiled once (instrumented, without a main) and shared by all targets.
objs=()
for src in "${SRCS[@]}"; do
  obj="$OUT/obj/${src//\//_}.o"
  mkdir -p "$OUT/obj"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src -name '*.h' -newer "$obj")" ]; then
    echo "== compiling $src" >&2
    "$CXX" "${FLAGS[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
for t in "${targets[@]}"; do
  echo "== building ${t}_fuzz" >&2
  "$CXX" "${FLAGS[@]}" "fuzz/${t}_fuzz.cc" "${objs[@]}" -lfmt -o "$OUT/${t}_fuzz"
done
for t in "${targets[@]}"; do
  mkdir -p "$OUT/corpus/$t"
  cp -n fuzz/corpus/"$t"/* "$OUT/corpus/$t"/ 2>/dev/null || true
  echo "== running ${t}_fuzz for ${FUZZ_SECONDS}s" >&2
  (cd "$OUT" && "./${t}_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=4096 -rss_limit_mb=2048 \
     -print_final_stats=1 "corpus/$t" 2>&1 | tee "${t}_fuzz.log" | grep -v '^#[0-9]*.*\(NEW\|REDUCE\|pulse\)')
done
