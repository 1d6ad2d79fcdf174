#!/usr/bin/env bash
# The tests of the units that run threads of their own (the HTTP worker pool,
# the log outputs, the HTTP engine and server, the Redis link pools) built with
# ThreadSanitizer in a build of its own, and run there. A data race, a lock
# taken in two orders or a thread that ended without being joined fails the
# test that showed it, with the stacks of both sides.
#   tsan.sh [build|run]   (default: both)
#   KELMO_TSAN_BUILD_DIR  build directory (default: build-tsan)
#   KELMO_CMAKE_ARGS      carry over (a compiler launcher, say); this build's
#                         own options come last and win
#   CTEST_PARALLEL_LEVEL  tests run at once (default: the number of processors)
# `run` needs the local servers of scripts/servers.sh, as the main tests do:
# source their servers.env first (scripts/test.sh does).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KELMO_TSAN_BUILD_DIR:-build-tsan}
step=${1:-all}

case $step in
  build | run | all) ;;
  *)
    echo "usage: tsan.sh [build|run]" >&2
    exit 2
    ;;
esac

if [[ $step != run ]]; then
  scripts/deps.sh
  # shellcheck disable=SC2086 # KELMO_CMAKE_ARGS is a list of words
  cmake -S . -B "$build" -G Ninja ${KELMO_CMAKE_ARGS:-} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMO_TSAN=ON -DKELMO_SANITIZE=OFF -DKELMO_FUZZ=OFF -DKELMO_BENCH=OFF >/dev/null
  ninja -C "$build" tsan_tests
fi

if [[ $step != build ]]; then
  # No report is suppressed: each one fails the test that printed it.
  export TSAN_OPTIONS="second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  # Tests whose checks are bounds of time set for the speed of the main
  # build: under ThreadSanitizer (several times slower) on a busy machine they
  # miss them with nothing wrong. They run in the main build; here they are
  # left out, and said so.
  slow=(
    # 16 MiB answers, read with at most 5 s between two parts
    'unit\.EngineTest\.AnswerLargerThanTheSocketBufferArrivesWhole'
    'unit\.EngineTest\.OnlyRoutesMarkedInlineRunOnTheIoThread'
    # 64 links to open within the 5 s time-out of the first one's command
    'integration\.RedisAlone\.The65thConcurrentCommandWaitsForALinkWhile64AreHeld'
    # each link back in use within the 1 s after which it is tested
    'integration\.RedisAlone\.SteadyConcurrentCommandsKeepTheirLinksWithoutPings'
  )
  left_out=$(IFS='|'; echo "${slow[*]}")
  echo "tsan.sh: left out for their time bounds (they run in the main build): ${slow[*]//\\/}"
  ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" -E "^($left_out)\$"
fi
