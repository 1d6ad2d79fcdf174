// Whose is a row keyed by a room id.
//
// Room ids are freed and taken again: a site deletes a room, and later
// another site (or the same one) creates a room with that id. What hangs on a
// room id outlives the room: recordings, live streams, mixed and desktop
// recordings (rtc_stream_exporter), older recording records (rtc_recorder),
// players and their play counts, invitations of devices, invitees of
// arranged rooms. Such a row belongs to the site whose room it was when the
// row was made, and that is decided when the row is written, from the room
// row that stands then (dao::RoomRowDao):
//  - the writer notes the rtc_room row that holds the id (its id) and the
//    owning site: that room's site, or, when no room holds the id, the row's
//    own site_id where its table has one (a recording's names the site of
//    the box that made it), else none (only callers that act on every site
//    see the row);
//  - the row hangs on the room that holds its id now exactly when that room
//    is the one noted; a room made again under the id, in the same second or
//    not, is another row of rtc_room and holds none of the earlier rows.
// No clock, zone or time a box reports takes part. Rows stored before notes
// were kept (and the older recording records, which this service never
// writes) keep the owner their times give them: they hang on the room that
// holds the id when that room was made at or before the row (in the
// database's count of the room's creation time), else their own site_id
// decides as above.
// Rows without a time of their own hold the site of their room instead and
// count for a room of that site only: pins (kPinOfTheRoomsSite) and room
// parameters (kParamOfTheRoomsSite); a new room of an id drops the
// parameter rows another site's room left (RoomDao::CreateRoom). The room
// event log and the dispatch log name the site of the room when they were
// written. The SQL lists of recordings and invitations apply the same rule
// in their statements (RoomRowOfSites); this is the rule for one row.
//
// The cached effective parameters of a room (Redis hash "room_params") carry
// no site: they are dropped when a room of the id is made or deleted here
// (ForgetRoomParams).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/room_row_dao.h"
#include "internal/model/model.h"

namespace kelmoadmin::controller::handler {

// What the rule reads of a row: its room id, when it was made, its own
// site, where its owner is noted (table and key; an empty table for rows
// this service never writes) and the note, once read.
struct RoomRowStamp {
  std::string room_id;
  std::int64_t made_at = 0;
  std::int64_t own_site = 0;
  std::string_view table;
  std::string key;
  std::optional<dao::RoomRowOwner> owner;  // none: stored before notes were kept
};
RoomRowStamp StampOf(const model::RtcStreamExporter& r);
RoomRowStamp StampOf(const model::RtcRecorder& r);
RoomRowStamp StampOf(const model::RtcMediaRecord& r);
RoomRowStamp StampOf(const model::RtcMediaPlayRecord& r);
RoomRowStamp StampOf(const model::RtcInviteRecord& r);
RoomRowStamp StampOf(const model::RtcRoomMember& r);

// The stamps of rows of one table with their notes, read in one statement.
Result<std::vector<RoomRowStamp>> WithOwners(std::vector<RoomRowStamp> stamps);

template <class Row>
Result<std::vector<RoomRowStamp>> NotedStampsOf(const std::vector<Row>& rows) {
  std::vector<RoomRowStamp> stamps;
  stamps.reserve(rows.size());
  for (const Row& r : rows) stamps.push_back(StampOf(r));
  return WithOwners(std::move(stamps));
}

template <class Row>
Result<RoomRowStamp> NotedStampOf(const Row& row) {
  Result<std::vector<RoomRowStamp>> one = WithOwners({StampOf(row)});
  if (!one.ok()) return one.status();
  return std::move(one->front());
}

// The room that holds an id now, and since when (for rows without a note).
struct RoomTenure {
  model::RtcRoom room;     // all zero when no room holds the id
  std::int64_t since = 0;  // when it was made, Unix seconds as the database counts them

  bool exists() const { return !room.RoomID.empty(); }
  // Whether the row hangs on this room.
  bool Holds(const RoomRowStamp& s) const {
    if (!exists()) return false;
    if (s.owner) return s.owner->room_row_id != 0 && s.owner->room_row_id == room.ID;
    return s.made_at >= since;
  }
  // The site the row belongs to (0 = no site's).
  std::int64_t SiteOfRow(const RoomRowStamp& s) const {
    if (s.owner) return s.owner->site_id;
    return Holds(s) ? room.SiteID : s.own_site;
  }
};

// The tenure of a room id; an error only when the database failed (logged).
Result<RoomTenure> TenureOf(const std::string& room_id);

// The site a row belongs to; 0 for no site's.
template <class Row>
Result<std::int64_t> SiteOfRow(const Row& row) {
  Result<RoomRowStamp> s = NotedStampOf(row);
  if (!s.ok()) return s.status();
  if (s->owner) return s->owner->site_id;
  Result<RoomTenure> tenure = TenureOf(s->room_id);
  if (!tenure.ok()) return tenure.status();
  return tenure->SiteOfRow(*s);
}

// Whether a row hangs on the room `tenure` names.
template <class Row>
Result<bool> HoldsRow(const RoomTenure& tenure, const Row& row) {
  Result<RoomRowStamp> s = NotedStampOf(row);
  if (!s.ok()) return s.status();
  return tenure.Holds(*s);
}

// Who owns a recording (a row of rtc_stream_exporter): its site, and the
// room it hangs on when it hangs on the room that holds its id now (all zero
// otherwise: the room is gone or another's). The record handlers ask here
// whose recording it is before any right of the caller is weighed.
struct RecordingOwner {
  std::int64_t site_id = 0;
  model::RtcRoom room;
};
Result<RecordingOwner> OwnerOfRecording(const model::RtcStreamExporter& row);

// The rows of a list read by one room id that hang on the room holding it
// now (`tenure`), in their order.
template <class Row>
Result<std::vector<Row>> RowsOfTenure(const RoomTenure& tenure, std::vector<Row> rows) {
  Result<std::vector<RoomRowStamp>> stamps = NotedStampsOf(rows);
  if (!stamps.ok()) return stamps.status();
  std::vector<Row> kept;
  for (size_t i = 0; i < rows.size(); ++i)
    if (tenure.Holds((*stamps)[i])) kept.push_back(std::move(rows[i]));
  return kept;
}

// A list read by one room id, narrowed to the rows that hang on the room
// that holds the id now (none when no room holds it). A failed read of
// either fails.
template <class Row>
Result<std::vector<Row>> RowsOfRoomNow(const std::string& room_id, Result<std::vector<Row>> rows) {
  if (!rows.ok()) return rows;
  Result<RoomTenure> tenure = TenureOf(room_id);
  if (!tenure.ok()) return tenure.status();
  return RowsOfTenure(*tenure, std::move(rows.value()));
}

// The rows of a list read by one room id whose site passes `may` (a
// predicate on a site id), in their order.
template <class Row, class May>
Result<std::vector<Row>> RowsOwnedBy(const RoomTenure& tenure, std::vector<Row> rows, const May& may) {
  Result<std::vector<RoomRowStamp>> stamps = NotedStampsOf(rows);
  if (!stamps.ok()) return stamps.status();
  std::vector<Row> kept;
  for (size_t i = 0; i < rows.size(); ++i)
    if (may(tenure.SiteOfRow((*stamps)[i]))) kept.push_back(std::move(rows[i]));
  return kept;
}

// Drops the room's cached effective parameters (field room_id of the Redis
// hash "room_params"): a room made or deleted under this id must not be read
// with another room's parameters. A failure is logged and fails nothing; the
// next parameter read writes the field anew.
void ForgetRoomParams(const std::string& room_id);

}  // namespace kelmoadmin::controller::handler
