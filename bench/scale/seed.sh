# shellcheck shell=bash disable=SC2154 # bench_sql, tenant, work come from run.sh
# The rows of the scale benchmark, in bulk: INSERT ... SELECT over MariaDB's
# sequence tables (seq_A_to_B), one statement per table and step, and Redis
# keys through redis-cli --pipe.
#
#   seed_tenant           the measured tenant (site $tenant) with two child
#                         sites, the root site 1 and their users, rooms, recordings, statistics,
#                         dispatch log, pins, invitations and a box: the same
#                         rows at every size
#   seed_sites LO HI      the other sites LO .. HI-1, each with what an average
#                         site of the large platform holds: its company and
#                         account, 3 users, 10 rooms, 20 recordings, 10
#                         statistics and 10 dispatch-log rows, 5 room pins, 5
#                         room members and 5 invitations, a box every tenth
#                         site (with its site pin)
#   seed_keys LO HI       50 Redis keys per site LO .. HI-1

# Filler user ids named in rows (room members, owners) start here, above any
# user the service or the tenant's rows create.
filler_user_base=100000000

seed_tenant() {
  local t=$tenant
  bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  VALUES ('root', 1, 'akroot', 'skroot', 0, 0), ('tenant', $t, 'ak$t', 'sk$t', 1, 0),
         ('child a', $((t + 1)), 'akca', 'skca', $t, 0), ('child b', $((t + 2)), 'akcb', 'skcb', $t, 0);
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  VALUES ('root', 'akroot', 'skroot', 1, 1, '2026-01-01 00:00:00'),
         ('tenant', 'ak$t', 'sk$t', $t, 1, '2026-01-01 00:00:00'),
         ('child a', 'akca', 'skca', $((t + 1)), 1, '2026-01-01 00:00:00'),
         ('child b', 'akcb', 'skcb', $((t + 2)), 1, '2026-01-01 00:00:00');
INSERT INTO rtc_user (name, email, is_company_admin, site_id, status)
  VALUES ('root', 'root@example.com', 15, 1, 0), ('admin', 'admin@tenant.example', 15, $t, 0),
         ('ann', 'ann@tenant.example', 2, $t, 0), ('bob', 'bob@tenant.example', 2, $t, 0);
INSERT INTO rtc_depart (name, site_id, parent_id, status) VALUES ('sales', $t, 0, 0), ('staff', $t, 0, 0);"
  admin_id=$(bench_mariadb -N "$bench_db" -e "SELECT id FROM rtc_user WHERE email = 'admin@tenant.example'")
  # shellcheck disable=SC2034 # the console session's user (run.sh)
  root_id=$(bench_mariadb -N "$bench_db" -e "SELECT id FROM rtc_user WHERE email = 'root@example.com'")
  bench_sql "SET SESSION sql_mode = '';
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, owner_id, host_id, create_time, start_time, end_time,
                     room_type)
  SELECT CONCAT('room ', seq), CONCAT('t-room-', seq), $t, CONCAT('t-room-', seq), '$admin_id', '$admin_id',
         '2026-01-01 00:00:00', 1767225600, 1767229200, 18 FROM seq_0_to_9;
INSERT INTO rtc_stream_exporter (id, room_id, creater_id, name, status, exporter_type, create_date, stop_date,
                                 box_code, site_id, duration)
  SELECT CONCAT('t-rec-', seq), CONCAT('t-room-', seq % 10), '$admin_id', CONCAT('rec ', seq), IF(seq < 10, 2, 1),
         IF(seq < 10, 0, 6), 1767225600 + seq, 1767229200 + seq, 't-box', $t, 3600 FROM seq_0_to_19;
INSERT INTO rtc_cluster_site_room_statistic (room_id, user_id, user_name, event_type, time, box_code, site_id)
  SELECT 't-room-0', '$admin_id', 'admin', seq % 2, 1767225600 + seq, 't-box', $t FROM seq_0_to_9;
INSERT INTO rtc_cluster_dispatch_log (time, room_id, box_code, site_id)
  SELECT 1767225600 + seq, 't-room-0', 't-box', $t FROM seq_0_to_9;
INSERT INTO rtc_cluster_room_box (room_id, box_code, site_id) SELECT CONCAT('t-room-', seq), 't-box', $t FROM seq_0_to_4;
INSERT INTO rtc_room_member (room_id, owner_id, user_id, status, created)
  SELECT CONCAT('t-room-', seq), '$admin_id', '$admin_id', 0, 1767225600 FROM seq_0_to_4;
INSERT INTO rtc_invite_record (call_id, room_id, user_id, user_name, inviter_id, invite_time, status)
  SELECT CONCAT('t-call-', seq), 't-room-0', '$admin_id', 'admin', '$admin_id', 1767225600 + seq, 1 FROM seq_0_to_4;
INSERT INTO rtc_cluster_box (code, name, status, online_status, site_id, capability)
  VALUES ('t-box', 'tenant box', 1, 1, $t, 1);
