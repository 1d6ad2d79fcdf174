#!/usr/bin/env bash
# Builds everything and runs every test against freshly started local servers.
#   KELMO_BUILD_DIR   build directory (default: build)
#   KELMO_CMAKE_ARGS  further arguments for cmake's configure step
# Exits with ctest's status; the servers are stopped in every case.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KELMO_BUILD_DIR:-build}

scripts/build.sh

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
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?
exit "$status"
