#!/usr/bin/env bash
# Local servers for the tests and for scripts/run.sh, all on 127.0.0.1:
#   MariaDB, a standalone Redis, a Sentinel group for "mymaster" (master,
#   replica, three sentinels), a three-master Redis Cluster and one etcd.
#
#   servers.sh start    start them in $KELMO_SERVERS_DIR (default: a fresh
#                       temporary directory), wait until each answers, write
#                       servers.env there and print it
#   servers.sh env      print servers.env
#   servers.sh status   exit 0 when every server of the directory is running
#   servers.sh stop     end the processes named by the directory's pid files;
#                       a temporary directory is removed
#
# Ports are chosen at random among the free ones and reserved under
# $KELMO_PORTS_DIR, so several server sets can run side by side and nothing
# clashes with services on their usual ports. A kept directory (run.sh uses
# <repo>/.servers) keeps the MariaDB data and the standalone Redis data and
# tries its previous ports first. A directory that holds a file named
# .temporary (every default one does) keeps nothing and is removed by stop.
# Every server runs in a session of its own (Redis daemonises into one), so a
# Ctrl-C in the terminal that started them reaches only the foreground
# programs: scripts/run.sh stops its service first, which then still finds
# etcd to remove its registration from.
# The port_<name> variables are set by pick through printf -v, and started
# is read by the EXIT trap.
# shellcheck disable=SC2154,SC2034
set -euo pipefail

cmd=${1:-}
[[ -n ${2:-} ]] && KELMO_SERVERS_DIR=$2
PORTS_DIR=${KELMO_PORTS_DIR:-/tmp/kelmoadmin-ports}
HOST=127.0.0.1
SENTINELS=3

log() { echo "servers.sh: $*" >&2; }
die() { log "$*"; exit 1; }

PATH=$PATH:/usr/sbin
for tool in mariadbd mariadb-install-db mariadb redis-server redis-sentinel redis-cli etcd curl ss flock; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/deps.sh"
done

# ---------------------------------------------------------------- ports

used_ports=""
refresh_used_ports() {
  # Every local TCP port that is listening or held by a connection; a port
  # in TIME-WAIT can still be bound by a listener.
  used_ports=" $(ss -Htan | awk '$1 != "TIME-WAIT" {n = split($4, a, ":"); print a[n]}' | sort -u | tr '\n' ' ') "
}

# reserve PORT: take the reservation for this directory; fails when the port
# is in use or reserved by another live directory.
reserve() {
  local port=$1 r=$PORTS_DIR/$1 owner
  [[ $used_ports == *" $port "* ]] && return 1
  if ! mkdir "$r" 2>/dev/null; then
    owner=$(cat "$r/owner" 2>/dev/null || true)
    if [[ $owner == "$DIR" ]]; then
      return 0
    fi
    # A reservation whose directory is gone is left over from a set that was
    # never stopped; take it over (the rename lets only one taker win).
    [[ -n $owner && ! -d $owner ]] || return 1
    mv "$r" "$r.stale.$$" 2>/dev/null || return 1
    rm -rf "$r.stale.$$"
    mkdir "$r" 2>/dev/null || return 1
  fi
  echo "$DIR" >"$r/owner"
  echo "$port" >>"$DIR/reserved"
}

# pick NAME: a free port for NAME, the directory's previous one if possible.
pick() {
  local name=$1 port prev tries
  prev=$(sed -n "s/^$name=//p" "$DIR/ports" 2>/dev/null || true)
  if [[ -n $prev ]] && reserve "$prev"; then
    port=$prev
  else
    for ((tries = 0; ; tries++)); do
      ((tries < 500)) || die "no free port found"
      # Below the kernel's ephemeral range, so outgoing connections do not
      # take the port between the choice and the bind.
      port=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
      reserve "$port" && break
    done
  fi
  printf -v "port_$name" '%s' "$port"
}

