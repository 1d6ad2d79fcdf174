#!/usr/bin/env bash
# Mixed load on the service binary: several wrk processes at once, one per
# route, for 60 s (LOAD_SECONDS), after a 10 s warm-up (WARM_SECONDS):
#   filter   routes that only the access filter and the configuration answer
#            (get_master_port on the I/O thread, the refused one on a worker)
#   token    routes that check a session or a token in Redis
#   db       routes that read (and, for the dispatch, write) MariaDB
#   rpc      routes that call the cluster service (the fake of tests/support,
#            registered in the same etcd)
# Every answer must be HTTP 200 with the route's expected body; the claims
# are: no bad answer and no socket error on any route; no log line dropped
# (the file log kept up with every request's lines); the service's
# resident memory grows by no more than GROWTH_MIB (4) over the second half
# of the run (the worker pool and the allocator's arenas settle in the first
# half; a leak grows with the requests, so it shows in both halves); and it
# never passes PEAK_MIB (128). Prints each route's figures, the
# memory samples and whether each claim held; exits 1 when one did not.
#
#   bench/load/run.sh [build-dir]
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
# The service runs from a directory of its own: the build directory is taken
# as an absolute path.
build=$(cd "$build" && pwd)
bin=$build/kelmoadmin
fake_cluster=$build/tests/fake_cluster
seconds=${LOAD_SECONDS:-60}
warm=${WARM_SECONDS:-10}
growth_mib=${GROWTH_MIB:-4}
peak_mib=${PEAK_MIB:-128}
for f in "$bin" "$fake_cluster"; do
  [[ -x $f ]] || { echo "no binary at $f (build first)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/kelmo-load.XXXXXX)
# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
cluster_pid=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local p
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  if [[ -n $cluster_pid ]]; then kill -TERM "$cluster_pid" 2>/dev/null && wait "$cluster_pid" 2>/dev/null || true; fi
  bench_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

bench_servers
bench_database
bench_namespace=load$$.kelmo
bench_service "$bin"
base=http://127.0.0.1:$svc_port

# The cluster service's stand-in, found by the service through etcd.
"$fake_cluster" --etcd "$KELMO_ETCD_ADDR" --name "nimbo.kelmo.srv.kelmocluster" >/dev/null 2>"$work/cluster.txt" &
cluster_pid=$!

# Site 2 with its account, a room, a room whose host must be present (its
# parameters ask the cluster), a box and a console user; the box monitor
# probes only site 1's boxes, so the box stays usable.
bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  VALUES ('load', 2, 'akload', 'skload', 1, 0);
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  VALUES ('load', 'akload', 'skload', 2, 1, '2026-01-01 00:00:00');
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time)
  VALUES ('load', 'load-room', 2, 'load-room', '2026-01-01 00:00:00');
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time, is_host_room)
  VALUES ('host', 'host-room', 2, 'host-room', '2026-01-01 00:00:00', '1');
INSERT INTO rtc_cluster_box (code, name, status, online_status, site_id, capability)
  VALUES ('loadbox', 'load box', 1, 1, 2, 1);
