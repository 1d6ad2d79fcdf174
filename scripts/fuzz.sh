#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (a build of its own,
# apart from the GCC build) and runs each for a bounded time over its corpus.
#   fuzz.sh [TARGET...]        (default: every target, all at once)
#   KELMO_FUZZ_BUILD_DIR       build directory (default: build-fuzz)
#   KELMO_FUZZ_SECONDS         run time of each target (default: 45)
#   KELMO_FUZZ_JOBS            targets run side by side (default: all)
#   KELMO_FUZZ_KEEP            a directory that receives the new inputs each
#                              target found (to grow the corpora by hand)
# A crash, a failed check, a leak or a hang of a single input fails the run;
# the input is printed and kept in the run's directory.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KELMO_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${KELMO_FUZZ_SECONDS:-45}

scripts/deps.sh
# KELMO_CMAKE_ARGS carry over (a compiler launcher, say); the compiler and the
# options of this build come last and win.
# shellcheck disable=SC2086 # KELMO_CMAKE_ARGS is a list of words
cmake -S . -B "$build" -G Ninja ${KELMO_CMAKE_ARGS:-} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DKELMO_FUZZ=ON -DKELMO_TESTS=OFF -DKELMO_BENCH=OFF >/dev/null
ninja -C "$build" fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cc; do
    n=${f##*/}
    targets+=("${n%_fuzz.cc}")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-fuzz.XXXXXX")
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  if [[ -n ${keep_work:-} ]]; then
    echo "fuzz.sh: inputs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# run NAME: the target over a copy of its corpus; new inputs go to the copy,
# never into the tree.
run() {
  local n=$1 bin=$build/tests/fuzz/fuzz_$1 dir=$work/$1 opts=()
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp tests/fuzz/corpus/"$n"/* "$dir/corpus/" 2>/dev/null || true
  [[ -f tests/fuzz/$n.dict ]] && opts+=("-dict=tests/fuzz/$n.dict")
  ASAN_SYMBOLIZER_PATH=$symbolizer ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" "${opts[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log.txt" 2>&1
}

symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
jobs_max=${KELMO_FUZZ_JOBS:-${#targets[@]}}
declare -A pids=()
status=0
for n in "${targets[@]}"; do
  [[ -x $build/tests/fuzz/fuzz_$n ]] || { echo "fuzz.sh: no target fuzz_$n" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs_max)); do sleep 1; done
  run "$n" &
  pids[$n]=$!
done
for n in "${targets[@]}"; do
  if wait "${pids[$n]}"; then
    runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$work/$n/log.txt")
    cov=$(grep -o 'cov: [0-9]*' "$work/$n/log.txt" | tail -1 | awk '{print $2}')
    printf 'fuzz %-12s %9s inputs in %ss, coverage %s: passed\n' "$n" "${runs:-?}" "$seconds" "${cov:-?}"
  else
    status=1
    keep_work=1
    printf 'fuzz %-12s FAILED; its log:\n' "$n"
    grep -v '^#[0-9]' "$work/$n/log.txt" | tail -n 60
    for a in "$work/$n"/artifacts/*; do
      [[ -f $a ]] || continue
      echo "input $a:"
      od -c "$a" | head -n 20
    done
  fi
  if [[ -n ${KELMO_FUZZ_KEEP:-} ]]; then
    mkdir -p "$KELMO_FUZZ_KEEP/$n"
    cp "$work/$n/corpus/"* "$KELMO_FUZZ_KEEP/$n/" 2>/dev/null || true
  fi
done
((status == 0)) && echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a fault"
exit "$status"
