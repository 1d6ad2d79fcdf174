// The live-streaming servers of a site: where a room's live stream is pushed
// to and played from, and their management by the site's administrators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// Push and play addresses for a room, "$livename" filled with a fresh number.
void GetDefaultPublishUrl(platform::http::Context& c);
// The servers of a site.
void GetLiverServerList(platform::http::Context& c);
// The templates of the server a room uses for a service type, as stored.
void GetLiverServerAddr(platform::http::Context& c);
// Makes a server the site's default of its service type.
void UpdateLiverServerDefault(platform::http::Context& c);
// Creates a server (no "id") or edits one.
void SetLiverServerParams(platform::http::Context& c);
void DeleteLiverServer(platform::http::Context& c);

// Shared with the live start.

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
