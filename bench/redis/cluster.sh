#!/bin/bash
# The Redis client in the mode "cluster": links opened under a steady load,
# and slot-map loads while a master is lost (bench_cluster_bench, which
# starts a three-master cluster of its own).
#   THREADS (default 64), SECONDS_PER_RUN (default 10; 60 with NETNS=1, the
#   time a port stays in TIME-WAIT)
#   NETNS=1  the run in a network namespace of its own, its cluster with it,
#            without TIME-WAIT reuse (bench/lib/netns.sh). Needs root.
# Claims: under the steady load almost no connection is opened (at most one
# per thread over the whole run: target <= THREADS, and no failed command);
# with a master lost, at most 5 slot-map loads a second, and the masters
# still up fail no command.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELMO_BUILD_DIR:-$root/build}
bin=$build/bench/bench_cluster_bench
[ -x "$bin" ] || { echo "build first: ninja -C $build bench_cluster_bench" >&2; exit 2; }
threads=${THREADS:-64}

if [ "${NETNS:-0}" = 1 ]; then
  # shellcheck source=bench/lib/netns.sh
  source "$root/bench/lib/netns.sh"
  bench_netns "kelmo-bench-cluster-$$" env NETNS=0 THREADS="$threads" SECONDS_PER_RUN="${SECONDS_PER_RUN:-60}" "$0"
  exit 0
fi

seconds=${SECONDS_PER_RUN:-10}
out=$("$bin" "$threads" "$seconds")
get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "mode cluster, $threads threads, ${seconds}s per phase"
echo "steady: $(get steady_commands_per_sec) commands/s, $(get steady_failed) failed," \
  "$(get steady_connections_opened) connections opened ($(get steady_connections_per_command) per command)," \
  "$(get steady_time_wait_sockets) sockets in TIME-WAIT"
echo "lost master: $(get lost_slot_map_loads_per_sec) slot-map loads/s, $(get lost_failed_per_sec) failed commands/s" \
  "on its slots; $(get lost_ok_on_other_masters) commands on the other masters, $(get lost_failed_on_other_masters) failed"
awk -v o="$(get steady_connections_opened)" -v f="$(get steady_failed)" -v t="$threads" 'BEGIN {
  printf "claim: connections opened under the steady load %d <= %d, no failed command: %s\n", o, t, (o <= t && f == 0 ? "met" : "MISSED") }'
awk -v l="$(get lost_slot_map_loads_per_sec)" -v f="$(get lost_failed_on_other_masters)" 'BEGIN {
  printf "claim: slot-map loads with a master lost %.2f/s <= 5/s, masters still up fail nothing: %s\n", l, (l <= 5 && f == 0 ? "met" : "MISSED") }'
