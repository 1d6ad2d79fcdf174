#!/bin/bash
# The generic command call to the fake cluster service (16 threads) against
# plain HTTP POSTs of the same bytes to the same fake, in one run. Uses
# KELMO_ETCD_ADDR when set, else starts an etcd of its own on free loopback
# ports. Prints both figures and the ratio; the claim is ratio >= 0.8.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
bin=$build/bench/bench_rpc_bench
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_rpc_bench" >&2; exit 2; }

tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
if [ -z "${KELMO_ETCD_ADDR:-}" ]; then
  free() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  client=$(free); peer=$(free)
  etcd --data-dir "$tmp/etcd" --listen-client-urls "http://127.0.0.1:$client" \
    --advertise-client-urls "http://127.0.0.1:$client" --listen-peer-urls "http://127.0.0.1:$peer" \
    --initial-advertise-peer-urls "http://127.0.0.1:$peer" --initial-cluster "default=http://127.0.0.1:$peer" \
    >"$tmp/etcd.log" 2>&1 &
  pid=$!
  export KELMO_ETCD_ADDR=127.0.0.1:$client
  for _ in $(seq 50); do curl -sf -X POST "http://$KELMO_ETCD_ADDR/v3/kv/range" -d '{"key":"AA=="}' >/dev/null && break; sleep 0.1; done
fi
"$bin" --threads "${THREADS:-16}" --seconds "${SECONDS_PER_ROUND:-1}" --rounds "${ROUNDS:-7}"
