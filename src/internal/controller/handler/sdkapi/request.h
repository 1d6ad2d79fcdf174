// How every SDK handler reads its request, learns who calls and keeps to the
// caller's own site. Every handler of the package follows one skeleton:
//
//   void DoThing(platform::http::Context& c) {
//     // 1. Parameters, in one of three ways (the handler's description says which):
//     std::string room_id = Param(c, "room_id");       // one field at a time
//     if (room_id.empty()) return Respond(c, Errcode, 40002);
//     // 2. The caller, from the record of its token:
//     auto caller = RequireCaller(c);
//     if (!caller) return;                             // 40003 or 41005 answered
//     // 3. The room, as the caller may see it:
//     auto room = RequireRoom(c, *caller, room_id);
//     if (!room) return;                               // 40004 answered
//     // 4. The work, then exactly one answer (Respond, RespondData, Flat).
//   }
//
// Reading parameters
//   1. One field at a time: Param(c, name) / GetParam(c, name) of
//      request_params.h. GET reads the query, POST the posted form
//      (URL-encoded or multipart), never the query of a POST; other methods
//      read nothing. Missing means empty.
//   2. The whole map: RequestParamMap(c) (31001 answered when the body cannot
//      be parsed or the method is neither GET nor POST). Present means the
//      name was sent, even with an empty value.
//   3. A bound record: BindParams(c, binder, rec) with a
//      platform::http::Binder whose fields carry a form name and a JSON name
//      (40002 answered when binding fails). A GET binds the query, a JSON POST
//      the body by the JSON names, any other POST the posted form.
//   The access filter reads the token of a POST from its posted form only, so
//   a JSON POST to a route that needs a token is refused (40002) before any
//   handler runs; only routes without the token check ever bind JSON.
//
// The caller
//   A token's record is the account row it was issued for. The caller's site
//   is its "site_id". No record (Redis failed, the token ran out, the value
//   is no JSON object) and room tokens (issued to anyone for one room) are
//   refused with 40003 "access token invalid"; a record without a numeric
//   "site_id" with 41005 "Internal server error". A site_id of 3.7 is site 3.
//
// Tenants
//   A caller acts only on its own site's rows; account tokens of the root
//   site 1 act on every site, login tokens (which the client login gives any
//   user of a site) only on their own (token.h). Another site's room is
//   answered exactly as a room that does not exist, with the handler's own
//   "not found" answer. Sites travel to the cluster service and into queries
//   as decimal text (SiteText()).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/sdkapi/sdkapi.h"
#include "internal/controller/handler/token.h"
#include "internal/model/model.h"
#include "platform/http/binding.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// Way 2: every parameter as name -> first value. Answers 31001 "request
// params parse error" and gives nothing when the request cannot be read.
std::optional<std::map<std::string, std::string>> RequestParamMap(platform::http::Context& c);

// Way 3: binds the request into rec (see above). Answers 40002 "request
// params required" and gives false when a required field is empty, a value
// does not convert to its field's type, or the body cannot be read.
template <class T>
bool BindParams(platform::http::Context& c, const platform::http::Binder<T>& binder, T& rec) {
  if (binder.BindRequest(c, rec).ok()) return true;
  Respond(c, Errcode, sdk::kParamsRequired);
  return false;
}

// Who sent the request, as its token's record says.
struct Caller {
  std::int64_t code = 0;                    // 0 when known, else 40003 or 41005 (see above)
  std::int64_t site_id = 0;                 // when known
  TokenScope scope = TokenScope::kAccount;  // when known: an account or a login token
  // With 41005: the stored "site_id" as JSON text ("" when absent), for a
  // handler that logs it. Nothing else of the record is kept.
  std::string site_value;

  bool ok() const { return code == 0; }
  // An account token of the root site: acts on every site.
  bool IsRoot() const { return ok() && scope == TokenScope::kAccount && site_id == model::kRootSite; }
  // Whether the caller may see and change what belongs to this site.
  bool MayActOn(std::int64_t site) const { return ok() && TokenReaches(scope, site_id, site); }
  // Whether a row that belongs to `row_site` (room_rows.h; 0: no site's) is
  // the caller's to see and change.
  bool Owns(std::int64_t row_site) const { return IsRoot() || (row_site != 0 && MayActOn(row_site)); }
  std::string SiteText() const { return std::to_string(site_id); }
};

// The caller of a token. Logs nothing; the token never leaves this call.
Caller FindCaller(platform::http::Context& c, const std::string& token);
// The caller of the request's "token" parameter (read as way 1).
Caller CallerOf(platform::http::Context& c);
// CallerOf, answering the envelope with the refusal's code when the caller
// is not known.
std::optional<Caller> RequireCaller(platform::http::Context& c);

// The room row of room_id when it exists and belongs to a site the caller
// may act on; otherwise an all-zero row (RoomID empty), so another site's
// room reads as no room. An error only when the database failed (logged).
Result<model::RtcRoom> CallerRoom(const Caller& caller, const std::string& room_id);
// CallerRoom for a handler: the room when it is the caller's; otherwise
// (none, another site's, or a failed read) answers 40004 "no such room_id"
// and gives nothing.
std::optional<model::RtcRoom> RequireRoom(platform::http::Context& c, const Caller& caller, const std::string& room_id);

// The room's box pin (rtc_cluster_room_box, matched by room id or device
// address) when it exists and the caller may act on it; otherwise an
// all-zero row (BoxCode empty). The pin belongs to the site of the room row
// with the pin's room id, or, when no room row has it, to the pin's own site.
// A pin whose site is not its room's site is no pin (AppDao::GetClusterRoomBox).
// An error only when the database failed (logged).
Result<model::RtcClusterRoomBox> CallerRoomPin(const Caller& caller, const std::string& room_id);

// The envelope with "msg" = the code's text, the separator and the detail
// (an error's text, or what the cluster service answered).
void RespondDetail(platform::http::Context& c, std::int64_t code, std::string_view separator, std::string_view detail);

}  // namespace kelmoadmin::controller::handler::sdkapi