INSERT INTO rtc_cluster_box_config (box_code, \`key\`, value, site_id)
  VALUES ('loadbox', '/box/base/domain_name', '127.0.0.1', 2), ('loadbox', '/box/base/http_port', '9', 2);
INSERT INTO rtc_user (name, email, is_company_admin, site_id) VALUES ('load', 'load@example.com', 15, 2);"
user_id=$(bench_mariadb -N "$bench_db" -e "SELECT id FROM rtc_user WHERE email = 'load@example.com'")

# A room token through the service's own route; a session as a login stores it.
token=$(curl -fsS "$base/kelmoadmin/kelmo2api/v1/auth/get_room_token?room_id=load-room" | jq -r .room_token)
[[ -n $token && $token != null ]] || { echo "no room token" >&2; exit 1; }
session=load$$$RANDOM
redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" set "$session" \
  "{\"id\":$user_id,\"name\":\"load\",\"email\":\"load@example.com\",\"is_company_admin\":15,\"site_id\":2}" \
  ex 7200 >/dev/null
enc_token=$(jq -rn --arg t "$token" '$t | @uri')

# kind, connections, target, text every answer must hold
routes=(
  "filter 16 /kelmoadmin/cluster/box/get_master_port \"ret\":0"
  "filter 8 /kelmoadmin/kelmo2api/v1/company/get_info \"ret\":10004"
  "token 16 /rpc/check_auth?access_token=$enc_token \"account\":"
  "token 8 /kelmoadmin/kelmo2api/v1/company/get_info?session_id=$session&site_id=2 \"ret\":0"
  "db 16 /rpc/get_room?room_id=load-room \"room_id\":\"load-room\""
  "db 8 /kelmoadmin/sdk/get_mcu?room_id=load-room&access_token=$enc_token \"ret\":0"
  "rpc 16 /kelmoadmin/kelmo2api/v1/room/get_room_params?room_id=host-room \"ret\":0"
)
for r in "${routes[@]}"; do
  read -r kind conns target want <<<"$r"
  out=$(curl -fsS "$base$target" || true)
  [[ $out == *"$want"* ]] || { echo "$kind $target answers $out, not $want" >&2; exit 1; }
done

# run_all SECONDS TAG: every route at once; wrk's figures in $work/TAG.N
wrk_pids=()
run_all() {
  local i=0 r kind conns target want
  wrk_pids=()
  for r in "${routes[@]}"; do
    read -r kind conns target want <<<"$r"
    wrk -t1 -c"$conns" -d"$1"s --timeout 10s -s "$here/bench/load/route.lua" "$base$target" -- "$want" \
      >"$work/$2.$i" 2>&1 &
    wrk_pids+=($!)
    i=$((i + 1))
  done
}

if ((warm > 0)); then
  run_all "$warm" warm
  wait "${wrk_pids[@]}"
fi
warm_kb=$(rss_kb "$svc_pid")

run_all "$seconds" load
samples=()
peak=0
for ((t = 1; t <= seconds; t++)); do
  sleep 1
  kb=$(rss_kb "$svc_pid")
  samples+=("$kb")
  ((kb > peak)) && peak=$kb
done
wait "${wrk_pids[@]}"
end_kb=$(rss_kb "$svc_pid")

echo "mixed load: ${#routes[@]} routes at once for ${seconds}s after a ${warm}s warm-up (wrk, 1 thread per route)"
printf '%-7s %5s %10s %9s %6s %6s %9s %9s %9s  %s\n' kind conns requests req/s bad errors p50_ms p99_ms max_ms route
status=0 total=0 i=0
for r in "${routes[@]}"; do
  read -r kind conns target want <<<"$r"
  read -r _ reqs bad errs p50 p99 max < <(grep '^RESULT' "$work/load.$i" || echo "RESULT 0 0 1 0 0 0")
  total=$((total + reqs))
  if ((bad > 0 || errs > 0 || reqs == 0)); then
    status=1
    grep '^FIRST_BAD' "$work/load.$i" >&2 || cat "$work/load.$i" >&2
  fi
  shown=${target%%\?*}
  awk -v k="$kind" -v c="$conns" -v n="$reqs" -v s="$seconds" -v b="$bad" -v e="$errs" \
    -v p50="$p50" -v p99="$p99" -v mx="$max" -v r="$shown" \
    'BEGIN { printf "%-7s %5d %10d %9.0f %6d %6d %9.2f %9.2f %9.2f  %s\n", k, c, n, n / s, b, e, p50 / 1000, p99 / 1000, mx / 1000, r }'
  i=$((i + 1))
done
awk -v n="$total" -v s="$seconds" 'BEGIN { printf "all routes: %d requests, %.0f requests/s\n", n, n / s }'
if ((status == 0)); then
  echo "claim: no bad answer and no socket error on any route: met"
else
  echo "claim: no bad answer and no socket error on any route: MISSED"
fi
mid_kb=${samples[$((seconds / 2 - 1))]}
awk -v w="$warm_kb" -v m="$mid_kb" -v e="$end_kb" -v p="$peak" -v g="$growth_mib" -v pm="$peak_mib" 'BEGIN {
  printf "resident memory: %.1f MiB after the warm-up, %.1f MiB at half time, %.1f MiB at the end, peak %.1f MiB\n", w / 1024, m / 1024, e / 1024, p / 1024
  d = (e - m) / 1024
  printf "claim: growth over the second half %.1f MiB <= %d MiB: %s\n", d, g, (d <= g ? "met" : "MISSED")
  printf "claim: peak %.1f MiB <= %d MiB: %s\n", p / 1024, pm, (p / 1024 <= pm ? "met" : "MISSED")
  exit (d <= g && p / 1024 <= pm ? 0 : 1) }' || status=1
echo "memory samples (MiB, one a second): $(printf '%s\n' "${samples[@]}" | awk '{printf "%.0f ", $1 / 1024}')"
# The log kept up: no line was dropped for want of room.
dropped=$(cat "$work"/svc/logs/*.log 2>/dev/null | grep -c 'log output too slow' || true)
if ((dropped == 0)); then
  echo "claim: no log line dropped: met ($(cat "$work"/svc/logs/*.log | wc -l) lines in the log file)"
else
  echo "claim: no log line dropped: MISSED ($dropped notes of dropped lines)"
  status=1
fi
kill -0 "$svc_pid" 2>/dev/null || { echo "the service is gone" >&2; status=1; }
exit "$status"
