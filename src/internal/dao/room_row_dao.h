// Who owns a row keyed by a room id, as the service recorded it when it wrote
// the row (table rtc_room_row_owner, made by the schema scripts).
//
// Room ids are freed and taken again, and what hangs on a room id outlives
// the room. Whose such a row is must not rest on comparing its time with the
// room's: the clocks of the service, the database session and the boxes
// differ, and a room id taken again within the same second ties. So the
// writer notes, beside the row, the rtc_room row that holds the id at that
// moment (its id, which the database never hands out twice) and the site
// that owns the row from then on: that room's site, or, when no room holds
// the id, the row's own site where its table has one (0 otherwise: no
// site's). A row hangs on the room that holds its id now exactly when that
// room is the one noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "log/log.h"

namespace kelmoadmin::dao {

// The tables whose rows carry an owner here, and the column that keys them:
// a unique text key where the table has one, else the row id as decimal text.
inline constexpr std::string_view kStreamExporterRows = "rtc_stream_exporter";  // id
inline constexpr std::string_view kInviteRows = "rtc_invite_record";            // call_id
inline constexpr std::string_view kMediaRows = "rtc_media_record";              // exporter_id
inline constexpr std::string_view kMediaPlayRows = "rtc_media_play_record";     // id
inline constexpr std::string_view kRoomMemberRows = "rtc_room_member";          // id

// The owner noted for one row.
struct RoomRowOwner {
  int64_t room_row_id = 0;  // the rtc_room row that held the room id; 0: none did
  int64_t site_id = 0;      // the owning site; 0: no site's
};

class RoomRowDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  // Notes the owner of the row of `table` keyed `key`, written now for
  // `roomId`: the room row that holds the id now, and its site, or `ownSite`
  // when none does. Replaces an earlier note of the same key. Callers run it
  // in the transaction that writes the row, so neither stands without the
  // other.
  Status NoteOwner(std::string_view table, const std::string& key, const std::string& roomId, int64_t ownSite) const;

  // The notes of the given keys of a table, by key; keys without a note are
  // absent (their rows were stored before notes were kept). An empty list
  // reads nothing.
  Result<std::map<std::string, RoomRowOwner>> GetOwners(std::string_view table,
                                                        const std::vector<std::string>& keys) const;
};

// Runs `write` (the insert of a room-keyed row) and the note of its owner in
// one transaction on `db`; `key` is asked after the write, when the row has
// its id. The failure is logged with `text`.
Status WriteNoted(platform::orm::Handle& db, std::string_view table, const std::string& roomId, int64_t ownSite,
                  const std::function<Status(platform::orm::Handle&)>& write, const std::function<std::string()>& key,
                  log::Fmt text);

}  // namespace kelmoadmin::dao
