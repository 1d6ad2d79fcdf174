// A user's own room: its password, its parameters with the choices a
// settings dialog offers, the room record for the platform's services, and
// the mixed-video settings a box asks for.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// GET /kelmoadmin/kelmo2api/v1/company/get_room_password?session_id=&user_id=
// {"data":{"room_password":"..."},"msg":"success","ret":0}. Answered for the
// session's own user, a console user of the same site, or a platform
// administrator; anyone else gets 10302.
void GetRoomPassword(platform::http::Context& c);
// GET /kelmoadmin/kelmo2api/v1/company/set_room_password?session_id=&password=
// Sets the password of the session user's room (empty: none).
void SetRoomPassword(platform::http::Context& c);
// GET /kelmoadmin/kelmo2api/v1/company/get_single_room_info?session_id=&user_id=
// {"data":{key:value...},"enum_data":{...}|null,"msg":"success","ret":0}, with
// the access rule of GetRoomPassword.
void GetSingleInfo(platform::http::Context& c);
// GET /kelmoadmin/rtc/room/get?room_id=: the room record itself, for the
// platform's own services only (other sources: 403, empty body).
void GetRtcRoom(platform::http::Context& c);
// GET /kelmoadmin/kelmo/api/v1/room/get_default_avc_setting?room_id=
// The mixed-video settings of a room, built from its cached meeting
// parameters ("room_params").
void GetDefaultAvcSetting(platform::http::Context& c);

// The enumerations of a settings dialog: {"audio_codec", "bandwidth",
// "frame_rate", "gallery_max_user_num", "invite_type", "proto_type",
// "video_codec"}: lists of keys in row order (null for a list without rows),
// and "bandwidth" (resolution name -> {"max_bandwidth", "min_bandwidth"}).
// Rows whose value is "hide_in_pavrel" are not listed, though a hidden
// resolution still gives its bandwidth. Nothing when there are no rows or
// they cannot be read.
std::optional<boost::json::object> getALLEnumData();

}  // namespace kelmoadmin::controller::handler::kelmoapi
