-- Schema of the tables that only these scripts create, and the named unique
-- indexes that the automatic table creation at start-up leaves out.
-- Statements end at every semicolon, so none appears inside a text or a comment.
-- Each statement may run again on a schema that already has what it makes.

CREATE TABLE IF NOT EXISTS `rtc_recorder` (
  `id` varchar(40) NOT NULL,
  `room_id` varchar(40),
  `record_type` tinyint(4),
  `video_type` tinyint(4),
  `audio_type` tinyint(4),
  `name` varchar(256),
  `tags` varchar(256),
  `status` int(4),
  `file` varchar(256),
  `duration` int(4),
  `size` int(4),
  `create_date` bigint(11) NOT NULL,
  `stop_date` bigint(11) NOT NULL,
  `user_id` varchar(50),
  `chat_type` tinyint(4),
  `file_type` tinyint(4),
  `site_id` bigint(8),
  `description` varchar(500),
  PRIMARY KEY (`id`),
  KEY `room_id` (`room_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `rtc_liver` (
  `id` varchar(40) NOT NULL,
  `room_id` varchar(40),
  `live_type` tinyint(4),
  `video_type` tinyint(4),
  `audio_type` tinyint(4),
  `name` varchar(256),
  `tags` varchar(256),
  `status` int(4),
  `rtmp_url` varchar(256),
  `hls_url` varchar(256),
  `duration` int(4),
  `size` int(4),
  `create_date` bigint(11) NOT NULL,
  `stop_date` bigint(11) NOT NULL,
  `user_id` varchar(50),
  `chat_type` tinyint(4),
  `site_id` bigint(8),
  PRIMARY KEY (`id`),
  KEY `idx_rtc_liver_room_id` (`room_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Named unique indexes. Left out on purpose: UNIQUE on rtc_account.site_id
-- (a site keeps several accounts), freeswitch_id on rtc_freeswitch_user (a
-- gateway keeps several SIP users) and site_id_box_code on rtc_cluster_site_box
-- (several sites may be pinned to one box).
-- CREATE INDEX has no IF NOT EXISTS on every server, so each index is made
-- only where information_schema does not list it yet: the guard picks the
-- statement, which then runs as a prepared statement of the session. The
-- service runs a script on one session, so the variable and the prepared
-- statement reach the next statements. DO 0 does nothing.

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `Index_name` ON `rtc_account` (`name`, `site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_account' AND index_name = 'Index_name');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `index_accesskey` ON `rtc_account` (`password`, `access_key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_account' AND index_name = 'index_accesskey');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `idx_email_status` ON `rtc_user` (`email`, `status`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_user' AND index_name = 'idx_email_status');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `client_type` ON `rtc_client_version` (`client_type`, `site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_client_version' AND index_name = 'client_type');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `key_site` ON `rtc_cluster_box_config` (`box_code`, `key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_box_config' AND index_name = 'key_site');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `site_id` ON `rtc_site_room_params` (`site_id`, `key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_site_room_params' AND index_name = 'site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `room_id` ON `rtc_single_room_params` (`room_id`, `key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_single_room_params' AND index_name = 'room_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `site_id` ON `rtc_user_defined_params` (`site_id`, `key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_user_defined_params' AND index_name = 'site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE UNIQUE INDEX `index_exporterid` ON `rtc_media_record` (`exporter_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_media_record' AND index_name = 'index_exporterid');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;
