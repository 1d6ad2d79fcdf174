#!/usr/bin/env bash
# Installs the packages, configures and builds; used by test.sh and run.sh.
#   build.sh [TARGET...]   (default: everything)
#   KELMO_BUILD_DIR   build directory (default: build)
#   KELMO_CMAKE_ARGS  further arguments for cmake's configure step
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${KELMO_BUILD_DIR:-build}

scripts/deps.sh
# shellcheck disable=SC2086 # KELMO_CMAKE_ARGS is a list of words
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${KELMO_CMAKE_ARGS:-}
ninja -C "$build" "$@"