INSERT INTO rtc_cluster_box_config (box_code, \`key\`, value, site_id)
  VALUES ('t-box', '/box/base/domain_name', '127.0.0.1', $t), ('t-box', '/box/base/http_port', '9', $t);
INSERT INTO rtc_cluster_site_box (box_code, site_id) VALUES ('t-box', $t), ('t-box', $((t + 1)));"
}

seed_sites() {  # lo hi
  local lo=$1 hi=$(($2 - 1)) u=$filler_user_base
  ((hi >= lo)) || return 0
  local s="seq_${lo}_to_${hi} s"
  bench_sql "SET SESSION sql_mode = ''; SET SESSION unique_checks = 0;
INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type)
  SELECT CONCAT('site ', s.seq), s.seq, CONCAT('fak', s.seq), CONCAT('fsk', s.seq), 1, 0 FROM $s;
INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time)
  SELECT CONCAT('site ', s.seq), CONCAT('fak', s.seq), CONCAT('fsk', s.seq), s.seq, 1, '2026-01-01 00:00:00' FROM $s;
INSERT INTO rtc_user (name, email, is_company_admin, site_id, status)
  SELECT CONCAT('u', s.seq, '-', r.seq), CONCAT('u', s.seq, '-', r.seq, '@filler.example'), IF(r.seq = 0, 15, 2),
         s.seq, 0 FROM $s JOIN seq_0_to_2 r;
INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, owner_id, host_id, create_time, start_time, end_time,
                     room_type)
  SELECT 'filler', CONCAT('f', s.seq, '-', r.seq), s.seq, CONCAT('f', s.seq, '-', r.seq), $u + s.seq, $u + s.seq,
         '2026-01-01 00:00:00', 1767225600, 1767229200, IF(r.seq < 5, 18, 0) FROM $s JOIN seq_0_to_9 r;
INSERT INTO rtc_stream_exporter (id, room_id, creater_id, name, status, exporter_type, create_date, stop_date,
                                 box_code, site_id, duration)
  SELECT CONCAT('fe', s.seq, '-', r.seq), CONCAT('f', s.seq, '-', r.seq % 10), $u + s.seq, 'filler', IF(r.seq < 10, 2, 1),
         IF(r.seq < 10, 0, 6), 1767225600 + r.seq, 1767229200 + r.seq, CONCAT('fb', s.seq - s.seq % 10), s.seq, 3600
  FROM $s JOIN seq_0_to_19 r;
INSERT INTO rtc_cluster_site_room_statistic (room_id, user_id, user_name, event_type, time, box_code, site_id)
  SELECT CONCAT('f', s.seq, '-', r.seq), $u + s.seq, 'filler', r.seq % 2, 1767225600 + r.seq,
         CONCAT('fb', s.seq - s.seq % 10), s.seq FROM $s JOIN seq_0_to_9 r;
INSERT INTO rtc_cluster_dispatch_log (time, room_id, box_code, site_id)
  SELECT 1767225600 + r.seq, CONCAT('f', s.seq, '-', r.seq), CONCAT('fb', s.seq - s.seq % 10), s.seq
  FROM $s JOIN seq_0_to_9 r;
INSERT INTO rtc_cluster_room_box (room_id, box_code, site_id)
  SELECT CONCAT('f', s.seq, '-', r.seq), CONCAT('fb', s.seq - s.seq % 10), s.seq FROM $s JOIN seq_0_to_4 r;
INSERT INTO rtc_room_member (room_id, owner_id, user_id, status, created)
  SELECT CONCAT('f', s.seq, '-', r.seq), $u + s.seq, $u + s.seq + r.seq, 0, 1767225600 FROM $s JOIN seq_0_to_4 r;
INSERT INTO rtc_invite_record (call_id, room_id, user_id, user_name, inviter_id, invite_time, status)
  SELECT CONCAT('fc', s.seq, '-', r.seq), CONCAT('f', s.seq, '-', r.seq), $u + s.seq, 'filler', $u + s.seq,
         1767225600 + r.seq, 1 FROM $s JOIN seq_0_to_4 r;
INSERT INTO rtc_cluster_box (code, name, status, online_status, site_id, capability)
  SELECT CONCAT('fb', s.seq), 'filler', 1, 1, s.seq, 1 FROM $s WHERE s.seq % 10 = 0;
INSERT INTO rtc_cluster_site_box (box_code, site_id) SELECT CONCAT('fb', s.seq), s.seq FROM $s WHERE s.seq % 10 = 0;"
}

seed_keys() {  # lo hi
  awk -v lo="$1" -v hi="$2" 'function bulk(x) { return "$" length(x) "\r\n" x "\r\n" }
    BEGIN { for (s = lo; s < hi; s++) for (i = 0; i < 50; i++) printf "*3\r\n$3\r\nSET\r\n%s$1\r\nv\r\n", bulk("fill:" s ":" i) }' |
    redis-cli -h "$KELMO_REDIS_HOST" -p "$KELMO_REDIS_PORT" --pipe >/dev/null
}
