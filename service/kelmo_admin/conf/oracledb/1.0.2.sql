-- Who owns a row keyed by a room id (recordings, invitations, players and
-- their play counts, invitees of arranged rooms): written by the service with
-- the row. ROOM_ROW_ID is the id of the RTC_ROOM row that held the room id
-- then (0 when none did), SITE_ID the site that owns the row from then on.
-- Rows without an entry here were stored before it and keep the owner that
-- the times of the row and of the room give them.

CREATE TABLE RTC_ROOM_ROW_OWNER (
  ROW_TABLE VARCHAR2(40 CHAR) NOT NULL,
  ROW_KEY VARCHAR2(50 CHAR) NOT NULL,
  ROOM_ROW_ID NUMBER(19) DEFAULT 0 NOT NULL,
  SITE_ID NUMBER(19) DEFAULT 0 NOT NULL,
  PRIMARY KEY (ROW_TABLE, ROW_KEY)
);

CREATE INDEX IDX_ROOM_ROW_OWNER_SITE ON RTC_ROOM_ROW_OWNER (ROW_TABLE, SITE_ID);

-- The owners of a site's rows are found from indexes: the notes by site, the
-- rooms of the site with the rows by room id, the rows by their own site.

CREATE INDEX IDX_ROOM_SITE_ID ON RTC_ROOM (SITE_ID);

CREATE INDEX IDX_STREAM_EXPORTER_ROOM_ID ON RTC_STREAM_EXPORTER (ROOM_ID);

CREATE INDEX IDX_STREAM_EXPORTER_SITE_ID ON RTC_STREAM_EXPORTER (SITE_ID);

CREATE INDEX IDX_INVITE_RECORD_ROOM_ID ON RTC_INVITE_RECORD (ROOM_ID);
