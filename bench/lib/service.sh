# shellcheck shell=bash disable=SC2154,SC2153 # here and work come from the caller; KELMO_* from the environment
# Start-up shared by the benchmark scripts that drive the service binary
# (bench/http.sh, bench/load/run.sh, bench/token.sh, ...). Source it after
# setting `here` (the repository root). Then either call bench_begin, or set
# `work` (a fresh directory of the run) and call bench_cleanup from the
# script's own EXIT trap.
#
#   bench_begin PREFIX     work=/tmp/PREFIX.XXXXXX, and an EXIT trap that runs
#                          bench_cleanup and removes it
#   bench_servers          MariaDB, Redis and etcd: KELMO_MYSQL_*, KELMO_REDIS_*
#                          and KELMO_ETCD_ADDR when set, else a local set of
#                          scripts/servers.sh started for the run
#   bench_database         a database of the run's own (bench_db), dropped at the end
#   bench_service BIN [ARGS...]
#                          the service in $work/svc with file logging on and
#                          standard output to /dev/null; sets svc_pid, svc_port
#   bench_sql SQL          a statement on the run's database
#   bench_route_rows       the rows the three benchmark routes read: a site, its
#                          API account and the room bench-room-1
#   bench_route_path ROUTE BASE
#                          the path of route exempt, token (a fresh SDK token
#                          from the service at BASE) or db
#   free_port, wait_http URL [PID], rss_kb PID
#   bench_round A B        keeps one round's figures of the two sides, prints A/B
#   bench_summary NAME_A NAME_B RATIO_NAME TARGET
#                          min, median and max of both sides and of their ratio
#                          over the rounds kept, and whether the median ratio
#                          meets TARGET

svc_pid="" servers_dir="" bench_db="" svc_port=""

bench_mariadb() {
  mariadb -h "$KELMO_MYSQL_HOST" -P "$KELMO_MYSQL_PORT" -u "$KELMO_MYSQL_USER" \
    ${KELMO_MYSQL_PASSWORD:+-p"$KELMO_MYSQL_PASSWORD"} "$@"
}

bench_begin() {  # prefix
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap 'bench_cleanup; rm -rf "$work"' EXIT
}

bench_cleanup() {
  [[ -n $svc_pid ]] && kill -TERM "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  if [[ -n $bench_db ]]; then
    bench_mariadb -e "DROP DATABASE IF EXISTS \`$bench_db\`" 2>/dev/null || true
  fi
  if [[ -n $servers_dir ]]; then
    KELMO_SERVERS_DIR=$servers_dir "$here/scripts/servers.sh" stop >/dev/null 2>&1 || true
  fi
}

free_port() {
  local p used
  # A port that any socket holds but one in TIME-WAIT cannot be bound, a
  # connection's local port included (on a busy machine many of them).
  used=" $(ss -Htan | awk '$1 != "TIME-WAIT" {n = split($4, a, ":"); print a[n]}' | sort -u | tr '\n' ' ') "
  while :; do
    p=$((20000 + RANDOM % 40000))
    [[ $used == *" $p "* ]] || { echo "$p"; return; }
  done
}

wait_http() {  # url [pid]: gives up at once when the process pid has ended
  # Up to 90 s: the service applies the schema scripts before it answers,
  # which on a machine busy with other work takes well beyond half a minute.
  for _ in $(seq 1 900); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    if [[ -n ${2:-} ]] && ! kill -0 "$2" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

bench_servers() {
  if [[ -z ${KELMO_MYSQL_HOST:-} || -z ${KELMO_ETCD_ADDR:-} || -z ${KELMO_REDIS_HOST:-} ]]; then
    servers_dir=$work/servers
    mkdir -p "$servers_dir"
    touch "$servers_dir/.temporary"
    KELMO_SERVERS_DIR=$servers_dir "$here/scripts/servers.sh" start >/dev/null
    # shellcheck disable=SC1091
    source "$servers_dir/servers.env"
  fi
}

bench_database() {
  bench_db=kelmo_bench_$$
  bench_mariadb -e "CREATE DATABASE \`$bench_db\` CHARACTER SET utf8"
}

bench_sql() { bench_mariadb "$bench_db" -e "$1"; }

bench_route_rows() {
  bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  VALUES ('bench', 2, 'akbench', 'skbench', 1, 0);
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  VALUES ('bench', 'akbench', 'skbench', 2, 1, '2026-01-01 00:00:00');
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time)
  VALUES ('bench room', 'bench-room-1', 1, 'bench-room-1', '2026-01-01 00:00:00');"
}

