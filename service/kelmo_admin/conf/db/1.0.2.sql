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

-- The owners of a site's rows are found from indexes: the notes by site, the
-- rooms of the site with the rows by room id, the rows by their own site.
-- An index is made only where no index starts with its column.

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_site_id` ON `rtc_room` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_room' AND column_name = 'site_id' AND seq_in_index = 1);
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_id` ON `rtc_stream_exporter` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_stream_exporter' AND column_name = 'room_id' AND seq_in_index = 1);
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_site_id` ON `rtc_stream_exporter` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_stream_exporter' AND column_name = 'site_id' AND seq_in_index = 1);
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_id` ON `rtc_invite_record` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_invite_record' AND column_name = 'room_id' AND seq_in_index = 1);
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;
