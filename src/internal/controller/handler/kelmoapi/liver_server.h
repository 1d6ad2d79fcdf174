// The live-streaming servers of a site: where a room's live stream is pushed
// to and played from, and their management by the site's administrators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/controller/handler/session_user.h"
#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// Push and play addresses for a room, "$livename" filled with a fresh number.
// The push address comes in full only to callers with rights on the room's
// site (LiveCredentials), else reduced to its scheme and host.
void GetDefaultPublishUrl(platform::http::Context& c);
// The servers of a site.
void GetLiverServerList(platform::http::Context& c);
// The templates of the server a room uses for a service type, as stored; the
// push template reduced as GetDefaultPublishUrl's push address.
void GetLiverServerAddr(platform::http::Context& c);
// Makes a server the site's default of its service type.
void UpdateLiverServerDefault(platform::http::Context& c);
// Creates a server (no "id") or edits one.
void SetLiverServerParams(platform::http::Context& c);
void DeleteLiverServer(platform::http::Context& c);

// Shared with the live start.

// The live routes are open at the access filter. A push address carries the
// stream key, and a live start or stop streams a room or ends its stream, so
// these need rights on the room's site: the session of "session_id" of a
// user of that site (a platform administrator: any site), or a live token
// of "token" or "accessToken" that reaches the site (an account token of the
// site or of the root site, a login token of the site; never a room token).
RoomCredentials LiveCredentials(platform::http::Context& c);

// A push address as a caller without those rights sees it: scheme and host
// only ("" for a text that is no URL).
std::string ReducedPushAddress(const std::string& url);

// The URL with every "$livename" replaced by the live name.
std::string WithLiveName(std::string_view url, std::string_view live_name);

// The live server of a room: the one its parameter `key` names, else the
// site's default of service type 0.
struct RoomServer {
  enum Outcome {
    kFound,          // server holds it
    kEmptyValue,     // the room's row of that key has an empty value
    kNone,           // no such server and no default
    kDatabaseError,  // a lookup failed (logged)
  };
  Outcome outcome = kNone;
  model::RtcLiverServerManager server;
};
RoomServer LiveServerOfRoom(const model::RtcRoom& room, std::string_view key);

}  // namespace kelmoadmin::controller::handler::kelmoapi
