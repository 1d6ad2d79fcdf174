// Data access of the media-player jobs (rtc_media_record) and their play
// records (rtc_media_play_record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class MediaDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  Status InsertMediaRecord(model::RtcMediaRecord mediaRecord) const;
  // Jobs of every room with status 0 or 2.
  Result<std::vector<model::RtcMediaRecord>> GetNotPlayMediaRecord() const;
  // Jobs of every room whose status is none of 3, 4 and 5.
  Result<std::vector<model::RtcMediaRecord>> GetPlayMediaRecord() const;
  // A room's jobs, narrowed to a name and a play id when they are not empty.
  Result<std::vector<model::RtcMediaRecord>> GetMediaRecordByRoomId(const std::string& roomId,
                                                                    const std::string& playId,
                                                                    const std::string& name) const;
  // The jobs with that play id, read into play-record shaped records: only
  // id, exporter_id, room_id, created and updated are filled.
  Result<std::vector<model::RtcMediaPlayRecord>> GetMediaRecordByPlayId(const std::string& playId) const;

  Status InsertMediaPlayRecord(model::RtcMediaPlayRecord playRecord) const;
  Result<std::vector<model::RtcMediaPlayRecord>> GetMediaPlayRecord(const std::string& playId,
                                                                    const std::string& roomId,
                                                                    const std::string& url) const;
  // A job's play records, narrowed to a url when it is not empty.
  Result<std::vector<model::RtcMediaPlayRecord>> GetMediaPlayRecordByPlayId(const std::string& playId,
                                                                            const std::string& url) const;
  // Stores the record's play count + 1 on the row of its id.
  Status UpdateMediaPlayRecord(model::RtcMediaPlayRecord record) const;
  // Stores `info` as a JSON string in options: the empty text becomes "".
  Status UpdateMediaOptions(const std::string& info, const std::string& playId, const std::string& url) const;
  // Sets status 3, whatever `status` holds.
  Status UpdateMediaRecordStatus(const std::string& playId, int64_t status) const;
};

}  // namespace kelmoadmin::dao
