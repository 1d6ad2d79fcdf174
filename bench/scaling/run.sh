#!/usr/bin/env bash
# How the service's throughput grows with the cores it is given: the service
# pinned with taskset to 1, 2, 4 and 8 cores (its I/O threads follow its
# CPU affinity), wrk pinned to cores of its own, MariaDB and Redis to the
# cores left, on each benchmark route.
#
#   bench/scaling/run.sh [build-dir]
#     ROUTES="exempt token db"  CORES="1 2 4 8"
#     ROUNDS=3 RUN_SECONDS=10 CONNECTIONS=256
#     SVC_CPUS, WRK_CPUS, SERVER_CPUS   CPU lists for taskset (default: of
#                                 the CPUs this script may use, the first
#                                 max(CORES) for the service; of the rest,
#                                 on routes exempt and token all but the
#                                 last for wrk and the last for Redis and
#                                 MariaDB, on route db two for wrk and the
#                                 others for MariaDB and Redis)
#     WRK_THREADS                 default: one per CPU of wrk
#     TARGET=0.8                  scaling wanted from the first core count to
#                                 the last
#
# One service per core count is started at the beginning, each pinned to the
# first k CPUs of SVC_CPUS (only the measured one has work). In each round
# every core count is measured once, the order rotated each round, so load
# from other work on the machine hits them alike. Each run: an unmeasured 2 s
# warm-up, then wrk -tWRK_THREADS -cCONNECTIONS -dRUN_SECONDS. Per route and
# core count it prints the median requests/s, the scaling against linear
# (rps_k / (k * rps_1), from the medians, and per round), the CPU the service
# used in cores (from /proc/PID/stat), the database server's and Redis's, and
# wrk's (to see that it is not the limit), the time the service's threads
# waited, ready, for a CPU and the CPU that other processes took on the
# service's CPUs (both in cores: other work on the machine), and the 1-minute
# load average at the start of the runs. The database and Redis
# servers are a set of scripts/servers.sh of the run's own, since they are
# pinned.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
bin=$build/kelmoadmin
[[ -x $bin ]] || { echo "no binary at $bin (build first)" >&2; exit 1; }
for tool in wrk taskset jq curl redis-cli python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
routes=${ROUTES:-exempt token db}
read -r -a cores <<<"${CORES:-1 2 4 8}"
rounds=${ROUNDS:-3}
secs=${RUN_SECONDS:-10}
conns=${CONNECTIONS:-256}
target=${TARGET:-0.8}

