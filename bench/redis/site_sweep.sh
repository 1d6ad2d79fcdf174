#!/usr/bin/env bash
# What the removal of a deleted site's tokens costs: two apps are deleted
# through the application API on a Redis holding KEYS keys, HASHES of them
# token hashes of another site, and the time of each deletion's answer is
# taken. The first is deleted while tokens of before the per-site sets may
# still live (the mark of the first start is fresh): it ends the tokens its
# set names and sweeps the whole keyspace as well (SCAN of the hashes, 1000
# keys a step, and a pipelined HGET of each step's hashes), the baseline.
# The second is deleted once the mark is more than a token's lifetime old:
# it reads the app's own set only.
#
#   bench/redis/site_sweep.sh [build-dir]     KEYS=1000000 HASHES=200000 APP_TOKENS=100 by default
#
# Prints the time of each deletion, the service's own line on it, their
# ratio, and checks that every token of the apps and none of the others went.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
bin=$build/kelmoadmin
[[ -x $bin ]] || { echo "no binary at $bin (build first)" >&2; exit 1; }
for tool in redis-cli curl jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
keys=${KEYS:-1000000}
hashes=${HASHES:-200000}
app_tokens=${APP_TOKENS:-100}
((hashes <= keys)) || { echo "HASHES ($hashes) is more than KEYS ($keys)" >&2; exit 1; }

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-bench

# The sweep reads every key of the Redis server it is given, so the run
# takes servers of its own whatever KELMO_* name.
unset KELMO_MYSQL_HOST KELMO_REDIS_HOST KELMO_ETCD_ADDR
bench_servers
bench_database
bench_service "$bin"
base=http://127.0.0.1:$svc_port
rcli() { redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" "$@"; }

bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  VALUES ('root', 1, 'akroot', 'skroot', 0, 0);
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  VALUES ('root', 'akroot', 'skroot', 1, 1, '2026-01-01 00:00:00');"
token_of() { curl -fsS "$base/kelmoadmin/sdkapi/v2/app/get_token?access_key=$1&secret_key=$2" | jq -r .token; }
enc() { jq -rn --arg t "$1" '$t | @uri'; }
root_token=$(token_of akroot skroot)
new_app() {
  local app app_id access secret
  app=$(curl -fsS "$base/kelmoadmin/app/create?appName=$1&token=$(enc "$root_token")")
  app_id=$(jq -r .appId <<<"$app")
  [[ $app_id != null ]] || { echo "no app: $app" >&2; exit 1; }
  access=$(jq -r .appAccess <<<"$app") secret=$(jq -r .appSecret <<<"$app")
  : >"$work/$1_tokens"
  for ((i = 0; i < app_tokens; i++)); do token_of "$access" "$secret" >>"$work/$1_tokens"; done
  echo "$app_id"
}
swept_id=$(new_app swept)
set_id=$(new_app setonly)

# The other keys: token hashes of the root site, then plain strings.
record=$(rcli HGET "$root_token" "$root_token")
awk -v n="$hashes" -v s="$((keys - hashes))" -v r="$record" 'function bulk(x) { return "$" length(x) "\r\n" x "\r\n" }
  BEGIN {
    for (i = 0; i < n; i++) { k = sprintf("other-token-%09d", i); printf "*4\r\n%s%s%s%s", bulk("HSET"), bulk(k), bulk(k), bulk(r) }
    for (i = 0; i < s; i++) { k = sprintf("plain-%09d", i); printf "*3\r\n%s%s%s", bulk("SET"), bulk(k), bulk("v") }
  }' | rcli --pipe >/dev/null
echo "Redis holds $(rcli DBSIZE) keys: $hashes token hashes of another site, $app_tokens of each app, the rest strings"

delete_app() {
  curl -sS -o "$work/answer" -w '%{time_total}' \
    "$base/kelmoadmin/app/delete?appIds=%5B$1%5D&token=$(enc "$root_token")"
}
# The start's mark is fresh: tokens of before the sets may live.
rcli SET kelmoadmin_token_sets_since "$(date +%s)" >/dev/null
swept=$(delete_app "$swept_id")
echo "deletion with the sweep (baseline) answered $(cat "$work/answer") in $swept s"
grep -ho 'RemoveSiteTokens: .*' "$work"/svc/logs/*.log | tail -n 1 || true
# A day and more later: the app's own set only.
rcli SET kelmoadmin_token_sets_since "$(($(date +%s) - 86500))" >/dev/null
setonly=$(delete_app "$set_id")
echo "deletion from the app's set answered $(cat "$work/answer") in $setonly s"
grep -ho 'RemoveSiteTokens: .*' "$work"/svc/logs/*.log | tail -n 1 || true
awk -v a="$setonly" -v b="$swept" 'BEGIN { printf "set only / with the sweep: %.4f\n", a / b }'
left=0
for f in swept setonly; do
  while read -r t; do left=$((left + $(rcli EXISTS "$t"))); done <"$work/${f}_tokens"
done
others=$(rcli EVAL "return #redis.call('KEYS', 'other-token-*')" 0)
echo "app tokens left: $left (target 0); other tokens left: $others of $hashes (target all)"
