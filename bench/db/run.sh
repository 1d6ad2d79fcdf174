#!/bin/bash
# Primary-key SELECTs through the layer with the service's pool against the
# same SELECT on one reused Connector/C connection, in one run against one
# server. Uses KELMO_MYSQL_HOST/PORT/USER/PASSWORD when set, else starts the
# local test servers (scripts/servers.sh) for the run.
#   SECONDS_PER_RUN (default 5; 60 with NETNS=1, the time a port stays in TIME-WAIT), THREADS (default 1 and 8),
#   THINK_US (default 100): each thread's pause after each statement, a
#            request's other work between its statements (see db_bench.cc)
#   NETNS=1  each thread count in a network namespace of its own, with its
#            own servers, and net.ipv4.tcp_tw_reuse=0 there: the kernel then
#            keeps every closed connection's local port in TIME-WAIT as it
#            does towards a database on another host (on loopback it would
#            reuse them). Needs root (ip netns), as CI has.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
build=${KELMO_BUILD_DIR:-$root/build}
bin=$build/bench/bench_db_bench
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_db_bench" >&2; exit 2; }

if [ "${NETNS:-0}" = 1 ]; then
  # shellcheck source=bench/lib/netns.sh
  source "$root/bench/lib/netns.sh"
  for threads in ${THREADS:-1 8}; do
    # The servers of the run start inside the namespace (the inner run
    # stops them again before the namespace goes).
    bench_netns "kelmo-bench-db-$$-$threads" env -u KELMO_MYSQL_HOST NETNS=0 THREADS="$threads" \
      SECONDS_PER_RUN="${SECONDS_PER_RUN:-60}" THINK_US="${THINK_US:-100}" "$0"
  done
  exit 0
fi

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
    "${SECONDS_PER_RUN:-5}" "$threads" both "${THINK_US:-100}"
done