release_ports() {
  local port
  [[ -f $DIR/reserved ]] || return 0
  while read -r port; do
    [[ $(cat "$PORTS_DIR/$port/owner" 2>/dev/null) == "$DIR" ]] && rm -rf "${PORTS_DIR:?}/$port"
  done <"$DIR/reserved"
  rm -f "$DIR/reserved"
}

# ---------------------------------------------------------------- processes

# A pid from a pid file counts only while that process still works inside
# this directory; a recycled pid never gets a signal from us.
ours() {
  local pid=$1 cwd
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || return 1
  [[ $cwd == "$DIR" || $cwd == "$DIR"/* ]]
}

pid_files() { find "$DIR" -maxdepth 3 -name '*.pid' -type f 2>/dev/null; }

all_running() {
  local f n=0
  [[ -f $DIR/servers.env ]] || return 1
  for f in $(pid_files); do
    ours "$(cat "$f" 2>/dev/null)" || return 1
    n=$((n + 1))
  done
  ((n > 0))
}

stop_processes() {
  local f pid pids=() i
  for f in $(pid_files); do
    pid=$(cat "$f" 2>/dev/null || true)
    if ours "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
    rm -f "$f"
  done
  for ((i = 0; i < 150; i++)); do
    local alive=()
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null && alive+=("$pid")
    done
    pids=("${alive[@]}")
    ((${#pids[@]} == 0)) && return 0
    sleep 0.1
  done
  log "killing ${pids[*]} after 15 s"
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

# wait_for WHAT PIDFILE SECONDS COMMAND...: polls COMMAND until it succeeds;
# gives up when the server's process has gone or the time is over.
wait_for() {
  local what=$1 pidfile=$2 secs=$3 i pid
  shift 3
  for ((i = 0; i < secs * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    pid=$(cat "$pidfile" 2>/dev/null || true)
    if ((i > 20)) && ! ours "$pid"; then
      break
    fi
    sleep 0.1
  done
  log "$what did not come up; its log:"
  tail -n 20 "$(dirname "$pidfile")"/*.log >&2 2>/dev/null || true
  return 1
}

# ---------------------------------------------------------------- servers

start_mysql() {
  local d=$DIR/mysql root_opt=()
  mkdir -p "$d"
  ((EUID == 0)) && root_opt=(--user=root)
  if [[ ! -f $d/password ]]; then
    rm -f "$d/installed"
    (umask 077 && head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$d/password")
  fi
  mysql_password=$(cat "$d/password")
  # Runs on every start, so the TCP user and its password are always right.
  (umask 077 && cat >"$d/init.sql" <<EOF
CREATE USER IF NOT EXISTS 'kelmo'@'127.0.0.1' IDENTIFIED BY '$mysql_password';
CREATE USER IF NOT EXISTS 'kelmo'@'localhost' IDENTIFIED BY '$mysql_password';
ALTER USER 'kelmo'@'127.0.0.1' IDENTIFIED BY '$mysql_password';
ALTER USER 'kelmo'@'localhost' IDENTIFIED BY '$mysql_password';
GRANT ALL PRIVILEGES ON *.* TO 'kelmo'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'kelmo'@'localhost' WITH GRANT OPTION;
EOF
  )
  (umask 077 && cat >"$d/client.cnf" <<EOF
[client]
host=$HOST
port=$port_mysql
user=kelmo
password=$mysql_password
protocol=tcp
EOF
  )
  # The first start creates the data directory; it runs in the background
  # with the server so the other servers start meanwhile.
  (
    cd "$d"
    # Temporary tables and sort files stay in the set's own directory: in
    # the shared /tmp another set's clean-up can take them away mid-query.
    mkdir -p "$d/tmp"
    if [[ ! -f $d/installed ]]; then
      rm -rf "$d/data"
      mariadb-install-db --no-defaults "${root_opt[@]}" --datadir="$d/data" --tmpdir="$d/tmp" \
        --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
        --innodb-log-file-size=16M >"$d/install.log" 2>&1 || exit 1
      touch "$d/installed"
    fi
    exec setsid mariadbd --no-defaults "${root_opt[@]}" --datadir="$d/data" --tmpdir="$d/tmp" --socket="$d/mysqld.sock" \
      --pid-file="$d/mysqld.pid" --log-error="$d/error.log" --init-file="$d/init.sql" \
      --bind-address=$HOST --port="$port_mysql" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --max-connections=1000 --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
      --innodb-flush-log-at-trx-commit=2
  ) </dev/null >>"$d/error.log" 2>&1 9>&- &
  # mariadbd writes the same pid there itself, but only once it is well
  # into its start; the waits need it at once.
  echo $! >"$d/mysqld.pid"
}

wait_mysql() {
  wait_for MariaDB "$DIR/mysql/mysqld.pid" 60 \
    mariadb --defaults-file="$DIR/mysql/client.cnf" -e 'SELECT 1'
}

# redis_conf DIR PORT [EXTRA...]: writes DIR/redis.conf for a daemonised
# server that keeps its files in DIR.
redis_conf() {
  local d=$1 port=$2
  shift 2
  mkdir -p "$d"
  {
    echo "bind $HOST"
    echo "port $port"
    echo "daemonize yes"
    echo "pidfile $d/redis.pid"
    echo "logfile $d/redis.log"
    echo "dir $d"
    printf '%s\n' "$@"
  } >"$d/redis.conf"
}

start_redis_alone() {
  local save=('save ""')
  [[ $temporary == 1 ]] || save=('save 300 1' 'save 60 100')
  redis_conf "$DIR/redis" "$port_redis" "${save[@]}"
  redis-server "$DIR/redis/redis.conf" >/dev/null 9>&-
}

start_sentinel_group() {
  local d=$DIR/sentinel i
  rm -rf "$d"
  redis_conf "$d/master" "$port_smaster" 'save ""'
  redis_conf "$d/replica" "$port_sreplica" 'save ""' "replicaof $HOST $port_smaster"
  redis-server "$d/master/redis.conf" >/dev/null 9>&-
  redis-server "$d/replica/redis.conf" >/dev/null 9>&-
  for ((i = 1; i <= SENTINELS; i++)); do
    local p="port_sentinel$i"
    # Short timings so a test's SENTINEL FAILOVER finishes in a few seconds.
    redis_conf "$d/sentinel$i" "${!p}" \
      "sentinel monitor mymaster $HOST $port_smaster 2" \
      "sentinel down-after-milliseconds mymaster 1000" \
      "sentinel failover-timeout mymaster 3000" \
      "sentinel parallel-syncs mymaster 1"
    redis-sentinel "$d/sentinel$i/redis.conf" >/dev/null 9>&-
  done
}

# The group is ready when the replica is in sync and every sentinel knows the
# master, the replica and the other sentinels.
sentinel_ready() {
  local i p info
  redis-cli -h $HOST -p "$port_sreplica" info replication | grep -q '^master_link_status:up' || return 1
  for ((i = 1; i <= SENTINELS; i++)); do
    p="port_sentinel$i"
    info=$(redis-cli -h $HOST -p "${!p}" sentinel master mymaster | tr -d '\r' | paste - -) || return 1
    grep -qx $'flags\tmaster' <<<"$info" || return 1
    grep -qx $'num-slaves\t1' <<<"$info" || return 1
    grep -qx $'num-other-sentinels\t'"$((SENTINELS - 1))" <<<"$info" || return 1
    redis-cli -h $HOST -p "${!p}" sentinel replicas mymaster | tr -d '\r' | paste - - |
      grep -qx $'master-link-status\tok' || return 1
  done
}

wait_sentinel_group() {
  wait_for "Redis Sentinel group" "$DIR/sentinel/sentinel1/redis.pid" 30 sentinel_ready
}

start_cluster() {
  local d=$DIR/cluster i
  rm -rf "$d"
  for i in 1 2 3; do
    local p="port_cluster$i" b="port_cbus$i"
    redis_conf "$d/node$i" "${!p}" 'save ""' 'appendonly no' \
      'cluster-enabled yes' 'cluster-config-file nodes.conf' \
      'cluster-node-timeout 2000' "cluster-port ${!b}"
    redis-server "$d/node$i/redis.conf" >/dev/null 9>&-
  done
}

cluster_ready() {
  local i p info
  for i in 1 2 3; do
    p="port_cluster$i"
    info=$(redis-cli -h $HOST -p "${!p}" cluster info | tr -d '\r') || return 1
    grep -qx 'cluster_state:ok' <<<"$info" || return 1
    grep -qx 'cluster_slots_ok:16384' <<<"$info" || return 1
    grep -qx 'cluster_known_nodes:3' <<<"$info" || return 1
  done
}

create_cluster() {
  local d=$DIR/cluster i
  for i in 1 2 3; do
    local p="port_cluster$i"
    wait_for "Redis Cluster node $i" "$d/node$i/redis.pid" 20 redis-cli -h $HOST -p "${!p}" ping
  done
  redis-cli --cluster create "$HOST:$port_cluster1" "$HOST:$port_cluster2" "$HOST:$port_cluster3" \
    --cluster-yes >"$d/create.log" 2>&1 || { cat "$d/create.log" >&2; die "cluster create failed"; }
  wait_for "Redis Cluster" "$d/node1/redis.pid" 30 cluster_ready
}

start_etcd() {
  local d=$DIR/etcd
  rm -rf "$d"
  mkdir -p "$d"
  (
    cd "$d"
    exec setsid etcd --name kelmo --data-dir "$d/data" \
      --listen-client-urls "http://$HOST:$port_etcd" --advertise-client-urls "http://$HOST:$port_etcd" \
      --listen-peer-urls "http://$HOST:$port_etcdpeer" --initial-advertise-peer-urls "http://$HOST:$port_etcdpeer" \
      --initial-cluster "kelmo=http://$HOST:$port_etcdpeer" --initial-cluster-state new \
      --logger zap --log-outputs "$d/etcd.log"
  ) </dev/null >"$d/etcd.out" 2>&1 9>&- &
  echo $! >"$d/etcd.pid"
}

wait_etcd() {
  wait_for etcd "$DIR/etcd/etcd.pid" 30 \
    sh -c "curl -sf http://$HOST:$port_etcd/health | grep -q '\"health\":\"true\"'"
}

# env_line NAME VALUE: one "export NAME=value" line, quoted only when the
# value holds characters the shell would read differently.
env_line() {
  if [[ $2 =~ ^[A-Za-z0-9_.,:/@+=-]*$ ]]; then
    printf 'export %s=%s\n' "$1" "$2"
  else
    printf 'export %s=%q\n' "$1" "$2"
  fi
}

write_env() {
  local sentinels="" i p
  for ((i = 1; i <= SENTINELS; i++)); do
    p="port_sentinel$i"
    sentinels+="${sentinels:+,}$HOST:${!p}"
  done
  (
    umask 077
    {
      env_line KELMO_SERVERS_DIR "$DIR"
      env_line KELMO_MYSQL_HOST $HOST
      env_line KELMO_MYSQL_PORT "$port_mysql"
      env_line KELMO_MYSQL_USER kelmo
      env_line KELMO_MYSQL_PASSWORD "$mysql_password"
      env_line KELMO_REDIS_HOST $HOST
      env_line KELMO_REDIS_PORT "$port_redis"
      env_line KELMO_SENTINEL_ADDRS "$sentinels"
      env_line KELMO_SENTINEL_MASTER mymaster
      env_line KELMO_CLUSTER_ADDRS "$HOST:$port_cluster1,$HOST:$port_cluster2,$HOST:$port_cluster3"
      env_line KELMO_ETCD_ADDR "$HOST:$port_etcd"
    } >"$DIR/servers.env.new"
  )
  mv "$DIR/servers.env.new" "$DIR/servers.env"
}

# ---------------------------------------------------------------- commands

# One start or stop at a time per directory. The servers never inherit the
# lock's descriptor (each start closes fd 9), or they would hold it forever.
lock_dir() {
  exec 9>"$DIR/.lock"
  flock 9
}

# Picks the ports and starts every server, then waits until each answers and
# writes servers.env; runs in a subshell of do_start, so a server that does
# not come up ends only this attempt.
start_set() {
  refresh_used_ports
  local names=(mysql redis smaster sreplica cluster1 cluster2 cluster3 cbus1 cbus2 cbus3 etcd etcdpeer)
  for ((i = 1; i <= SENTINELS; i++)); do names+=("sentinel$i"); done
  local n
  for n in "${names[@]}"; do pick "$n"; done
  for n in "${names[@]}"; do local v="port_$n"; echo "$n=${!v}"; done >"$DIR/ports"

  log "starting in $DIR"
  # Everything starts at once; the waits come after, so start-up takes as
  # long as the slowest server, not the sum.
  start_mysql
  start_redis_alone
  start_sentinel_group
  start_cluster
  start_etcd
  wait_for Redis "$DIR/redis/redis.pid" 20 redis-cli -h $HOST -p "$port_redis" ping
  create_cluster
  wait_etcd
  wait_sentinel_group
  wait_mysql
  write_env
}

do_start() {
  temporary=0
  if [[ -z ${KELMO_SERVERS_DIR:-} ]]; then
    DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-servers.XXXXXX")
    touch "$DIR/.temporary"
  else
    mkdir -p "$KELMO_SERVERS_DIR"
    DIR=$(cd "$KELMO_SERVERS_DIR" && pwd -P)
    chmod 700 "$DIR"
  fi
  [[ -f $DIR/.temporary ]] && temporary=1
  lock_dir
  if all_running; then
    log "already running in $DIR"
    cat "$DIR/servers.env"
    return 0
  fi
  # Whatever is left of an earlier set in this directory goes first.
  stop_processes
  rm -f "$DIR/servers.env"

  started=0
  trap 'if ((!started)); then stop_processes; release_ports; ((!temporary)) || rm -rf "$DIR"; fi' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # Shared by every user's server sets, like /tmp itself.
  if [[ ! -d $PORTS_DIR ]]; then
    mkdir -p "$PORTS_DIR"
    chmod 1777 "$PORTS_DIR" 2>/dev/null || true
  fi
  # A port free when it was picked can still be taken before its server
  # binds it (by a socket of a set stopped a moment ago, or by a program that
  # binds ports of its own choosing): a set that does not come up is stopped
  # and started again on other ports, twice at most.
  local attempt status
  for ((attempt = 1; ; attempt++)); do
    # Not in a test (if, &&), where bash would ignore set -e inside it.
    set +e
    (
      set -e
      start_set
    )
    status=$?
    set -e
    ((status != 0)) || break
    ((attempt < 3)) || die "the servers did not come up after $attempt attempts"
    log "starting again on other ports (attempt $((attempt + 1)) of 3)"
    stop_processes
    release_ports
    rm -f "$DIR/ports"
  done
  started=1
  log "all servers answer"
  cat "$DIR/servers.env"
}

need_dir() {
  [[ -n ${KELMO_SERVERS_DIR:-} ]] || die "KELMO_SERVERS_DIR is not set (source servers.env or pass the directory)"
  [[ -d $KELMO_SERVERS_DIR ]] || die "no server directory $KELMO_SERVERS_DIR"
  DIR=$(cd "$KELMO_SERVERS_DIR" && pwd -P)
}

do_stop() {
  need_dir
  lock_dir
  stop_processes
  release_ports
  rm -f "$DIR/servers.env"
  if [[ -f $DIR/.temporary ]]; then
    rm -rf "$DIR"
  fi
  log "stopped"
}

case $cmd in
  start) do_start ;;
  stop) do_stop ;;
  env)
    need_dir
    [[ -f $DIR/servers.env ]] || die "no servers running in $DIR"
    cat "$DIR/servers.env"
    ;;
  status)
    [[ -n ${KELMO_SERVERS_DIR:-} && -d $KELMO_SERVERS_DIR ]] || exit 1
    need_dir
    all_running
    ;;
  *)
    echo "usage: $0 start|stop|env|status [directory]" >&2
    exit 2
    ;;
esac
