#!/usr/bin/env bash
# Builds the service and runs it in the foreground from the repository root
# (it reads ./conf/kelmoadmin.json), with local servers whose data is kept in
# <repo>/.servers between runs. conf/kelmoadmin.json is made from
# conf/kelmoadmin.json.example with the addresses of those servers when it is
# missing; a file edited by hand is left as it is.
#   run.sh [OPTION...]   the options go to the service, for example
#                        --server_address=127.0.0.1:9050 to stay on loopback
# Ctrl-C (or SIGTERM) stops the service first, so that it removes its
# registration from etcd, which runs in a session of its own and so never
# sees the terminal's Ctrl-C; then the servers this script started. The
# script exits with the service's status.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KELMO_BUILD_DIR:-build}

scripts/build.sh kelmoadmin

export KELMO_SERVERS_DIR=$root/.servers
started=0
if ! scripts/servers.sh status; then
  started=1
fi
# shellcheck disable=SC2317 # called by the EXIT trap
stop_servers() {
  if ((started)); then scripts/servers.sh stop || true; fi
}
trap stop_servers EXIT
scripts/servers.sh start >/dev/null
# shellcheck disable=SC1091
source "$KELMO_SERVERS_DIR/servers.env"

# The configuration this script wrote last time; a conf/kelmoadmin.json that
# still equals it follows the servers' addresses, one that differs is the
# user's own.
conf=conf/kelmoadmin.json
made=$KELMO_SERVERS_DIR/kelmoadmin.json.made
if [[ ! -f $conf ]] || { [[ -f $made ]] && cmp -s "$conf" "$made"; }; then
  (
    umask 077
    jq --arg etcd "$KELMO_ETCD_ADDR" \
      --arg mysql_ip "$KELMO_MYSQL_HOST" --arg mysql_port "$KELMO_MYSQL_PORT" \
      --arg mysql_user "$KELMO_MYSQL_USER" --arg mysql_password "$KELMO_MYSQL_PASSWORD" \
      --arg redis_ip "$KELMO_REDIS_HOST" --arg redis_port "$KELMO_REDIS_PORT" \
      '.etcdServer = [$etcd]
       | .mysql = (.mysql + {ip: $mysql_ip, port: $mysql_port, user: $mysql_user, password: $mysql_password})
       | .redis = (.redis + {type: "alone", host: ($redis_ip + ":" + $redis_port),
                             ip: $redis_ip, port: $redis_port, password: ""})' \
      conf/kelmoadmin.json.example >"$conf.new"
  )
  if ! cmp -s "$conf.new" "$conf"; then
    echo "run.sh: writing $conf for the local servers" >&2
  fi
  mv "$conf.new" "$conf"
  cp "$conf" "$made"
else
  echo "run.sh: keeping $conf (edited by hand); local servers: MariaDB $KELMO_MYSQL_HOST:$KELMO_MYSQL_PORT," \
    "Redis $KELMO_REDIS_HOST:$KELMO_REDIS_PORT, etcd $KELMO_ETCD_ADDR" >&2
fi

# The service connects to its database by name; on the local MariaDB it is
# created here when missing.
if [[ $(jq -r '.mysql.port // ""' "$conf" 2>/dev/null || true) == "$KELMO_MYSQL_PORT" ]]; then
  db=$(jq -r '.nodeDb.admin // ""' "$conf")
  if [[ $db =~ ^[A-Za-z0-9_]+$ ]]; then
    mariadb --defaults-file="$KELMO_SERVERS_DIR/mysql/client.cnf" -e "CREATE DATABASE IF NOT EXISTS \`$db\`"
  fi
fi

# The directory of the daily log files; the service does not create it.
logs=$(jq -r '.logger.pathName // ""' "$conf" 2>/dev/null || true)
if [[ -n $logs ]] && ! mkdir -p -- "$logs"; then
  echo "run.sh: cannot create the log directory $logs; the service writes no log file" >&2
fi

# The service runs as a child so that a stop signal for this script reaches
# it and the servers are stopped only after it has ended.
"$build/kelmoadmin" "$@" &
service=$!
trap 'kill -TERM "$service" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$service" && status=0 || status=$?
  kill -0 "$service" 2>/dev/null || break
done
exit "$status"
