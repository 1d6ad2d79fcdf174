#!/usr/bin/env bash
# HTTP throughput of the service against nginx on the same answer.
#
#   bench/http.sh [build-dir]           ROUNDS=5 RUN_SECONDS=10 by default
#
# GET /kelmoadmin/cluster/box/get_master_port (an exempt route that only the
# access filter and the configuration answer) with wrk on loopback, 2
# threads and 64 connections, on the service (file logging on at release
# level, standard output to /dev/null) and on nginx with 2 worker processes
# answering the same JSON body with "return 200" (access log on). Each round
# runs the two one after the other for RUN_SECONDS each and takes their
# ratio; on a machine shared with other work the absolute figures swing, the
# ratio of one round much less. Prints every round, then min, median and max
# of both and of the ratio (target: service/nginx >= 0.75 at the median),
# then the service's resident memory under 256 connections (target <= 64 MiB).
#
# The database, Redis and the registry come from KELMO_MYSQL_*, KELMO_REDIS_* and
# KELMO_ETCD_ADDR when set, else from local test servers (scripts/servers.sh)
# started for the run. To see where the time goes, profile the service while
# a round runs, e.g. `perf record -g --call-graph dwarf -p <pid> -- sleep 5`
# (the pid is printed at the start).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/kelmoadmin
[[ -x $bin ]] || { echo "no binary at $bin (build first)" >&2; exit 1; }
# The service runs from a directory of its own: the binary is taken by its
# absolute path.
bin=$(cd "$build" && pwd)/kelmoadmin
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "$tool is not installed" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/kelmo-bench.XXXXXX)
# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
nginx_pid=""
cleanup() {
  bench_cleanup
  if [[ -f $work/nginx/nginx.pid ]]; then kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; fi
  [[ -n $nginx_pid ]] && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Database, Redis and registry; the service, file logging on.
bench_servers
bench_database
bench_service "$bin"
path=/kelmoadmin/cluster/box/get_master_port
body=$(curl -fsS "http://127.0.0.1:$svc_port$path")

# nginx with its own prefix, configuration and pid file, in the foreground.
ngx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ngx_port;
    location = $path {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr.txt" &
nginx_pid=$!
wait_http "http://127.0.0.1:$ngx_port$path"

rps() {  # url connections seconds
  wrk -t2 -c"$2" -d"$3"s "$1" | awk '/^Requests\/sec:/ {print $2}'
}

rounds=${ROUNDS:-5}
secs=${RUN_SECONDS:-10}
echo "answer: $body"
echo "service pid $svc_pid; $rounds rounds of ${secs}s each, wrk -t2 -c64"
for ((round = 1; round <= rounds; round++)); do
  svc_rps=$(rps "http://127.0.0.1:$svc_port$path" 64 "$secs")
  ngx_rps=$(rps "http://127.0.0.1:$ngx_port$path" 64 "$secs")
  ratio=$(bench_round "$svc_rps" "$ngx_rps")
  printf 'round %d: service %s requests/s, nginx %s requests/s, ratio %s\n' "$round" "$svc_rps" "$ngx_rps" "$ratio"
done
bench_summary "service  GET $path" "nginx    GET $path" service/nginx 0.75

# Resident memory under 256 connections: the peak seen while wrk runs.
peak=0
wrk -t2 -c256 -d6s "http://127.0.0.1:$svc_port$path" >/dev/null &
wrk_pid=$!
while kill -0 "$wrk_pid" 2>/dev/null; do
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$svc_pid/status" 2>/dev/null || echo 0)
  (( kb > peak )) && peak=$kb
  sleep 0.2
done
wait "$wrk_pid" || true
awk -v kb="$peak" 'BEGIN { m = kb / 1024; printf "service resident memory at 256 connections: %.1f MiB (target <= 64 MiB: %s)\n", m, (m <= 64 ? "met" : "missed") }'
