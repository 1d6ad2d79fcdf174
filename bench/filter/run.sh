#!/bin/bash
# The access filter's decision per request, from the route table, beside the
# former decision from its own exempt list (bench/filter/decide_bench.cc).
#   bench/filter/run.sh            ROUNDS=9 PASSES=2000 by default
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
bin=$build/bench/bench_decide_bench
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_decide_bench" >&2; exit 2; }
"$bin" "${ROUNDS:-9}" "${PASSES:-2000}"
