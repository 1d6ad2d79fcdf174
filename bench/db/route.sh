#!/usr/bin/env bash
# The service's database route against raw SELECTs on the same server.
#
#   bench/db/route.sh [build-dir]       ROUNDS=5 RUN_SECONDS=10 by default
#
# GET /rpc/get_room?room_id=... (one room read by its room id; the route
# answers loopback callers) with wrk on loopback, 2 threads and 64
# connections, on the service (file logging on at release level: each
# request's access line and statement line), against bench_db_bench's raw
# mode: 64 threads, each on a Connector/C connection of its own with one
# prepared primary-key SELECT of a room, reused for every call. Each round
# runs the two one after the other for RUN_SECONDS each and takes their
# ratio; on a machine shared with other work the absolute figures swing, the
# ratio of one round much less. Prints every round with the connections the
# database server accepted per second during the service's run (its
# Connections status: the pool's new connections), then min, median and
# max of both rates and of the ratio (target: service/raw >= 0.4 at the
# median).
#
# SERVICE_BIN measures another service binary (an older build, say) with
# this build's bench_db_bench. The servers come from KELMO_MYSQL_*,
# KELMO_REDIS_* and KELMO_ETCD_ADDR when set, else from local test servers
# started for the run. To see where the time goes, profile the service while
# a round runs, e.g. `perf record -g --call-graph dwarf -p <pid> -- sleep 5`
# (the pid is printed at the start).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
bin=${SERVICE_BIN:-$build/kelmoadmin}
raw_bin=$build/bench/bench_db_bench
for f in "$bin" "$raw_bin"; do
  [[ -x $f ]] || { echo "no binary at $f (build first: ninja -C $build kelmoadmin bench_db_bench)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-bench-db

bench_servers
bench_database
bench_namespace=dbroute$$.kelmo
bench_service "$bin"
room=bench-room-1
bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time)
  VALUES ('bench room', '$room', 1, '$room', '2026-01-01 00:00:00');"
url="http://127.0.0.1:$svc_port/rpc/get_room?room_id=$room"
answer=$(curl -fsS "$url")
[[ $answer == *"$room"* ]] || { echo "unexpected answer: $answer" >&2; exit 1; }

rps() {  # url connections seconds
  wrk -t2 -c"$2" -d"$3"s "$1" | awk '/^Requests\/sec:/ {print $2}'
}
server_connections() { bench_mariadb -N -e "SHOW GLOBAL STATUS LIKE 'Connections'" | awk '{print $2}'; }
raw_rps() {  # seconds
  "$raw_bin" "$KELMO_MYSQL_HOST" "$KELMO_MYSQL_PORT" "$KELMO_MYSQL_USER" "${KELMO_MYSQL_PASSWORD:-}" "$1" 64 raw |
    awk '/^raw_selects_per_sec/ {print $2}'
}

# min, median and max of the numbers given
stats() { printf '%s\n' "$@" | bench_stats; }

rounds=${ROUNDS:-5}
secs=${RUN_SECONDS:-10}
echo "service pid $svc_pid ($bin); $rounds rounds of ${secs}s each, wrk -t2 -c64 against 64 raw connections"
svc_all=() raw_all=() ratio_all=() conn_all=()
for ((round = 1; round <= rounds; round++)); do
  c0=$(server_connections)
  svc_rps=$(rps "$url" 64 "$secs")
  c1=$(server_connections)
  raw=$(raw_rps "$secs")
  # The two status queries are connections of their own.
  conns=$(awk -v a="$c0" -v b="$c1" -v s="$secs" 'BEGIN { printf "%.1f", (b - a - 1) / s }')
  ratio=$(awk -v s="$svc_rps" -v r="$raw" 'BEGIN { printf "%.3f", s / r }')
  printf 'round %d: service %s requests/s (database connections opened %s/s), raw %s selects/s, ratio %s\n' \
    "$round" "$svc_rps" "$conns" "$raw" "$ratio"
  svc_all+=("$svc_rps") raw_all+=("$raw") ratio_all+=("$ratio") conn_all+=("$conns")
done
read -r smin smed smax <<<"$(stats "${svc_all[@]}")"
read -r rmin rmed rmax <<<"$(stats "${raw_all[@]}")"
read -r cmin cmed cmax <<<"$(stats "${conn_all[@]}")"
read -r qmin qmed qmax <<<"$(stats "${ratio_all[@]}")"
printf 'service  GET /rpc/get_room: min %.0f median %.0f max %.0f requests/s\n' "$smin" "$smed" "$smax"
printf 'raw      primary-key SELECT: min %.0f median %.0f max %.0f selects/s\n' "$rmin" "$rmed" "$rmax"
printf 'database connections opened during the service runs: min %.1f median %.1f max %.1f per second\n' \
  "$cmin" "$cmed" "$cmax"
awk -v a="$qmin" -v m="$qmed" -v b="$qmax" 'BEGIN { printf "ratio service/raw: min %.2f median %.2f max %.2f (target >= 0.4: %s)\n", a, m, b, (m >= 0.4 ? "met" : "missed") }'
