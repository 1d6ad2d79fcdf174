#!/bin/bash
# ValidToken through the pool (mode "alone", 64 threads) against redis-benchmark
# sending the same HGET with 64 clients, in one run against one server.
# Uses KELMO_REDIS_HOST/PORT when set, else starts a server of its own.
# Prints both figures and the ratio; the claim is ratio >= 0.7.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
bin=$build/bench/bench_valid_token_bench
threads=${THREADS:-64}
seconds=${SECONDS_PER_RUN:-5}
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_valid_token_bench" >&2; exit 2; }

tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
if [ -n "${KELMO_REDIS_HOST:-}" ] && [ -n "${KELMO_REDIS_PORT:-}" ]; then
  host=$KELMO_REDIS_HOST; port=$KELMO_REDIS_PORT
else
  host=127.0.0.1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  redis-server --port "$port" --bind 127.0.0.1 --dir "$tmp" --save "" --appendonly no \
    --daemonize no --logfile "$tmp/redis.log" &
  pid=$!
  for _ in $(seq 50); do redis-cli -h $host -p "$port" ping >/dev/null 2>&1 && break; sleep 0.1; done
fi

out=$("$bin" "$host:$port" "$threads" "$seconds")
ours=$(awk '/^validtoken_calls_per_sec/ {print $2}' <<<"$out")
token=$(awk '/^token/ {print $2}' <<<"$out")
requests=$(awk -v r="$ours" -v s="$seconds" 'BEGIN {n = int(r * s); if (n < 100000) n = 100000; print n}')
theirs=$(redis-benchmark -h "$host" -p "$port" -c "$threads" -n "$requests" --csv HGET "$token" "$token" |
         awk -F'"' 'NR == 2 {print $4}')
redis-cli -h "$host" -p "$port" del "$token" >/dev/null

echo "ValidToken via pool, $threads threads:  $ours calls/s"
echo "redis-benchmark HGET, $threads clients: $theirs requests/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN {r = a / b; printf "ratio %.2f (target >= 0.70): %s\n", r, (r >= 0.7 ? "met" : "NOT met")}'