# --- the CPUs: the service's first, then per route wrk's and the servers'
# CPU lists ("0-3,8") as one CPU a line, and back
expand() { python3 -c 'import sys
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    print("\n".join(map(str, range(int(a), int(b or a) + 1))))' "$1"; }
list() { local IFS=,; echo "$*"; }
mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
max_k=$(printf '%s\n' "${cores[@]}" | sort -n | tail -1)
if [[ -n ${SVC_CPUS:-} ]]; then
  mapfile -t svc_cpus < <(expand "$SVC_CPUS")
else
  svc_cpus=("${allowed[@]:0:max_k}")
fi
((${#svc_cpus[@]} >= max_k)) || { echo "${#svc_cpus[@]} CPUs for the service: fewer than $max_k" >&2; exit 1; }
rest=()
for c in "${allowed[@]}"; do [[ " ${svc_cpus[*]} " == *" $c "* ]] || rest+=("$c"); done
((${#rest[@]} >= 3)) || { echo "${#rest[@]} CPUs left beside the service's: too few for wrk and the servers" >&2; exit 1; }
# exempt and token: all but one for wrk, Redis (and the idle MariaDB) on
# the last; db: two for wrk, the rest for MariaDB, whose CPU per request
# is the largest.
layout() {  # route: sets wrk_cpus and server_cpus
  local n=${#rest[@]} w=$((${#rest[@]} - 1))
  [[ $1 == db ]] && w=2
  wrk_cpus=${WRK_CPUS:-$(list "${rest[@]:0:w}")}
  server_cpus=${SERVER_CPUS:-$(list "${rest[@]:w:n-w}")}
}

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-scaling
# The servers are pinned: never those of another run.
unset KELMO_MYSQL_HOST KELMO_REDIS_HOST KELMO_ETCD_ADDR
bench_servers
bench_mariadb -e "SET GLOBAL max_connections = 400"
mariadb_pid=$(cat "$(bench_mariadb -N -e 'SELECT @@pid_file')")
redis_pid=$(redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" info server | tr -d '\r' |
  awk -F: '$1 == "process_id" {print $2}')
bench_database
bench_namespace=scaling$$.kelmo

# --- one service per core count, pinned to the first k CPUs of SVC_CPUS
declare -A port pid
extra_pids=()
# shellcheck disable=SC2317 # called by the EXIT trap
stop_services() {
  local p
  for p in "${extra_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${extra_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bench_cleanup
  rm -rf "$work"
}
trap stop_services EXIT
base_work=$work
for k in "${cores[@]}"; do
  mkdir -p "$base_work/k$k"
  cat >"$base_work/k$k/kelmoadmin" <<EOF
#!/bin/sh
exec taskset -c $(list "${svc_cpus[@]:0:k}") "$bin" "\$@"
EOF
  chmod +x "$base_work/k$k/kelmoadmin"
  work=$base_work/k$k bench_service "$base_work/k$k/kelmoadmin"
  port[$k]=$svc_port pid[$k]=$svc_pid
  extra_pids+=("$svc_pid")
  svc_pid=""
done
work=$base_work
bench_route_rows
base=http://127.0.0.1:${port[${cores[0]}]}

ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
# Nanoseconds the process's threads have waited, ready to run, for a CPU.
waited() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $2 } END { printf "%d", n }'; }
# Ticks the CPUs of a list ("0,1,2") have been busy, whoever ran.
busy() { awk -v cpus=",$1," '$1 ~ /^cpu[0-9]/ && index(cpus, "," substr($1, 4) ",") { n += $2 + $3 + $4 + $7 + $8 + $9 } END { printf "%d", n }' /proc/stat; }
now() { date +%s.%N; }
hz=$(getconf CLK_TCK)
out=$work/results.tsv
printf 'route\tround\tcores\trps\tsvc_cores\tdb_cores\tredis_cores\twrk_cores\tsvc_waited\tothers\terrors\tload1\n' >"$out"

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for route in $routes; do
  path=$(bench_route_path "$route" "$base")
  layout "$route"
  wrk_threads=${WRK_THREADS:-$(expand "$wrk_cpus" | wc -l)}
  taskset -a -cp "$server_cpus" "$mariadb_pid" >/dev/null
  taskset -a -cp "$server_cpus" "$redis_pid" >/dev/null
  echo "route $route: service CPUs $(list "${svc_cpus[@]:0:max_k}"), wrk CPUs $wrk_cpus (-t$wrk_threads -c$conns)," \
    "MariaDB and Redis CPUs $server_cpus"
  for k in "${cores[@]}"; do
    code=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:${port[$k]}$path")
    [[ $code == 200 ]] || { echo "$route on $k cores answers HTTP $code" >&2; exit 1; }
  done
  n=${#cores[@]}
  for ((r = 1; r <= rounds; r++)); do
    for ((i = 0; i < n; i++)); do
      k=${cores[$(((i + r - 1) % n))]}
      url="http://127.0.0.1:${port[$k]}$path"
      taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$conns" -d2s "$url" >/dev/null
      load=$(cut -d' ' -f1 /proc/loadavg)
      mine=$(list "${svc_cpus[@]:0:k}")
      s0=$(ticks "${pid[$k]}") d0=$(ticks "$mariadb_pid") q0=$(ticks "$redis_pid") t0=$(now)
      v0=$(waited "${pid[$k]}") b0=$(busy "$mine")
      # times: the CPU of the subshell's children, that is wrk's
      o=$(
        taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$conns" -d"${secs}s" "$url"
        times
      )
      s1=$(ticks "${pid[$k]}") d1=$(ticks "$mariadb_pid") q1=$(ticks "$redis_pid") t1=$(now)
      v1=$(waited "${pid[$k]}") b1=$(busy "$mine")
      rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$o")
      w=$(tail -1 <<<"$o" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub(/s$/, "", a[2]); n += a[1] * 60 + a[2] }
                                  printf "%.3f", n }')
      err=$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(/,/, ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' <<<"$o")
      awk -v OFS='\t' -v route="$route" -v r="$r" -v k="$k" -v rps="$rps" -v hz="$hz" -v t="$t0" -v u="$t1" \
        -v s="$((s1 - s0))" -v d="$((d1 - d0))" -v q="$((q1 - q0))" -v w="$w" -v v="$((v1 - v0))" -v b="$((b1 - b0))" -v err="$err" -v l1="$load" \
        'BEGIN { e = (u - t) * hz; print route, r, k, rps, sprintf("%.2f", s / e), sprintf("%.2f", d / e),
                 sprintf("%.2f", q / e), sprintf("%.2f", w * hz / e),
                 sprintf("%.2f", v / 1e9 * hz / e), sprintf("%.2f", (b - s) / e), err, l1 }' | tee -a "$out"
    done
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 "$here/bench/scaling/summary.py" "$out" "$target"
[[ -n ${KEEP_RESULTS:-} ]] && cp "$out" "$KEEP_RESULTS"
exit 0
