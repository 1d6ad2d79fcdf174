#!/usr/bin/env bash
# A token-checked route of the service against Redis answering the token
# read that the route costs.
#
#   bench/token.sh [build-dir]          ROUNDS=5 RUN_SECONDS=10 by default
#
# GET /kelmoadmin/sdkapi/v2/room/get_statistic with a live SDK token (the
# access filter reads the token from Redis; the handler does nothing) with
# wrk on loopback, 2 threads and 64 connections, on the service (file
# logging on at release level, standard output to /dev/null); beside it
# redis-benchmark sending the HGET of the same token hash to the same Redis
# server with 64 clients. Each round runs the two one after the other for
# about RUN_SECONDS each and takes their ratio. Prints every round, then
# min, median and max of both and of the ratio (target: service/Redis
# >= 0.8 at the median), what the service sent Redis meanwhile: HGETs
# and PINGs per request and the connections Redis received (target: one
# HGET, no PING and no new connection per request), and the statements the
# database server ran per request (target 0: an account token's route asks
# the database nothing).
#
# The database, Redis and the registry come from KELMO_MYSQL_*, KELMO_REDIS_* and
# KELMO_ETCD_ADDR when set, else from local test servers (scripts/servers.sh)
# started for the run. To see where the time goes, profile the service while
# a round runs, e.g. `perf record -g --call-graph dwarf -p <pid> -- sleep 5`
# (the pid is printed at the start).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
bin=$build/kelmoadmin
[[ -x $bin ]] || { echo "no binary at $bin (build first)" >&2; exit 1; }
for tool in wrk redis-benchmark redis-cli jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-bench

bench_servers
bench_database
bench_service "$bin"
base=http://127.0.0.1:$svc_port

# A site with its API account, and an SDK token of that account.
bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  VALUES ('bench', 2, 'akbench', 'skbench', 1, 0);
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  VALUES ('bench', 'akbench', 'skbench', 2, 1, '2026-01-01 00:00:00');"
token=$(curl -fsS "$base/kelmoadmin/sdkapi/v2/app/get_token?access_key=akbench&secret_key=skbench" | jq -r .token)
[[ -n $token && $token != null ]] || { echo "no token" >&2; exit 1; }
enc_token=$(jq -rn --arg t "$token" '$t | @uri')
path=/kelmoadmin/sdkapi/v2/room/get_statistic
url="$base$path?token=$enc_token"
code=$(curl -sS -o /dev/null -w '%{http_code}' "$url")
[[ $code == 200 ]] || { echo "$path answers HTTP $code" >&2; exit 1; }
refused=$(curl -fsS "$base$path?token=dead")
[[ $refused == *'"ret":40003'* ]] || { echo "a dead token is not refused: $refused" >&2; exit 1; }

# The refused token above is one logged failure; what the rounds add is counted.
token_failures() { cat "$work"/svc/logs/*.log 2>/dev/null | grep -c 'error get key(token):' || true; }
failures_before=$(token_failures)

rcli() { redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" "$@"; }
calls() {  # command: its calls so far
  rcli info commandstats | tr -d '\r' | awk -F'[=:,]' -v c="cmdstat_$1" '$1 == c { print $3; found = 1 } END { if (!found) print 0 }'
}
received() { rcli info stats | tr -d '\r' | awk -F: '$1 == "total_connections_received" { print $2 }'; }
# Statements the database server ran so far, those of this question included.
questions() { bench_mariadb -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $2 }'; }
q_a=$(questions) q_b=$(questions)
question_cost=$((q_b - q_a))

rps() {  # url connections seconds: requests/s and requests
  wrk -t2 -c"$2" -d"$3"s "$1" | awk '/^Requests\/sec:/ { r = $2 } / requests in / { n = $1 } END { print r, n }'
}

rounds=${ROUNDS:-5}
secs=${RUN_SECONDS:-10}
echo "service pid $svc_pid; $rounds rounds of ${secs}s each, wrk -t2 -c64 against redis-benchmark -c 64 HGET"
wrk -t2 -c64 -d2s "$url" >/dev/null  # the pools fill
requests=0 hgets=0 pings=0 conns=0 statements=0
for ((round = 1; round <= rounds; round++)); do
  q0=$(questions) h0=$(calls hget) p0=$(calls ping) c0=$(received)
  read -r svc_rps n < <(rps "$url" 64 "$secs")
  h1=$(calls hget) p1=$(calls ping) c1=$(received) q1=$(questions)
  # Each redis-cli above came on a connection of its own.
  requests=$((requests + n)) hgets=$((hgets + h1 - h0)) pings=$((pings + p1 - p0)) conns=$((conns + c1 - c0 - 3))
  statements=$((statements + q1 - q0 - question_cost))
  # As many HGETs as the service answered requests, for about as long.
  count=$(awk -v r="$svc_rps" -v s="$secs" 'BEGIN { n = int(r * s); if (n < 100000) n = 100000; print n }')
  red_rps=$(redis-benchmark -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" -c 64 -n "$count" --csv HGET "$token" "$token" |
            awk -F'"' 'NR == 2 { print $4 }')
  ratio=$(bench_round "$svc_rps" "$red_rps")
  printf 'round %d: service %s requests/s, redis-benchmark HGET %s requests/s, ratio %s\n' "$round" "$svc_rps" "$red_rps" "$ratio"
done
bench_summary "service          GET $path" "redis-benchmark  HGET of the token" service/redis-benchmark 0.8
awk -v n="$requests" -v h="$hgets" -v p="$pings" -v c="$conns" -v q="$statements" 'BEGIN {
  printf "per request: %.3f HGET, %.4f PING, %.4f new Redis connections (%d requests, %d connections; target 1, 0, 0)\n", h / n, p / n, c / n, n, c
  printf "per request: %.4f database statements (%d in all, the service'"'"'s own periodic ones included; target 0)\n", q / n, q }'
# A token check that failed in Redis (an exhausted pool, say) is logged.
echo "token checks that failed in Redis: $(($(token_failures) - failures_before)) (target 0)"
