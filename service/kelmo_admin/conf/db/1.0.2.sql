-- Who owns a row keyed by a room id (recordings, invitations, players and
-- their play counts, invitees of arranged rooms): written by the service with
-- the row. room_row_id is the id of the rtc_room row that held the room id
-- then (0 when none did), site_id the site that owns the row from then on.
-- Rows without an entry here were stored before it and keep the owner that
-- the times of the row and of the room give them.
-- Statements end at every semicolon, so none appears inside a text or a comment.
-- Each statement may run again on a schema that already has what it makes.

CREATE TABLE IF NOT EXISTS `rtc_room_row_owner` (
  `row_table` varchar(40) NOT NULL,
  `row_key` varchar(50) NOT NULL,
  `room_row_id` bigint NOT NULL DEFAULT 0,
  `site_id` bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (`row_table`, `row_key`),
  KEY `idx_table_site` (`row_table`, `site_id`)
) ENGINE=InnoDB;
