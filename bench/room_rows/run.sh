#!/bin/bash
# A site's recordings at the platform's size: the list statement that picks
# the rows a site owns (notes written with the rows, and the times of rows
# stored before notes were kept), against the statement that decided by
# times alone (an EXISTS OR NOT EXISTS over the whole table), in one run on
# one server. Prints each plan and the time of each statement.
# Uses the servers of KELMO_MYSQL_*, KELMO_REDIS_* and KELMO_ETCD_ADDR when
# set, else starts the local test servers (scripts/servers.sh) for the run.
#   SITES (default 2000), ROOMS_PER_SITE (default 100), ROWS_PER_ROOM (default 5),
#   UNNOTED_PERCENT (default 10): rows stored before notes were kept
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
sites=${SITES:-2000}
rooms=$((sites * ${ROOMS_PER_SITE:-100}))
per_room=${ROWS_PER_ROOM:-5}
unnoted=${UNNOTED_PERCENT:-10}

# shellcheck source=bench/lib/service.sh
source "$here/bench/lib/service.sh"
bench_begin kelmo-bench-room-rows
bench_servers
bench_database
db=$bench_db
sql() { bench_mariadb "$@"; }

sql "$db" <<SQL
CREATE TABLE rtc_room (id bigint AUTO_INCREMENT PRIMARY KEY, room_id char(40) NOT NULL UNIQUE, site_id bigint,
  create_time timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE rtc_stream_exporter (id varchar(50) NOT NULL PRIMARY KEY, room_id varchar(50), status int,
  exporter_type int, create_date bigint, stop_date bigint, site_id int);
CREATE TABLE rtc_invite_record (id bigint AUTO_INCREMENT PRIMARY KEY, call_id varchar(50) NOT NULL UNIQUE,
  room_id varchar(50) NOT NULL, invite_time int);
INSERT INTO rtc_room (room_id, site_id, create_time)
  SELECT CONCAT('r', seq), 1 + seq MOD $sites, FROM_UNIXTIME(1700000000) FROM seq_1_to_$rooms;
INSERT INTO rtc_stream_exporter
  SELECT CONCAT('e', r.seq, '-', k.seq), CONCAT('r', r.seq), 2, 0, 1700000000 + r.seq, 1700000100 + r.seq,
         1 + r.seq MOD $sites
  FROM seq_1_to_$rooms r JOIN seq_1_to_$per_room k;
SQL
# The schema script of the notes and indexes, as a start runs it.
sql "$db" < "$here/service/kelmo_admin/conf/db/1.0.2.sql"
sql "$db" -e "INSERT INTO rtc_room_row_owner (row_table, row_key, room_row_id, site_id)
  SELECT 'rtc_stream_exporter', e.id, r.id, r.site_id FROM rtc_stream_exporter e JOIN rtc_room r ON r.room_id = e.room_id
  WHERE CRC32(e.id) MOD 100 >= $unnoted; ANALYZE TABLE rtc_room, rtc_stream_exporter, rtc_room_row_owner" >/dev/null

made="COALESCE(UNIX_TIMESTAMP(tenure.create_time), 0)"
unnoted_row="NOT EXISTS (SELECT 1 FROM rtc_room_row_owner o WHERE o.row_table = 'rtc_stream_exporter' AND o.row_key = u.id)"
noted="rtc_stream_exporter.id IN (SELECT owned.row_key FROM (SELECT o.row_key AS row_key FROM rtc_room_row_owner o
  WHERE o.row_table = 'rtc_stream_exporter' AND o.site_id IN ('7') UNION ALL SELECT u.id FROM rtc_room tenure
  JOIN rtc_stream_exporter u ON u.room_id = tenure.room_id WHERE tenure.site_id IN ('7') AND $made <= u.create_date
  AND $unnoted_row UNION ALL SELECT u.id FROM rtc_stream_exporter u WHERE u.site_id IN ('7') AND $unnoted_row
  AND NOT EXISTS (SELECT 1 FROM rtc_room tenure WHERE tenure.room_id = u.room_id AND $made <= u.create_date)) owned)"
holder="SELECT 1 FROM rtc_room tenure WHERE tenure.room_id = rtc_stream_exporter.room_id AND $made <= rtc_stream_exporter.create_date"
by_times="EXISTS ($holder AND tenure.site_id IN ('7')) OR (rtc_stream_exporter.site_id IN ('7') AND NOT EXISTS ($holder))"

run() {
  local name=$1 cond=$2
  local q="SELECT count(*) FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND ($cond)"
  echo "== $name"
  sql "$db" -e "EXPLAIN $q" | awk -F'\t' 'NR > 1 {print "  " $3 " " $4 " key=" $6 " rows=" $9 " " $10}'
  local start end
  start=$(date +%s%N)
  local n
  n=$(sql "$db" -N -e "$q; SELECT * FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND ($cond)
    ORDER BY create_date DESC, id LIMIT 10" | head -1)
  end=$(date +%s%N)
  echo "  rows of site 7: $n; count and first page: $(((end - start) / 1000000)) ms"
}
echo "$sites sites, $rooms rooms, $((rooms * per_room)) recordings, $unnoted% stored before notes"
run "owners noted with the rows" "$noted"
run "baseline: decided by times" "$by_times"