bench_route_path() {  # route base
  local token
  case $1 in
    exempt) echo /kelmoadmin/cluster/box/get_master_port ;;
    token)
      token=$(curl -fsS "$2/kelmoadmin/sdkapi/v2/app/get_token?access_key=akbench&secret_key=skbench" | jq -r .token)
      [[ -n $token && $token != null ]] || { echo "no SDK token from $2" >&2; return 1; }
      echo "/kelmoadmin/sdkapi/v2/room/get_statistic?token=$(jq -rn --arg t "$token" '$t | @uri')"
      ;;
    db) echo "/rpc/get_room?room_id=bench-room-1" ;;
    *) echo "route: exempt, token or db" >&2; return 2 ;;
  esac
}

bench_service() {  # binary [extra arguments]
  local bin=$1
  shift
  svc_port=$(free_port)
  mkdir -p "$work/svc/conf" "$work/svc/logs"
  # The files an installation ships below the working directory (schema
  # scripts, default room parameters).
  cp -r "$here/service" "$work/svc/service"
  cat >"$work/svc/conf/kelmoadmin.json" <<JSON
{"etcdServer": ["$KELMO_ETCD_ADDR"], "masterPort": "9060", "namespace": "${bench_namespace:-bench.kelmo}",
 "mysql": {"ip": "$KELMO_MYSQL_HOST", "port": "$KELMO_MYSQL_PORT", "user": "$KELMO_MYSQL_USER",
           "password": "${KELMO_MYSQL_PASSWORD:-}"}, "nodeDb": {"admin": "$bench_db"},
 "redis": {"type": "alone", "host": "$KELMO_REDIS_HOST:$KELMO_REDIS_PORT"},
 "logger": {"logLevel": "release", "pathName": "./logs", "fileName": "admin"}}
JSON
  (cd "$work/svc" && exec "$bin" --server_address "127.0.0.1:$svc_port" "$@") >/dev/null 2>"$work/svc/stderr.txt" &
  svc_pid=$!
  wait_http "http://127.0.0.1:$svc_port/kelmoadmin/cluster/box/get_master_port" "$svc_pid" || { tail -n 20 "$work/svc/stderr.txt" >&2; return 1; }
}

bench_round() {  # a b
  echo "$1 $2" >>"$work/rounds"
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# min, median and max of the numbers on standard input
bench_stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'; }

bench_summary() {  # name_a name_b ratio_name target
  local min med max
  read -r min med max <<<"$(awk '{ print $1 }' "$work/rounds" | bench_stats)"
  printf '%s: min %.0f median %.0f max %.0f requests/s\n' "$1" "$min" "$med" "$max"
  read -r min med max <<<"$(awk '{ print $2 }' "$work/rounds" | bench_stats)"
  printf '%s: min %.0f median %.0f max %.0f requests/s\n' "$2" "$min" "$med" "$max"
  read -r min med max <<<"$(awk '{ printf "%.4f\n", $1 / $2 }' "$work/rounds" | bench_stats)"
  awk -v n="$3" -v t="$4" -v a="$min" -v m="$med" -v b="$max" 'BEGIN {
    printf "ratio %s: min %.2f median %.2f max %.2f (target >= %s: %s)\n", n, a, m, b, t, (m >= t ? "met" : "missed") }'
}
