// Whose is a row keyed by a room id.
//
// Room ids are freed and taken again: a site deletes a room, and later
// another site (or the same one) creates a room with that id. What hangs on a
// room id outlives the room: recordings, live streams, mixed and desktop
// recordings (rtc_stream_exporter), older recording records (rtc_recorder),
// players and their play counts, invitations of devices, invitees of
// arranged rooms. Such a row belongs to the site whose room it was when the
// row was made:
//  - when the room that holds the id now was made at or before the row, the
//    row hangs on that room and is its site's;
//  - otherwise (no room holds the id, or the one that does was made after
//    the row) the row's own site_id decides, where its table has one (a
//    recording's names the site of the box that made it), and where it has
//    none the row is no site's: only callers that act on every site see it.
// Rows without a time of their own hold the site of their room instead and
// count for a room of that site only: pins (kPinOfTheRoomsSite) and room
// parameters (kParamOfTheRoomsSite); a new room of an id drops the
// parameter rows another site's room left (RoomDao::CreateRoom). The room
// event log and the dispatch log name the site of the room when they were
// written. The SQL lists of recordings and invitations apply the same rule
// in their statements (RoomRowOfSites); this is the rule for one row, and
// both read a room's creation time as the database counts it.
//
// The cached effective parameters of a room (Redis hash "room_params") carry
// no site: they are dropped when a room of the id is made or deleted here
// (ForgetRoomParams).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "internal/dao/room_dao.h"
#include "internal/model/model.h"

namespace kelmoadmin::controller::handler {

// The room that holds an id now, and since when.
struct RoomTenure {
  model::RtcRoom room;     // all zero when no room holds the id
  std::int64_t since = 0;  // when it was made, Unix seconds

  bool exists() const { return !room.RoomID.empty(); }
  // Whether a row made at `made_at` hangs on this room.
  bool Holds(std::int64_t made_at) const { return exists() && made_at >= since; }
  // The site a row made at `made_at` belongs to; `own_site` is the row's
  // own site_id (0 where its table has none, and then 0 = no site's).
  std::int64_t SiteOfRow(std::int64_t made_at, std::int64_t own_site) const {
    return Holds(made_at) ? room.SiteID : own_site;
  }
};

// The tenure of a room id; an error only when the database failed (logged).
Result<RoomTenure> TenureOf(const std::string& room_id);

// What the rule reads of a row: its room id, when it was made, its own site.
struct RoomRowStamp {
  std::string room_id;
  std::int64_t made_at = 0;
  std::int64_t own_site = 0;
};
RoomRowStamp StampOf(const model::RtcStreamExporter& r);
RoomRowStamp StampOf(const model::RtcRecorder& r);
RoomRowStamp StampOf(const model::RtcMediaRecord& r);
RoomRowStamp StampOf(const model::RtcMediaPlayRecord& r);
RoomRowStamp StampOf(const model::RtcInviteRecord& r);
RoomRowStamp StampOf(const model::RtcRoomMember& r);

// The site a row belongs to, its room read here; 0 for no site's.
template <class Row>
Result<std::int64_t> SiteOfRow(const Row& row) {
  const RoomRowStamp s = StampOf(row);
  Result<RoomTenure> tenure = TenureOf(s.room_id);
  if (!tenure.ok()) return tenure.status();
  return tenure->SiteOfRow(s.made_at, s.own_site);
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
std::vector<Row> RowsOfTenure(const RoomTenure& tenure, std::vector<Row> rows) {
  std::vector<Row> kept;
  for (Row& r : rows)
    if (tenure.Holds(StampOf(r).made_at)) kept.push_back(std::move(r));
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
std::vector<Row> RowsOwnedBy(const RoomTenure& tenure, std::vector<Row> rows, const May& may) {
  std::vector<Row> kept;
  for (Row& r : rows) {
    const RoomRowStamp s = StampOf(r);
    if (may(tenure.SiteOfRow(s.made_at, s.own_site))) kept.push_back(std::move(r));
  }
  return kept;
}

// Drops the room's cached effective parameters (field room_id of the Redis
// hash "room_params"): a room made or deleted under this id must not be read
// with another room's parameters. A failure is logged and fails nothing; the
// next parameter read writes the field anew.
void ForgetRoomParams(const std::string& room_id);

}  // namespace kelmoadmin::controller::handler
