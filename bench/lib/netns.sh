# shellcheck shell=bash
# The network-namespace method of the benchmarks that count connections
# (bench/db/run.sh, bench/redis/cluster.sh): the run inside a namespace of
# its own, with its own servers, and net.ipv4.tcp_tw_reuse=0 there, so the
# kernel keeps every closed connection's local port in TIME-WAIT as it does
# towards servers on another host (on loopback it would reuse them). Needs
# root (ip netns).
#
#   bench_netns NAME COMMAND...   runs COMMAND in the new namespace NAME,
#                                 then removes it (at exit too)

bench_netns_name=""
bench_netns() {
  [ "$(id -u)" = 0 ] || { echo "NETNS=1 needs root (ip netns)" >&2; exit 2; }
  bench_netns_name=$1
  shift
  trap '[ -z "$bench_netns_name" ] || ip netns del "$bench_netns_name" 2>/dev/null || true' EXIT
  ip netns add "$bench_netns_name"
  ip netns exec "$bench_netns_name" ip link set lo up
  ip netns exec "$bench_netns_name" sysctl -qw net.ipv4.tcp_tw_reuse=0
  echo "network namespace $bench_netns_name: tcp_tw_reuse $(ip netns exec "$bench_netns_name" sysctl -n net.ipv4.tcp_tw_reuse)," \
    "local ports $(ip netns exec "$bench_netns_name" sysctl -n net.ipv4.ip_local_port_range | tr -s '\t ' '-')"
  local status=0
  ip netns exec "$bench_netns_name" "$@" || status=$?
  ip netns del "$bench_netns_name"
  bench_netns_name=""
  return "$status"
}
