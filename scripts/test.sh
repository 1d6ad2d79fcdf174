#!/usr/bin/env bash
# Checks the layout of the C++ files (scripts/format.sh) before building and
# the spelling of the type names (scripts/naming.sh) after it, then runs every
# test against freshly started local servers, after the fuzz targets' bounded
# runs (scripts/fuzz.sh, a clang build of its own); then the ThreadSanitizer
# tests (scripts/tsan.sh, a build of its own) against the same servers. A
# failed check ends the run at once, naming what it found.
#   KELMO_BUILD_DIR   build directory (default: build)
#   KELMO_CMAKE_ARGS  further arguments for cmake's configure step of each
#                     build (after -DKELMO_WERROR=ON, which makes every
#                     warning an error)
#   KELMO_FUZZ_SECONDS  run time of each fuzz target (default: 30; 0 skips them)
#   KELMO_TSAN_RUN      0 skips the ThreadSanitizer build and tests (default: 1)
#   CTEST_PARALLEL_LEVEL  tests, and units of the naming check, run at once
#                         (default: the number of processors)
# Exits with the first failed ctest run's status (0 when both passed), or 1
# after a failed check; the servers are stopped in every case. No test passes
# by skipping: a skip fails unless tests/test_main.cc allows it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KELMO_BUILD_DIR:-build}

# The formatter comes with the packages, before anything is built.
scripts/deps.sh
scripts/format.sh
# A warning fails every build made here, and so in CI: the main one (GCC), the
# fuzz targets' (clang) and the ThreadSanitizer tests'.
cmake_args="-DKELMO_WERROR=ON ${KELMO_CMAKE_ARGS:-}"
KELMO_CMAKE_ARGS=$cmake_args scripts/build.sh
KELMO_BUILD_DIR=$build scripts/naming.sh -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
fuzz_seconds=${KELMO_FUZZ_SECONDS:-30}
if ((fuzz_seconds > 0)); then
  KELMO_CMAKE_ARGS=$cmake_args KELMO_FUZZ_SECONDS=$fuzz_seconds scripts/fuzz.sh
fi
# Built before the servers start, like the fuzz targets: a build failure ends
# the run before any test.
tsan_run=${KELMO_TSAN_RUN:-1}
if [[ $tsan_run != 0 ]]; then
  KELMO_CMAKE_ARGS=$cmake_args scripts/tsan.sh build
fi

# The directory is made here, before any server starts, so that the trap
# below always knows what to stop; .temporary tells servers.sh to keep nothing.
servers_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-test.XXXXXX")
touch "$servers_dir/.temporary"
# shellcheck disable=SC2317 # called by the EXIT trap
stop_servers() {
  KELMO_SERVERS_DIR=$servers_dir scripts/servers.sh stop || true
  rm -rf "$servers_dir"
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

KELMO_SERVERS_DIR=$servers_dir scripts/servers.sh start >/dev/null
# shellcheck disable=SC1091
source "$servers_dir/servers.env"

status=0
ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" || status=$?
if [[ $tsan_run != 0 ]]; then
  tsan_status=0
  scripts/tsan.sh run || tsan_status=$?
  ((status != 0)) || status=$tsan_status
fi
exit "$status"
