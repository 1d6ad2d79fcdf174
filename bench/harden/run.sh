#!/usr/bin/env bash
# The service under a hung database, a huge form field, descriptor exhaustion
# and large downloads: resident memory, CPU and outcomes of each build given.
#
#   bench/harden/run.sh [build-dir ...]     (default: build)
#   SCENARIOS="upload attachment" bench/harden/run.sh ...   (default: all five)
#
# Give the build of the earlier code first and the current one after it to
# see both side by side. Each scenario starts the service anew:
#   freeze      MariaDB frozen with SIGSTOP for FREEZE_SECONDS (20); 300
#               GET /rpc/get_room at once, and 3 GETs of the master-port route
#               (no database) with a 2 s limit while frozen
#   field       POST /kelmoadmin/uploadfile with a 200 MiB "path" field and a
#               small file, at log level release and debug: peak resident
#               memory, CPU time, the answer and the longest log line
#   descriptors the service under `prlimit --nofile=1024`, 1100 connections
#               held open for 6 s: CPU share over 2 s of it, failed accepts
#               over 2 more (when strace is installed), whether a request is
#               served afterwards
#   attachment  four GETs at once of a 256 MiB stored file (200, streamed) and
#               of a 256 MiB ".mp4" (301 to the large-file path): peak resident
#               memory, CPU time, bytes received
#   upload      POST /kelmoadmin/uploadfile of a 200 MiB file without
#               credentials, copied to one box of site 1 (a receiver of
#               bench_harden_load): peak resident memory (all, and anonymous
#               memory alone, sampled every 20 ms: the spilled body is a
#               file mapping, which the kernel may drop at any time), CPU
#               time, the answer, and whether the box received the file's bytes
# Targets (what the current code claims): the master-port route answers 3 of 3
# within 1 s while the room look-ups fail within 35 s; the 200 MiB field
# fails with "fail to upload:multipart: message too large" below 64 MiB
# resident and no log line longer than 8 KiB; under 1024 descriptors the
# service stays below 10% of a core; the downloads stay below 64 MiB resident;
# the upload's anonymous memory stays below 64 MiB and the box gets the file.
# Servers: a fresh local set (scripts/servers.sh), since its MariaDB is frozen.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
((${#builds[@]})) || builds=("$here/build")
load=""
for b in "$here/build" "${builds[@]}"; do
  [[ -x $b/bench/bench_harden_load ]] && { load=$b/bench/bench_harden_load; break; }
done
[[ -n $load ]] || { echo "build first: ninja -C build bench_harden_load" >&2; exit 1; }
for b in "${builds[@]}"; do
  [[ -x $b/kelmoadmin ]] || { echo "no binary at $b/kelmoadmin" >&2; exit 1; }
done
FREEZE_SECONDS=${FREEZE_SECONDS:-20}
SCENARIOS=${SCENARIOS:-freeze field descriptors attachment upload}
tck=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/kelmo-harden.XXXXXX)
svc_pid="" mysql_pid="" box_pid=""
cleanup() {
  [[ -n $mysql_pid ]] && kill -CONT "$mysql_pid" 2>/dev/null || true
  [[ -n $box_pid ]] && kill "$box_pid" 2>/dev/null || true
  stop_service
  KELMO_SERVERS_DIR=$work/servers "$here/scripts/servers.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/servers" && touch "$work/servers/.temporary"
KELMO_SERVERS_DIR=$work/servers "$here/scripts/servers.sh" start >/dev/null
# shellcheck disable=SC1091
source "$work/servers/servers.env"
mysql_pid=$(cat "$work/servers/mysql/mysqld.pid")
sql() { mariadb --defaults-file="$work/servers/mysql/client.cnf" "$@"; }

# Below the kernel's ephemeral range, which the load's own connections use.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

# start_service BIN LEVEL [PREFIX...]: the service in $work/svc, answering on $port.
start_service() {
  local attempt
  for attempt in 1 2 3; do
    try_service "$@" && return 0
    stop_service
  done
  echo "the service did not come up:" >&2
  cat "$work/svc/stderr.txt" >&2
  return 1
}

try_service() {
  local bin=$1 level=$2
  shift 2
  port=$(free_port)
  rm -rf "$work/svc/logs" && mkdir -p "$work/svc/conf" "$work/svc/logs" "$work/res"
  cat >"$work/svc/conf/kelmoadmin.json" <<JSON
{"etcdServer": ["$KELMO_ETCD_ADDR"], "masterPort": "9060", "namespace": "bench$$.kelmo",
 "mysql": {"ip": "$KELMO_MYSQL_HOST", "port": "$KELMO_MYSQL_PORT", "user": "$KELMO_MYSQL_USER",
           "password": "$KELMO_MYSQL_PASSWORD"}, "nodeDb": {"admin": "$db"},
 "redis": {"type": "alone", "host": "$KELMO_REDIS_HOST:$KELMO_REDIS_PORT"},
 "resourceRoot": "$work/res/",
 "logger": {"logLevel": "$level", "pathName": "./logs", "fileName": "admin"}}
JSON
  (cd "$work/svc" && exec "$@" "$bin" --server_address "127.0.0.1:$port") >/dev/null 2>"$work/svc/stderr.txt" &
  svc_pid=$!
  for _ in $(seq 1 300); do
    curl -fsS -o /dev/null -m 1 "http://127.0.0.1:$port/kelmoadmin/cluster/box/get_master_port" 2>/dev/null && return 0
    kill -0 "$svc_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_service() {
  if [[ -n $svc_pid ]]; then
    kill -TERM "$svc_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$svc_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=""
  fi
}

ticks() { awk '{print $14 + $15}' "/proc/$svc_pid/stat"; }  # user + system CPU of the service
hwm_mib() { awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$svc_pid/status"; }
rss_mib() { awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$svc_pid/status"; }
cpu_s() { awk -v t="$1" -v k="$tck" 'BEGIN {printf "%.2f", t / k}'; }
url() { echo "http://127.0.0.1:$port$1"; }

freeze() {
  local bin=$1
  start_service "$bin" release
  # Columns left out take their implicit defaults outside strict mode.
  sql "$db" -e "SET SESSION sql_mode = ''; INSERT INTO rtc_room (room_id, topic) VALUES ('bench-room', 'bench')" || true
  local before
  before=$(curl -s -o /dev/null -w '%{http_code}' "$(url '/rpc/get_room?room_id=bench-room')")
  kill -STOP "$mysql_pid"
  local t0=$SECONDS
  "$load" get "$(url '/rpc/get_room?room_id=bench-room')" 300 90000 >"$work/held.txt" &
  local held=$!
  sleep 2
  local answered=0 times="" i code ms threads peak_threads=0
  for i in 1 2 3; do
    read -r code ms < <(curl -s -o /dev/null -m 2 -w '%{http_code} %{time_total}\n' "$(url /kelmoadmin/cluster/box/get_master_port)" || true)
    [[ $code == 200 ]] && answered=$((answered + 1))
    times+="${times:+ }${ms}s"
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$svc_pid/status")
    ((threads > peak_threads)) && peak_threads=$threads
    sleep 1
  done
  while ((SECONDS - t0 < FREEZE_SECONDS)) && kill -0 "$held" 2>/dev/null; do
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$svc_pid/status")
    ((threads > peak_threads)) && peak_threads=$threads
    sleep 0.5
  done
  kill -CONT "$mysql_pid"
  local thawed_after=$((SECONDS - t0))
  wait "$held" || true
  printf '  freeze: room look-up before %s; frozen %ss (at most %ss, less when every look-up ended): master-port answered %d/3 (%s); 300 room look-ups: %s; threads at most %s\n' \
    "$before" "$thawed_after" "$FREEZE_SECONDS" "$answered" "$times" "$(cat "$work/held.txt")" "$peak_threads"
  stop_service
}

field() {
  local bin=$1 level=$2
  start_service "$bin" "$level"
  local t0 base answer
  base=$(rss_mib)
  t0=$(ticks)
  answer=$(curl -s -m 120 -F "path=<$work/field.txt" -F "file=@$work/small.txt" "$(url /kelmoadmin/uploadfile)" | head -c 120)
  local cpu longest
  cpu=$(cpu_s $(($(ticks) - t0)))
  longest=$(cat "$work"/svc/logs/*.log 2>/dev/null | wc -L)
  printf '  field (%s): resident %s MiB before, peak %s MiB; CPU %ss; longest log line %s bytes; answer %s\n' \
    "$level" "$base" "$(hwm_mib)" "$cpu" "$longest" "$answer"
  stop_service
}

descriptors() {
  local bin=$1
  start_service "$bin" release prlimit --nofile=1024:1024
  local t0 held failed="n/a (strace not installed)"
  "$load" hold "$port" 1100 6 >"$work/hold.txt" &
  held=$!
  sleep 0.5
  # CPU first, then (strace slows what it watches) the accept calls.
  t0=$(ticks)
  sleep 2
  local cpu
  cpu=$(awk -v d="$(($(ticks) - t0))" -v k="$tck" 'BEGIN {printf "%.0f", 100 * d / k / 2}')
  if command -v strace >/dev/null; then
    timeout -s INT 2 strace -f -c -e trace=accept,accept4 -p "$svc_pid" -o "$work/strace.txt" 2>/dev/null || true
    failed=$(awk '$NF ~ /^accept4?$/ {print ($5 ~ /^[0-9]+$/ ? $5 : 0) " of " $4 " calls in 2 s"}' "$work/strace.txt" | head -1)
    failed=${failed:-none}
  fi
  wait "$held" || true
  sleep 0.5
  local code ms
  read -r code ms < <(curl -s -o /dev/null -m 5 -w '%{http_code} %{time_total}\n' "$(url /kelmoadmin/cluster/box/get_master_port)" || true)
  printf '  descriptors (nofile 1024, 1100 held 6 s): CPU %s%% of a core over 2 s; failed accepts %s; client: %s; afterwards a request: %s in %ss\n' \
    "$cpu" "$failed" "$(cat "$work/hold.txt")" "$code" "$ms"
  stop_service
}

attachment() {
  local bin=$1 name=$2
  start_service "$bin" release
  local t0 base results
  base=$(rss_mib)
  t0=$(ticks)
  results=$(for _ in 1 2 3 4; do
    curl -s -o /dev/null -m 120 -w '%{http_code}:%{size_download} ' "$(url "/kelmoadmin/attachment?file=$work/res/$name")" &
  done; wait)
  printf '  attachment %s x4: resident %s MiB before, peak %s MiB; CPU %ss; answers %s\n' \
    "$name" "$base" "$(hwm_mib)" "$(cpu_s $(($(ticks) - t0)))" "$results"
  stop_service
}

anon_mib() { awk '/^RssAnon:/ {printf "%.0f", $2 / 1024}' "/proc/$svc_pid/status"; }

upload() {
  local bin=$1
  start_service "$bin" release
  # One usable box of site 1, the receiver.
  sql "$db" -e "SET SESSION sql_mode = '';
    INSERT INTO rtc_cluster_box (code, site_id, status, online_status, capability) VALUES ('bench-box', 1, 1, 1, 1);
    INSERT INTO rtc_cluster_box_config (box_code, \`key\`, value, site_id) VALUES
      ('bench-box', '/box/base/domain_name', '127.0.0.1', 1), ('bench-box', '/box/base/http_port', '$box_port', 1)"
  : >"$work/box.txt"
  local t0 base answer peak_anon=0 a
  base=$(rss_mib)
  t0=$(ticks)
  curl -s -m 120 -o "$work/answer.txt" -F "file=@$work/upload.bin" "$(url /kelmoadmin/uploadfile)" &
  local client=$!
  while kill -0 "$client" 2>/dev/null; do
    a=$(anon_mib)
    ((a > peak_anon)) && peak_anon=$a
    sleep 0.02
  done
  wait "$client" || true
  answer=$(head -c 120 "$work/answer.txt")
  local received
  received=$(tail -1 "$work/box.txt")
  printf '  upload 200 MiB: resident %s MiB before, peak %s MiB (anonymous at most %s MiB); CPU %ss; answer %s; box: %s (%s)\n' \
    "$base" "$(hwm_mib)" "$peak_anon" "$(cpu_s $(($(ticks) - t0)))" "$answer" "${received:-nothing}" \
    "$([[ $received == *"file_bytes=$((200 << 20)) md5=$upload_sum" ]] && echo same as the file || echo NOT the file)"
  sql "$db" -e "DELETE FROM rtc_cluster_box WHERE code = 'bench-box'; DELETE FROM rtc_cluster_box_config WHERE box_code = 'bench-box'"
  rm -f "$work/res/upload.bin"
  stop_service
}

# Inputs: a 200 MiB field, 256 MiB files, a 200 MiB upload.
head -c $((200 << 20)) /dev/zero | tr '\0' 'p' >"$work/field.txt"
echo small >"$work/small.txt"
mkdir -p "$work/res"
head -c $((256 << 20)) /dev/urandom >"$work/res/record256"
ln "$work/res/record256" "$work/res/record256.mp4"
sum=$(md5sum <"$work/res/record256" | cut -d' ' -f1)
head -c $((200 << 20)) /dev/urandom >"$work/upload.bin"
upload_sum=$(md5sum <"$work/upload.bin" | cut -d' ' -f1)
box_port=$(free_port)
"$load" box "$box_port" "$work/box.txt" &
box_pid=$!

echo "targets: master-port 3/3 within 1 s and room look-ups failing within 35 s while frozen; the field refused"
echo "  below 64 MiB resident, no log line over 8 KiB; under 1024 descriptors below 10% of a core; downloads below 64 MiB;"
echo "  the upload's anonymous memory below 64 MiB, the box receiving the file"
n=0
for b in "${builds[@]}"; do
  n=$((n + 1))
  db=kelmo_harden_${$}_$n
  sql -e "CREATE DATABASE \`$db\` CHARACTER SET utf8"
  echo "build $b:"
  for scenario in $SCENARIOS; do
    case $scenario in
      freeze) freeze "$b/kelmoadmin" ;;
      field) field "$b/kelmoadmin" release; field "$b/kelmoadmin" debug ;;
      descriptors) descriptors "$b/kelmoadmin" ;;
      attachment)
        attachment "$b/kelmoadmin" record256
        attachment "$b/kelmoadmin" record256.mp4
        # The bytes served are the file's.
        start_service "$b/kelmoadmin" release
        got=$(curl -s "$(url "/kelmoadmin/attachment?file=$work/res/record256")" | md5sum | cut -d' ' -f1)
        echo "  attachment content: $([[ $got == "$sum" ]] && echo same as the file || echo DIFFERENT from the file)"
        stop_service
        ;;
      upload) upload "$b/kelmoadmin" ;;
      *) echo "unknown scenario $scenario" >&2; exit 2 ;;
    esac
  done
  sql -e "DROP DATABASE \`$db\`"
done
