#!/bin/bash
# Primary-key SELECTs through the layer with the service's pool against the
# same SELECT on one reused Connector/C connection, in one run against one
# server. Uses KELMO_MYSQL_HOST/PORT/USER/PASSWORD when set, else starts the
# local test servers (scripts/servers.sh) for the run.
#   SECONDS_PER_RUN (default 5), THREADS (default 1 and 8)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
build=${KELMO_BUILD_DIR:-$root/build}
bin=$build/bench/bench_db_bench
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_db_bench" >&2; exit 2; }

if [ -z "${KELMO_MYSQL_HOST:-}" ]; then
  dir=$(mktemp -d)
  touch "$dir/.temporary"
  trap 'KELMO_SERVERS_DIR=$dir "$root/scripts/servers.sh" stop >/dev/null || true; rm -rf "$dir"' EXIT
  KELMO_SERVERS_DIR=$dir "$root/scripts/servers.sh" start >/dev/null
  # shellcheck disable=SC1091
  source "$dir/servers.env"
fi
for threads in ${THREADS:-1 8}; do
  "$bin" "$KELMO_MYSQL_HOST" "$KELMO_MYSQL_PORT" "$KELMO_MYSQL_USER" "$KELMO_MYSQL_PASSWORD" \
    "${SECONDS_PER_RUN:-5}" "$threads"
done
