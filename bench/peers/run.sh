#!/usr/bin/env bash
# The service beside the peers (a Go service on net/http, database/sql and
# redigo; the same on fasthttp; a Node cluster on fastify, mysql2 and
# ioredis) and the anchors (nginx and h2o, redis-benchmark, bench_db_bench
# raw) on the three benchmark routes, in interleaved rounds: every contender
# once per round, the order rotated each round, so load from other work hits
# them alike and each ratio is taken within its round.
#
#   bench/peers/run.sh [build-dir]
#     ROUTES="exempt token db"   routes to run
#     ROUNDS=5 RUN_SECONDS=10 CONNECTIONS=64
#     CONTENDERS_exempt="svc go64 go gofast nodeN anchor h2o"
#     CONTENDERS_token="svc go64 go gofast nodeN anchor"
#     CONTENDERS_db="svc go64 go gofast nodeN nginx h2o anchor"
#                                (the defaults; gofast and h2o only when
#                                start.sh could start them: the fasthttp
#                                peer builds, h2o is on the PATH)
#     BESIDE=load                also runs bench/load/run.sh beside the rounds
#                                (the loaded-machine figures)
#     PEERS_SRC                  the peers' sources (default: ../shared/peers
#                                beside the checkout)
#     KEEP_RESULTS=<file>        keeps the rounds' table there (also the rounds
#                                run so far when one fails)
#
# The peers are copied into <build-dir>/peers and built there on first use
# (Debian's golang-go and the Go packages of the two drivers and of
# fasthttp; npm ci for the Node peer), so the shared sources stay untouched.
# The servers come from KELMO_MYSQL_*, KELMO_REDIS_* and KELMO_ETCD_ADDR when
# set, else from a set of scripts/servers.sh started for the run. Prints the
# rounds' table, then per route and contender min/median/max of the rates and
# of the per-round ratios service/contender, the CPU per request of each
# contender in microseconds with the database server's and Redis's share
# (cpu.py), and the database route's composite ceiling (per round
# 1/(1/http + 1/raw), the service's rate against it): with nginx and with
# h2o each, and with the faster of the two in each round (best_ceiling.py).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
routes=${ROUTES:-exempt token db}
rounds=${ROUNDS:-5}
secs=${RUN_SECONDS:-10}
conns=${CONNECTIONS:-64}

src=${PEERS_SRC:-}
if [[ -z $src ]]; then
  for d in "$here/../shared/peers" "$here/../../shared/peers"; do
    [[ -f $d/start.sh ]] && { src=$(cd "$d" && pwd); break; }
  done
fi
[[ -n $src && -f $src/start.sh ]] || { echo "no peers' sources (set PEERS_SRC)" >&2; exit 1; }
for c in wrk nginx redis-benchmark jq curl mariadb python3 go npm node; do
  command -v "$c" >/dev/null || { echo "$c is not installed" >&2; exit 1; }
done
[[ -x $build/kelmoadmin && -x $build/bench/bench_db_bench ]] || { echo "build kelmoadmin and bench_db_bench first" >&2; exit 1; }

# --- the peers' copy, built once (again when the sources gained a peer)
peers=$build/peers
if [[ ! -x $peers/go/peer-go || ! -d $peers/node/node_modules || ! -d $peers/gofast ]]; then
  mkdir -p "$peers"
  cp -r "$src"/. "$peers"/
  rm -rf "$peers/run"
  (cd "$peers/go" && GO111MODULE=off GOPATH=/usr/share/gocode go build -o peer-go .)
  [[ -d $peers/node/node_modules ]] || (cd "$peers/node" && npm ci --no-audit --no-fund >/dev/null)
fi
# The fasthttp peer: left out with a note (by start.sh) when it does not build.
if [[ -d $peers/gofast && ! -x $peers/gofast/peer-gofast ]]; then
  (cd "$peers/gofast" && GO111MODULE=off GOPATH=/usr/share/gocode go build -o peer-gofast .) ||
    echo "the fasthttp peer does not build (golang-github-valyala-fasthttp-dev?): gofast left out" >&2
fi

# --- the servers
servers_dir=""
run=$(mktemp -d /tmp/kelmo-peers.XXXXXX)
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local p
  # The rounds run so far are kept even when a later one fails.
  [[ -n ${KEEP_RESULTS:-} && -f $run/results.tsv ]] && cp "$run/results.tsv" "$KEEP_RESULTS"
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  [[ -f $run/pids ]] && RUN=$run "$peers/stop.sh" >/dev/null 2>&1 || true
  if [[ -n $servers_dir ]]; then
    KELMO_SERVERS_DIR=$servers_dir "$here/scripts/servers.sh" stop >/dev/null 2>&1 || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT
if [[ -z ${KELMO_MYSQL_HOST:-} ]]; then
  servers_dir=$run/servers
  KELMO_SERVERS_DIR=$servers_dir "$here/scripts/servers.sh" start >/dev/null
  # shellcheck disable=SC1091
  source "$servers_dir/servers.env"
fi
# The service, two Go peers and the raw anchor hold more than the default 151.
mariadb -h "$KELMO_MYSQL_HOST" -P "$KELMO_MYSQL_PORT" -u "$KELMO_MYSQL_USER" \
  ${KELMO_MYSQL_PASSWORD:+-p"$KELMO_MYSQL_PASSWORD"} -e "SET GLOBAL max_connections = 400"

BUILD=$build REPO=$here RUN=$run PEER_GO=$peers/go/peer-go PEER_GOFAST=$peers/gofast/peer-gofast \
  NODE_WORKERS=${NODE_WORKERS:-4} "$peers/start.sh" >/dev/null
# The faster contenders that start.sh could start.
gofast="" h2o=""
grep -q '^gofast_port=' "$run/env" && gofast=" gofast"
grep -q '^h2o_port=' "$run/env" && h2o=" h2o"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ ${BESIDE:-} == load ]]; then
  LOAD_SECONDS=100000 WARM_SECONDS=0 "$here/bench/load/run.sh" "$build" >"$run/load.txt" 2>&1 &
  load_pid=$!
  sleep 15
  # A load that could not start would leave the rounds on a quiet machine.
  if ! kill -0 "$load_pid" 2>/dev/null || ! pgrep -f -- "-s $here/bench/load/route.lua" >/dev/null; then
    echo "bench/load/run.sh is not running beside the rounds:" >&2
    cat "$run/load.txt" >&2
    exit 1
  fi
fi

out=$run/results.tsv
for route in $routes; do
  var=CONTENDERS_$route
  case $route in
    exempt) dflt="svc go64 go$gofast nodeN anchor$h2o" ;;  # the anchor is nginx
    db) dflt="svc go64 go$gofast nodeN nginx$h2o anchor" ;;
    *) dflt="svc go64 go$gofast nodeN anchor" ;;
  esac
  RUN=$run "$peers/rounds.sh" "$route" "$rounds" "$secs" "$conns" "$out" "${!var:-$dflt}" >/dev/null
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

column -t -s $'\t' "$out"
echo
python3 "$peers/summary.py" "$out" "$conns" "$secs"
echo
python3 "$here/bench/peers/cpu.py" "$out" "$conns"
if [[ $routes == *db* && $conns == 64 ]]; then
  echo
  python3 "$peers/ceiling.py" "$out"
  echo
  python3 "$here/bench/peers/best_ceiling.py" "$out"
fi
exit 0
