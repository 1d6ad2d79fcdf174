#!/usr/bin/env bash
# Where the service's CPU goes on one benchmark route: the service as
# bench/lib/service.sh starts it, wrk -t2 -c64 on the route, perf recording
# the service's threads with DWARF call graphs meanwhile.
#
#   bench/peers/profile.sh ROUTE [build-dir]   ROUTE: exempt, token or db
#     SECONDS_RECORDED=8  PERF_FREQ=999  OUT=<dir for perf.data and the report>
#
# Writes OUT/perf-ROUTE.data and OUT/perf-ROUTE.txt (perf report by symbol,
# children included, down to 0.5%), and prints the requests per second, the
# service's CPU time per request during the recording and where it goes by
# part of the request path (bench/peers/split.py; perf's own unwinding makes
# every figure larger than without it, the shares stay comparable).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
route=${1:?ROUTE: exempt, token or db}
build=$(cd "${2:-$here/build}" && pwd)
secs=${SECONDS_RECORDED:-8}
out=$(mkdir -p "${OUT:-$build/profile}" && cd "${OUT:-$build/profile}" && pwd)
for tool in wrk perf jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-profile

bench_servers
bench_database
bench_service "$build/kelmoadmin"
base=http://127.0.0.1:$svc_port
bench_route_rows
path=$(bench_route_path "$route" "$base")
code=$(curl -sS -o /dev/null -w '%{http_code}' "$base$path")
[[ $code == 200 ]] || { echo "$path answers HTTP $code" >&2; exit 1; }

ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$svc_pid/stat"; }
wrk -t2 -c64 -d2s "$base$path" >/dev/null  # warm-up
wrk -t2 -c64 -d"$((secs + 2))s" "$base$path" >"$work/wrk.txt" &
wrk_pid=$!
sleep 1
t0=$(ticks)
perf record -q -F "${PERF_FREQ:-999}" -g --call-graph dwarf,16384 -p "$svc_pid" -o "$out/perf-$route.data" \
  -- sleep "$secs" 2>/dev/null
t1=$(ticks)
wait "$wrk_pid"
rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
echo "route $route: $rps requests/s, load $(cut -d' ' -f1-3 /proc/loadavg)"
us=$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v r="$rps" -v s="$secs" \
  'BEGIN { printf "%.1f", t / hz / (r * s) * 1e6 }')
echo "service CPU: $us us per request"
perf script -F comm,tid,period,ip,sym,dso -i "$out/perf-$route.data" 2>/dev/null | "$here/bench/peers/split.py" "$us"
perf report -i "$out/perf-$route.data" --no-children --sort symbol --percent-limit 0.5 --stdio 2>/dev/null |
  grep -v '^$' >"$out/perf-$route.txt" || true
echo "profile: $out/perf-$route.data, $out/perf-$route.txt"
