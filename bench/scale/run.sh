#!/usr/bin/env bash
# The same requests of one tenant on a small platform and on one 100 times
# larger: whether a request costs what it touches or what the platform holds.
#
#   bench/scale/run.sh [build-dir]
#     SCALE=1          1: small 1,000 sites, large 100,000 sites (with 300,000
#                      users, 1,000,000 rooms, 2,000,000 recordings, 1,000,000
#                      statistics and dispatch-log rows, 500,000 room pins,
#                      room members and invitations each, 10,000 boxes,
#                      5,000,000 Redis keys); 0.1 for a quick check
#     RUN_SECONDS=3    wrk's run per route and size (after a 1 s warm-up)
#     CONNECTIONS=4    wrk's connections (one thread)
#     ROWS_REQUESTS=20 requests of a route whose database rows read are
#                      counted (three passes, the least kept)
#     WRITES=3         site and app creations and deletions per size
#     ROUTES=regex     only the routes whose name matches
#     TIMEOUT=60       seconds a single request may take before it counts
#                      as "no answer"
#     SWEEP=0          1: the deletions run as in the first day after the
#                      upgrade, while tokens from before the per-site sets
#                      may live and each deletion also sweeps the keyspace;
#                      0: as once those have expired (the mark of the first
#                      start is set a token's lifetime back), set-only
#
# The small platform is built first and measured, then grown to the large
# one (the tenant's rows stay as they are) and measured again. Per route:
# median and p99 latency (wrk --latency) at both sizes, their ratio, and the
# database rows read per request (the server's Rows_read status around
# ROWS_REQUESTS sequential requests; nothing else uses the database then
# but the service's own box monitor, whence the least of three passes).
# Then per size the site and app creations and deletions (sequential, each
# timed), and the deletion of a site holding 20 tokens beside the Redis
# keys. Targets: large median <= 1.5 x small median, the same rows read
# within a few rows, the deletion with 20 tokens under 1 s.
#
# The run starts servers of its own (scripts/servers.sh), whatever KELMO_*
# name: it writes millions of keys and reads the database server's global
# counters, which no other work may share. They are stopped at the end.
set -euo pipefail
# shellcheck disable=SC2154 # work, svc_pid and svc_port come from bench/lib/service.sh

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
bin=${SERVICE_BIN:-$build/kelmoadmin}
[[ -x $bin ]] || { echo "no binary at $bin (build first: ninja -C $build kelmoadmin)" >&2; exit 1; }
for tool in wrk curl jq redis-cli mariadb awk; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
scale=${SCALE:-1}
secs=${RUN_SECONDS:-3}
conns=${CONNECTIONS:-4}
rows_n=${ROWS_REQUESTS:-20}
writes=${WRITES:-3}
only=${ROUTES:-.}
timeout=${TIMEOUT:-60}
tenant=2
first_filler=1000
small_sites=$(awk -v s="$scale" 'BEGIN { n = int(1000 * s + 0.5); print (n < 1 ? 1 : n) }')
large_sites=$((small_sites * 100))

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
# shellcheck source=bench/scale/seed.sh
source "$here/bench/scale/seed.sh"
bench_begin kelmo-bench-scale
rcli() { redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" "$@"; }

# Millions of keys and the server's global counters: the run takes servers
# of its own whatever KELMO_* name.
unset KELMO_MYSQL_HOST KELMO_REDIS_HOST KELMO_ETCD_ADDR
bench_servers
bench_database
# shellcheck disable=SC2034 # read by bench_service
bench_namespace=scale$$.kelmo
# A port free when chosen may be taken before the service binds it.
start_service() {
  local i
  for i in 1 2 3; do
    bench_service "$bin" && { base=http://127.0.0.1:$svc_port; return 0; }
  done
  return 1
}
start_service
echo "service pid $svc_pid; small platform $small_sites sites, large $large_sites sites (SCALE=$scale)"

enc() { jq -rn --arg t "$1" '$t | @uri'; }
rows_read() { bench_mariadb -N -e "SHOW GLOBAL STATUS LIKE 'Rows_read'" | awk '{print $2}'; }

# What reading the counter itself adds to it.
a=$(rows_read) b=$(rows_read)
status_rows=$((b - a))

# --- the tenant, its sessions and tokens
seed_tenant
session_of() {  # user id, e-mail, roles, site
  local id
  id=s$$-$1-$RANDOM$RANDOM
  rcli set "$id" "{\"id\":$1,\"name\":\"u$1\",\"email\":\"$2\",\"is_company_admin\":$3,\"site_id\":$4,\"status\":0}" \
    ex 86400 >/dev/null
  echo "$id"
}
client=$(session_of "$admin_id" admin@tenant.example 15 "$tenant")
console=$(session_of "$root_id" root@example.com 15 1)
sdk_token() { curl -fsS "$base/kelmoadmin/sdkapi/v2/app/get_token?access_key=$1&secret_key=$2" | jq -r .token; }
token=$(sdk_token "ak$tenant" "sk$tenant")
root_token=$(sdk_token akroot skroot)
room_token=$(curl -fsS "$base/kelmoadmin/kelmo2api/v1/auth/get_room_token?room_id=t-room-0" | jq -r .room_token)
for v in token root_token room_token; do
  [[ -n ${!v} && ${!v} != null ]] || { echo "no $v" >&2; exit 1; }
done
tk=$(enc "$token") rtk=$(enc "$room_token")

# name, target: the tenant's requests (client session, SDK token, console
# session of the platform administrator)
v1=/kelmoadmin/kelmo2api/v1 sdk=/kelmoadmin/sdkapi/v2 cl=/kelmoadmin/cluster
routes=(
  "client.user_get $v1/user/get?user_id=$admin_id&session_id=$client"
  "client.company_get_info $v1/company/get_info?site_id=$tenant&session_id=$client"
  "client.get_organization_info $v1/company/get_organization_info?site_id=$tenant&session_id=$client"
  "client.room_list $v1/room/list?user_id=$admin_id&session_id=$client"
  "client.invited_list $v1/room/get_invited_list?user_id=$admin_id&session_id=$client"
  "client.user_list $v1/room/user_list?user_id=$admin_id&session_id=$client"
  "client.record_list $v1/record/get_record_list?user_id=$admin_id&currpage=1&pagesize=10&session_id=$client"
  "client.site_record_list $v1/record/get_site_record_list?site_id=$tenant&currpage=1&pagesize=10&session_id=$client"
  "sdk.token_issue $sdk/app/get_token?access_key=ak$tenant&secret_key=sk$tenant"
  "sdk.room_read $sdk/room/read?room_id=t-room-0&token=$tk"
  "sdk.record_list $sdk/room/get_record_list?currpage=1&pagesize=10&token=$tk"
  "sdk.record_get $sdk/room/get_record?room_id=t-room-0&token=$tk"
  "sdk.mix_record_get $sdk/room/mix_record/get?room_id=t-room-0&token=$tk"
  "sdk.get_mcu /kelmoadmin/sdk/get_mcu?room_id=t-room-0&access_token=$rtk"
  "console.site_get_tenant $cl/site/get?site_id=$tenant&site_type=0&session_id=$console"
  "console.box_get $cl/box/get?site_id=$tenant&session_id=$console"
  "console.cert_get $cl/cert/get_site_cert?site_id=$tenant&session_id=$console"
  "console.site_box_get $cl/site_box/get?site_id=$tenant&session_id=$console"
  "console.room_box_get $cl/room_box/get?site_id=$tenant&email=admin@tenant.example&currpage=1&pagesize=10&session_id=$console"
  "console.dispatch_log $cl/statistic/query_dispatch_log?room_id=t-room-0&currpage=1&pagesize=10&session_id=$console"
  "console.room_statistics $cl/room/get_statistic_info?room_id=t-room-0&start_time=0&end_time=1900000000&session_id=$console"
  "console.statistic_get_all $cl/statistic/get_all?session_id=$console"
  # The root site's list names every site: last, as the slowest.
  "console.site_get_root $cl/site/get?site_id=1&site_type=0&session_id=$console"
)

# wrk's latency percentile (50% or 99%) in ms
pct_ms() {
  awk -v p="$2" '$1 == p {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    printf "%.3f", (u == "us" ? v / 1000 : u == "s" ? v * 1000 : u == "m" ? v * 60000 : v) }' "$1"
}

# A request that ran out of time goes on in the service (and its queries in
# the database): the service starts again, and the queries of the run's
# database still running are ended, so the next route meets a quiet one.
restart_service() {
  local id
  kill -KILL "$svc_pid" 2>/dev/null || true
  wait "$svc_pid" 2>/dev/null || true
  for id in $(bench_mariadb -N -e "SELECT id FROM information_schema.PROCESSLIST
      WHERE db = '$bench_db' AND command = 'Query' AND id <> CONNECTION_ID()"); do
    bench_mariadb -e "KILL QUERY $id" 2>/dev/null || true
  done
  start_service
  echo "  (the service started again after a request without an answer; pid $svc_pid)" >&2
}

# measure SIZE: every route, one after another; a line per route in
# $work/SIZE: name, p50, p99 (ms), requests timed, rows read per request.
# A route whose single request takes more than a second is timed by SLOW (3)
# requests one after another instead of wrk, and its rows by one request.
measure() {
  local size=$1 r name target took t p50 p99 reqs best pass a b n passes count urls
  : >"$work/$size"
  for r in "${routes[@]}"; do
    read -r name target <<<"$r"
    [[ $name =~ $only ]] || continue
    log_mark=$(bench_mariadb -N "$bench_db" -e "SELECT IFNULL(MAX(id), 0) FROM rtc_cluster_dispatch_log")
    took=$(curl -sS -m "$timeout" -o "$work/answer" -w '%{time_total}' "$base$target" 2>/dev/null || echo fail)
    if [[ $size == small ]]; then printf '  %-32s %s\n' "$name" "$(head -c 160 "$work/answer")" >>"$work/answers"; fi
    if [[ $took == fail ]]; then
      echo "$name - - 0 -" >>"$work/$size"
      restart_service
      continue
    fi
    slow=$(awk -v t="$took" 'BEGIN { print (t > 1 ? 1 : 0) }')
    # The database rows of a request: the least of three passes.
    if ((slow)); then passes=1 count=1; else passes=3 count=$rows_n; fi
    urls=()
    for ((n = 0; n < count; n++)); do urls+=("$base$target"); done
    best=""
    for ((pass = 0; pass < passes; pass++)); do
      a=$(rows_read)
      curl -sS -m "$((timeout * count))" "${urls[@]}" >/dev/null 2>&1 || { best=-; restart_service; break; }
      b=$(rows_read)
      n=$(((b - a - status_rows) / count))
      [[ -z $best || $n -lt $best ]] && best=$n
    done
    if ((slow)); then
      : >"$work/times"
      for ((n = 0; n < ${SLOW:-3}; n++)); do
        # A request without an answer counts as TIMEOUT.
        t=$(curl -sS -m "$timeout" -o /dev/null -w '%{time_total}' "$base$target" 2>/dev/null) ||
          { echo "$((timeout * 1000))" >>"$work/times"; restart_service; break; }
        awk -v t="$t" 'BEGIN { printf "%.3f\n", t * 1000 }' >>"$work/times"
      done
      read -r p50 p99 <<<"$(med_p99 "$work/times")"
      reqs=$(wc -l <"$work/times")
    else
      wrk -t1 -c"$conns" -d1s --timeout "${timeout}s" "$base$target" >/dev/null 2>&1 || true
      wrk -t1 -c"$conns" -d"${secs}s" --timeout "${timeout}s" --latency "$base$target" >"$work/wrk.txt" 2>&1 || true
      reqs=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
      p50=$(pct_ms "$work/wrk.txt" 50%) p99=$(pct_ms "$work/wrk.txt" 99%)
      [[ -n $p50 && ${reqs:-0} -gt 0 ]] || { p50=- p99=-; }
    fi
    echo "$name ${p50:--} ${p99:--} ${reqs:-0} ${best:--}" >>"$work/$size"
    # A dispatch writes its log row: the tenant keeps the rows it had.
    bench_sql "DELETE FROM rtc_cluster_dispatch_log WHERE id > $log_mark"
  done
}

# writes SIZE: site and app creations and deletions, then a site's deletion
# with 20 tokens; a line per operation with the times in ms
# (a write that runs out of its 300 s counts as 300000 ms)
timed() {
  local t
  t=$(curl -sS -m 300 -o "$work/answer" -w '%{time_total}' "$1" 2>/dev/null) || t=300
  awk -v t="$t" 'BEGIN { printf "%.3f\n", t * 1000 }'
}
writes_of() {
  local size=$1 i name company_id app app_id t ms op
  # The service marks its first start; a deletion sweeps the keyspace while
  # tokens issued before it may still live (86,400 s).
  [[ ${SWEEP:-0} == 1 ]] || rcli SET kelmoadmin_token_sets_since $(($(date +%s) - 86401)) >/dev/null
  for op in site_add site_del app_add app_del; do : >"$work/$size.$op"; done
  for ((i = 0; i < writes; i++)); do
    name=bench-$size-$i
    timed "$base$cl/site/add_sdk_site?name=$name&site_id=1&site_type=0&room_access_key=ak$name&room_secret_key=sk$name&session_id=$console" \
      >>"$work/$size.site_add"
    company_id=$(bench_mariadb -N "$bench_db" -e "SELECT id FROM rtc_company WHERE name = '$name'")
    [[ -n $company_id ]] || { echo "no site made: $(cat "$work/answer")" >&2; return 1; }
    if ((i == writes - 1)); then
      # The last site holds 20 tokens of its own.
      for ((t = 0; t < 20; t++)); do sdk_token "ak$name" "sk$name" >/dev/null; done
    fi
    ms=$(timed "$base$cl/site/del_site?company_id=$company_id&session_id=$console")
    if ((i == writes - 1)); then echo "$ms" >"$work/$size.site_del20"; else echo "$ms" >>"$work/$size.site_del"; fi
    app=$(curl -sS -m 300 -o "$work/app" -w '%{time_total}' "$base/kelmoadmin/app/create?appName=$name&token=$(enc "$root_token")") || app=300
    awk -v s="$app" 'BEGIN { printf "%.3f\n", s * 1000 }' >>"$work/$size.app_add"
    app_id=$(jq -r .appId "$work/app" 2>/dev/null || echo null)
    [[ $app_id != null ]] || { echo "no app made: $(cat "$work/app")" >&2; return 1; }
    timed "$base/kelmoadmin/app/delete?appIds=%5B$app_id%5D&token=$(enc "$root_token")" >>"$work/$size.app_del"
  done
}
# median and p99 (the nearest rank) of the numbers in a file
med_p99() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (!NR) { print "- -"; exit }
  i = int(NR * 0.99 + 0.999); if (i > NR) i = NR; printf "%.2f %.2f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[i] }'; }

# --- the small platform
t0=$(date +%s)
step=10000
grow() {  # from to
  local lo
  for ((lo = $1; lo < $2; lo += step)); do
    seed_sites $((first_filler + lo)) $((first_filler + (lo + step < $2 ? lo + step : $2)))
  done
  seed_keys $((first_filler + $1)) $((first_filler + $2))
}
grow 0 "$small_sites"
bench_sql "ANALYZE TABLE rtc_company, rtc_account, rtc_user, rtc_room, rtc_stream_exporter, rtc_room_member,
  rtc_invite_record, rtc_cluster_room_box, rtc_cluster_dispatch_log, rtc_cluster_site_room_statistic,
  rtc_cluster_box, rtc_cluster_site_box" >/dev/null
echo "small platform built in $(($(date +%s) - t0)) s: $(bench_mariadb -N "$bench_db" -e "SELECT COUNT(*) FROM rtc_company") sites, $(rcli DBSIZE) Redis keys"
writes_of small
measure small

# --- the large platform
t0=$(date +%s)
grow "$small_sites" "$large_sites"
bench_sql "ANALYZE TABLE rtc_company, rtc_account, rtc_user, rtc_room, rtc_stream_exporter, rtc_room_member,
  rtc_invite_record, rtc_cluster_room_box, rtc_cluster_dispatch_log, rtc_cluster_site_room_statistic,
  rtc_cluster_box, rtc_cluster_site_box" >/dev/null
counts=$(bench_mariadb -N "$bench_db" -e "SELECT CONCAT_WS(' ', (SELECT COUNT(*) FROM rtc_company), (SELECT COUNT(*) FROM rtc_user),
  (SELECT COUNT(*) FROM rtc_room), (SELECT COUNT(*) FROM rtc_stream_exporter), (SELECT COUNT(*) FROM rtc_cluster_site_room_statistic),
  (SELECT COUNT(*) FROM rtc_cluster_dispatch_log), (SELECT COUNT(*) FROM rtc_cluster_room_box), (SELECT COUNT(*) FROM rtc_cluster_box))")
read -r n_sites n_users n_rooms n_recs n_stats n_logs n_pins n_boxes <<<"$counts"
echo "large platform built in $(($(date +%s) - t0)) s: $n_sites sites, $n_users users, $n_rooms rooms, $n_recs recordings," \
  "$n_stats statistics, $n_logs dispatch-log rows, $n_pins room pins, $n_boxes boxes, $(rcli DBSIZE) Redis keys"
writes_of large
measure large

# --- the table
echo
echo "answers at the small size (first 160 bytes):"
cat "$work/answers"
echo
echo "wrk -t1 -c$conns, ${secs}s per route and size (a route slower than 1 s: ${SLOW:-3} requests in a row);"
echo "latency in ms ($((timeout * 1000)): no answer within TIMEOUT); rows: database rows read per request"
printf '%-32s %9s %9s %9s %9s %7s %8s %8s  %s\n' route small_p50 small_p99 large_p50 large_p99 ratio rows_s rows_l target
met=0 all=0
while read -r name sp50 sp99 _ srows; do
  read -r _ lp50 lp99 _ lrows < <(grep "^$name " "$work/large")
  all=$((all + 1))
  verdict=$(awk -v a="$sp50" -v b="$lp50" -v r="$srows" -v q="$lrows" 'BEGIN {
    if (a == "-" || b == "-") { print "- missed (no answer)"; exit }
    ratio = b / a; d = q - r; if (d < 0) d = -d
    ok = ratio <= 1.5 && r != "-" && q != "-" && d <= 5
    printf "%.2f %s", ratio, (ok ? "met" : "missed") }')
  [[ $verdict == *" met" ]] && met=$((met + 1))
  read -r ratio word <<<"$verdict"
  printf '%-32s %9s %9s %9s %9s %7s %8s %8s  %s\n' "$name" "$sp50" "$sp99" "$lp50" "$lp99" "$ratio" "$srows" "$lrows" "$word"
done <"$work/small"
for op in site_add site_del app_add app_del; do
  read -r s50 s99 <<<"$(med_p99 "$work/small.$op")"
  read -r l50 l99 <<<"$(med_p99 "$work/large.$op")"
  all=$((all + 1))
  verdict=$(awk -v a="$s50" -v b="$l50" 'BEGIN { if (a == "-" || b == "-") { print "- missed"; exit }
    printf "%.2f %s", b / a, (b / a <= 1.5 ? "met" : "missed") }')
  [[ $verdict == *" met" ]] && met=$((met + 1))
  read -r ratio word <<<"$verdict"
  printf '%-32s %9s %9s %9s %9s %7s %8s %8s  %s\n' "console.$op (x$writes)" "$s50" "$s99" "$l50" "$l99" "$ratio" - - "$word"
done
sd=$(cat "$work/small.site_del20") ld=$(cat "$work/large.site_del20")
all=$((all + 1))
awk -v a="$sd" -v b="$ld" -v k="$(rcli DBSIZE)" 'BEGIN {
  printf "site deletion with 20 tokens: %.1f ms small, %.1f ms large beside %d Redis keys (target < 1000 ms: %s)\n", a, b, k, (b < 1000 ? "met" : "missed") }'
((${ld%.*} < 1000)) && met=$((met + 1))
echo "targets met: $met of $all (median ratio <= 1.5 and rows read within 5; deletion < 1 s)"
kill -0 "$svc_pid" 2>/dev/null || echo "the service is gone" >&2
