// Record of the table rtc_stream_exporter.
// One row per stream exporter: a job that a box runs for a room and reports on. The id is a text chosen when
// the job is started; the boxes' callbacks insert and update the rows, and the SDK handlers and the client
// API list and stop them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcStreamExporter {
  std::string ID;         // exporter id
  std::string RoomID;     // room
  std::string CreaterID;  // user who started the job
  std::string AudioType;  // audio selection of the job as reported by the box
  std::string Name;       // job name
  std::string Tags;       // tags
  // 0 = created, 1 = running, 2 = finished; the value 3 is written by UpdateRecordStatusByPlayId
  int64_t Status = 0;
  int64_t ExporterType = 0;  // kind of job (EXPORTER_TYPE_* below)
  std::string URL;           // push or file address of the job
  // JSON text; for finished recordings {"files": [file paths], "file_infos": [{"file_name", "file_size"}]}
  std::string Options;
  int64_t CreateDate = 0;     // start time
  int64_t StopDate = 0;       // stop time
  std::string Description;    // description
  std::string BoxCode;        // box that runs the job
  int64_t SiteID = 0;         // site
  int64_t Duration = 0;       // duration as reported
  int64_t Size = 0;           // size as reported
  int64_t IsConvered = 0;     // conversion flag reported by the box (spelled so)
  int64_t ConveredCount = 0;  // number of conversions
  std::string TextURL;        // link of the text produced from the recording
  std::string TextContent;    // that text
  int64_t IsPcmConvered = 0;  // PCM conversion flag
  int64_t IsMigrate = 0;      // migration flag

  static const platform::orm::Table<RtcStreamExporter>& Table();
};

// Values of RtcStreamExporter::ExporterType (7 and 8 are unassigned).
inline constexpr int64_t EXPORTER_TYPE_RECORD = 0;                    // recording (also mixed recording)
inline constexpr int64_t EXPORTER_TYPE_RECORD_REAL_TIME = 1;          // real-time recording
inline constexpr int64_t EXPORTER_TYPE_LIVER = 2;                     // live push
inline constexpr int64_t EXPORTER_TYPE_RECORD_AUTO = 3;               // automatic recording
inline constexpr int64_t EXPORTER_TYPE_LIVER_AUTO = 4;                // automatic live push
inline constexpr int64_t EXPORTER_TYPE_LIVER_AUTO_VIEW = 5;           // live stream of a room
inline constexpr int64_t EXPORTER_TYPE_RECORD_AUTO_VIEW = 6;          // automatic recording of the room view
inline constexpr int64_t EXPORTER_TYPE_RECORD_ONLY_DESKTOP_AUTO = 9;  // automatic desktop recording
inline constexpr int64_t EXPORTER_TYPE_LIVE_ONLY_DESKTOP_AUTO = 10;   // automatic desktop live push
inline constexpr int64_t EXPORTER_TYPE_RECORD_ONLY_DESKTOP = 11;      // desktop recording
inline constexpr int64_t EXPORTER_TYPE_LIVE_ONLY_DESKTOP = 12;        // desktop live push

// Values of RtcStreamExporter::Status. "status in (0,1)" selects the jobs
// still active.
inline constexpr int64_t kExporterStatusCreated = 0;
inline constexpr int64_t kExporterStatusRunning = 1;
inline constexpr int64_t kExporterStatusFinished = 2;
inline constexpr int64_t kExporterStatusClosedByPlayId = 3;  // written when a job is closed by its play id

}  // namespace kelmoadmin::model
