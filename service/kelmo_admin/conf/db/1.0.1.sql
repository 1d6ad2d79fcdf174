-- Indexes for the lookups of the request paths and the box monitor: every
-- one of them reads the rows of one site, room, user or box, and without its
-- index it reads the whole table. Tables, columns and unique keys stay as
-- they are. An existing database gets them at its next start.
-- Statements end at every semicolon, so none appears inside a text or a comment.
-- Each index is made only where information_schema does not list it yet, as
-- in 1.0.0.sql, so a run that stopped half way can run again from the start.
-- The site of rooms and recordings and the room of recordings and
-- invitations have theirs in 1.0.2.sql.

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_account_site_id` ON `rtc_account` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_account' AND index_name = 'idx_account_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_account_access_key` ON `rtc_account` (`access_key`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_account' AND index_name = 'idx_account_access_key');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_user_site_status` ON `rtc_user` (`site_id`, `status`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_user' AND index_name = 'idx_user_site_status');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_user_depart_id` ON `rtc_user` (`depart_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_user' AND index_name = 'idx_user_depart_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_depart_site_id` ON `rtc_depart` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_depart' AND index_name = 'idx_depart_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_depart_group_id` ON `rtc_depart` (`groupId`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_depart' AND index_name = 'idx_depart_group_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_company_name` ON `rtc_company` (`name`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_company' AND index_name = 'idx_company_name');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_company_parent_site_id` ON `rtc_company` (`parent_site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_company' AND index_name = 'idx_company_parent_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_owner_id` ON `rtc_room` (`owner_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_room' AND index_name = 'idx_room_owner_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_member_user_id` ON `rtc_room_member` (`user_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_room_member' AND index_name = 'idx_room_member_user_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_member_owner_id` ON `rtc_room_member` (`owner_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_room_member' AND index_name = 'idx_room_member_owner_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_exporter_creater_date` ON `rtc_stream_exporter` (`creater_id`, `create_date`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_stream_exporter' AND index_name = 'idx_exporter_creater_date');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_exporter_box_code` ON `rtc_stream_exporter` (`box_code`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_stream_exporter' AND index_name = 'idx_exporter_box_code');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_invite_time` ON `rtc_invite_record` (`invite_time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_invite_record' AND index_name = 'idx_invite_time');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_box_room_id` ON `rtc_cluster_room_box` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_room_box' AND index_name = 'idx_room_box_room_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_box_device_addr` ON `rtc_cluster_room_box` (`device_addr`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_room_box' AND index_name = 'idx_room_box_device_addr');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_box_box_code` ON `rtc_cluster_room_box` (`box_code`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_room_box' AND index_name = 'idx_room_box_box_code');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_room_box_site_id` ON `rtc_cluster_room_box` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_room_box' AND index_name = 'idx_room_box_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_box_site_id` ON `rtc_cluster_box` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_box' AND index_name = 'idx_box_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_site_box_site_id` ON `rtc_cluster_site_box` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_site_box' AND index_name = 'idx_site_box_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_site_box_box_code` ON `rtc_cluster_site_box` (`box_code`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_site_box' AND index_name = 'idx_site_box_box_code');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_dispatch_room_time` ON `rtc_cluster_dispatch_log` (`room_id`, `time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_dispatch_log' AND index_name = 'idx_dispatch_room_time');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_dispatch_box_time` ON `rtc_cluster_dispatch_log` (`box_code`, `time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_dispatch_log' AND index_name = 'idx_dispatch_box_time');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_dispatch_site_time` ON `rtc_cluster_dispatch_log` (`site_id`, `time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_dispatch_log' AND index_name = 'idx_dispatch_site_time');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_dispatch_time` ON `rtc_cluster_dispatch_log` (`time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_dispatch_log' AND index_name = 'idx_dispatch_time');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_statistic_room_id` ON `rtc_cluster_site_room_statistic` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_site_room_statistic' AND index_name = 'idx_statistic_room_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_statistic_site_event` ON `rtc_cluster_site_room_statistic` (`site_id`, `event_type`, `node_id`, `time`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_site_room_statistic' AND index_name = 'idx_statistic_site_event');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_box_config_site_id` ON `rtc_cluster_box_config` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_box_config' AND index_name = 'idx_box_config_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_client_version_site_id` ON `rtc_client_version` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_client_version' AND index_name = 'idx_client_version_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_fs_manager_site_id` ON `rtc_freeswitch_manager` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_freeswitch_manager' AND index_name = 'idx_fs_manager_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_fs_user_freeswitch_id` ON `rtc_freeswitch_user` (`freeswitch_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_freeswitch_user' AND index_name = 'idx_fs_user_freeswitch_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_fs_user_box_code` ON `rtc_freeswitch_user` (`box_code`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_freeswitch_user' AND index_name = 'idx_fs_user_box_code');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_fs_user_site_id` ON `rtc_freeswitch_user` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_freeswitch_user' AND index_name = 'idx_fs_user_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_liver_server_site_id` ON `rtc_liver_server_manager` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_liver_server_manager' AND index_name = 'idx_liver_server_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_single_params_site_id` ON `rtc_single_room_params` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_single_room_params' AND index_name = 'idx_single_params_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_system_info_site_id` ON `rtc_system_info` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_system_info' AND index_name = 'idx_system_info_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_video_res_site_id` ON `rtc_video_resolutions` (`site_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_video_resolutions' AND index_name = 'idx_video_res_site_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_media_record_room_id` ON `rtc_media_record` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_media_record' AND index_name = 'idx_media_record_room_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_media_play_exporter_id` ON `rtc_media_play_record` (`exporter_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_media_play_record' AND index_name = 'idx_media_play_exporter_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_media_play_room_id` ON `rtc_media_play_record` (`room_id`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_media_play_record' AND index_name = 'idx_media_play_room_id');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;

SET @kelmo_index = (SELECT IF(count(*) = 0,
  'CREATE INDEX `idx_acl_vue_path` ON `rtc_cluster_acl` (`vue_path`)', 'DO 0')
  FROM information_schema.statistics
  WHERE table_schema = DATABASE() AND table_name = 'rtc_cluster_acl' AND index_name = 'idx_acl_vue_path');
PREPARE kelmo_index FROM @kelmo_index;
EXECUTE kelmo_index;
DEALLOCATE PREPARE kelmo_index;
