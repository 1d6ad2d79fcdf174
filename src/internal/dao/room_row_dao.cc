/*
 * Keeps a note beside each room-keyed row of which rtc_room row and which site it belongs to, and
 * reads those notes back in bulk. WriteNoted runs the caller's insert and then NoteOwner on the
 * same transaction, so a failure in either undoes both. NoteOwner looks up the room that holds the
 * id at that moment and puts its answer in place of an older note. GetOwners reads plain rows
 * without a model, so the two converters below turn the raw columns into numbers and texts.
 */
#include "internal/dao/room_row_dao.h"

#include "common/decimal.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;

namespace {

constexpr const char* kOwners = "rtc_room_row_owner";

// NULL and unreadable values give 0, which in a note means no room or no site. The bounds on a
// double keep the cast inside the int64_t range, outside of which it would be undefined; NaN fails
// both compares and gives 0 too.
int64_t IntOf(const orm::Datum& d) {
  if (const auto* n = std::get_if<int64_t>(&d)) return *n;
  if (const auto* u = std::get_if<uint64_t>(&d)) return static_cast<int64_t>(*u);
  if (const auto* t = std::get_if<std::string>(&d)) return common::DecimalOrZero(*t);
  if (const auto* f = std::get_if<double>(&d); f != nullptr && *f > -9.2e18 && *f < 9.2e18)
    return static_cast<int64_t>(*f);
  return 0;
}

std::string TextOf(const orm::Datum& d) {
  if (const auto* t = std::get_if<std::string>(&d)) return *t;
  if (const auto* n = std::get_if<int64_t>(&d)) return std::to_string(*n);
  if (const auto* u = std::get_if<uint64_t>(&d)) return std::to_string(*u);
  return std::string();
}

}  // namespace

Status RoomRowDao::NoteOwner(std::string_view table, const std::string& key, const std::string& roomId,
                             int64_t ownSite) const {
  // No match is not an error here: it comes back as an empty record, hence the test of RoomID
  // below.
  Result<model::RtcRoom> room = db().Table("rtc_room").Where("room_id = ?", roomId).First<model::RtcRoom>();
  if (!room.ok()) return room.status();
  RoomRowOwner owner;
  if (!room->RoomID.empty()) {
    owner.room_row_id = room->ID;
    owner.site_id = room->SiteID;
  } else {
    // room_row_id stays 0, so the note matches no later room that takes the id.
    owner.site_id = ownSite;
  }
  const std::string t(table);
  // Deleting first leaves one note per key when a row is noted again; on a first note it simply
  // matches nothing.
  Result<int64_t> gone = db().Table(kOwners).Where("row_table = ? AND row_key = ?", t, key).Delete();
  if (!gone.ok()) return gone.status();
  Result<int64_t> made = db().Exec(
      std::string("INSERT INTO ") + kOwners + " (row_table, row_key, room_row_id, site_id) VALUES (?, ?, ?, ?)", t, key,
      owner.room_row_id, owner.site_id);
  return made.status();
}

Result<std::map<std::string, RoomRowOwner>> RoomRowDao::GetOwners(std::string_view table,
                                                                  const std::vector<std::string>& keys) const {
  std::map<std::string, RoomRowOwner> out;
  if (keys.empty()) return out;
  Result<orm::Rows> rows = db().Table(kOwners)
                               .Select("row_key, room_row_id, site_id")
                               .Where("row_table = ? AND row_key IN (?)", std::string(table), keys)
                               .Fetch();
  if (!rows.ok()) {
    log::Error("error GetRoomRowOwners:", rows.status());
    return rows.status();
  }
  for (const auto& r : rows->rows) {
    if (r.size() < 3) continue;
    out[TextOf(r[0])] = RoomRowOwner{IntOf(r[1]), IntOf(r[2])};
  }
  return out;
}

Status WriteNoted(orm::Handle& db, std::string_view table, const std::string& roomId, int64_t ownSite,
                  const std::function<Status(orm::Handle&)>& write, const std::function<std::string()>& key,
                  log::Fmt text) {
  Status st = Transaction(db, [&](orm::Tx& tx) -> Status {
    if (Status w = write(tx); !w.ok()) return w;
    return RoomRowDao{tx}.NoteOwner(table, key(), roomId, ownSite);
  });
  if (!st.ok()) log::Error(text, st);
  return st;
}

}  // namespace kelmoadmin::dao
