// Data access of the stream exporters (rtc_stream_exporter): recordings,
// mixed recordings, live pushes and desktop recordings that boxes run for
// rooms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "internal/dao/paged.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class RecordDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  using Exporter = model::RtcStreamExporter;

  // Recordings (types 0, 1, 3, 6) by a parameter map: "roomId" a text,
  // "startTime", "endTime" and "siteId" integers, each required with that
  // type (tested in that order; the first that fails gives "error
  // assertion:<key>" without a statement). An empty or 0 value filters
  // nothing; the time bounds are inclusive. An optional integer
  // "roomSiteId" other than 0 keeps the recordings of that site (helpers.h,
  // RoomRowOfSites).
  Result<std::vector<Exporter>> GetRecords(const boost::json::object& params) const;
  // As GetRecords with strict time bounds, one page of "pageSize" rows (10
  // when missing, not an integer or 0) at page "currPage" (1 likewise), and
  // the number of all rows that match the filters; newest first, then by id.
  Result<Paged<Exporter>> GetRecordList(const boost::json::object& params) const;

  // A user's jobs from a start time on, newest first.
  Result<Paged<Exporter>> GetRecordByPage(const std::string& userId, const std::string& startTime, int64_t currpage,
                                          int64_t pagesize) const;
  // A site's recordings (RoomRowOfSites: those made in the site's rooms, and
  // those of rooms gone or made after them whose own site_id, the site of the
  // box that made them, is `siteId`); newest first, filtered by each
  // non-empty argument: the id, a name containing `name`, the start and end
  // times, a room id starting with `roomId`, the exporter type.
  Result<Paged<Exporter>> GetRtcStreamExporterListBytype(const std::string& siteId, const std::string& id,
                                                         const std::string& name, const std::string& startTime,
                                                         const std::string& endTime, const std::string& roomId,
                                                         const std::string& exporterType, int64_t pagesize,
                                                         int64_t currpage) const;

  Result<std::vector<Exporter>> GetAudioRecordInfo(const std::string& roomId) const;
  Result<std::vector<Exporter>> GetRecordInfoById(const std::string& Id) const;
  Result<Exporter> GetStreamExporterRecordsByStatus(const std::string& id, int64_t status) const;
  Result<std::vector<Exporter>> GetLiveServerManagerWithRoomIdAndExporterType(const std::string& roomId,
                                                                              int64_t exporterType,
                                                                              int64_t status) const;
  Result<std::vector<Exporter>> GetLiveServerWithRoomIdAndType(const std::string& roomId, int64_t exproterType) const;
  Result<std::vector<Exporter>> GetLiveServerWithRoomIdAndTypeOrderCreateDate(const std::string& roomId,
                                                                              int64_t exproterType) const;
  Result<std::vector<Exporter>> GetStreamExporterRecords(const std::string& roomId, int64_t status) const;
  Result<std::vector<Exporter>> GetMixRecordWithRoomId(const std::string& roomId) const;
  Result<std::vector<Exporter>> GetStreamExporterDesktopRecords(const std::string& roomId) const;
  Result<std::vector<Exporter>> GetDesktopRecordWithRoomId(const std::string& roomId) const;
  Result<std::vector<Exporter>> GetDesktopRecordWithName(const std::string& roomId, const std::string& name) const;
  // The jobs whose options contain `options` literally ("%" and "_" are no
  // wildcards here); errors are not logged.
  Result<std::vector<Exporter>> GetStreamExporterWithOptions(const std::string& options) const;

  // Every row of a room id, of any type and status.
  Result<std::vector<Exporter>> GetRecordsOfRoom(const std::string& roomId) const;

  Status CreateStreamExporter(Exporter exporter) const;
  Status DeleteRecord(const std::string& roomId) const;
  // Deletes the jobs with these ids; an empty list deletes nothing.
  Status DeleteRecordById(const std::vector<std::string>& ids) const;
  // Sets status 3.
  Status UpdateRecordStatusByPlayId(const std::string& playId) const;
  Status UpdateRtcStreamExporter(const std::string& id, int64_t status) const;
  // Writes status, stop_date, audio_type and description from the texts.
  Status UpdateStreamExporterInfo(const std::string& id, const std::string& status, const std::string& audioType,
                                  const std::string& description, const std::string& stopDate) const;
  // Errors are returned, not logged.
  Status UpdateStreamExporterOptions(const std::string& id, const std::string& isConvered,
                                     const std::string& options) const;
};

}  // namespace kelmoadmin::dao
