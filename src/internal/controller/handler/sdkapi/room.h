// Rooms of the caller's site and the people in them: create, update, read
// and delete a room row; list the participants of a room, remove one and
// close the room through the cluster service (at the box the room is pinned
// to); list the rooms open on the root site's boxes. Every handler reads its
// parameters one field at a time (GET query or POST form) and acts only on
// rooms of the caller's site (request.h).
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/room/create": topic (required), room_id (11 random digits when empty),
// user_id, start_time and the flags enable_auto_cloud_recording,
// enable_voice_activated and enable_transcode_video (each on only for the
// exact text "true"). {"msg":"success","ret":0,"room_id":...}; any failed
// insert answers 40005 "room_id exist".
void CreateNewRoom(platform::http::Context& c);
// "/room/update": room_id (required); writes topic and user_id as given (an
// absent one as "") and turns automatic cloud recording on or off for
// enable_auto_cloud_recording "true" or "false".
void UpdateRoom(platform::http::Context& c);
// "/room/read": the room and its three flags as booleans.
void ReadRoom(platform::http::Context& c);
// "/room/del": deletes the room row only.
void DeleteRoom(platform::http::Context& c);

// "/room/participate/list": the participants, as the pinned box knows them,
// under "data" and again under "participates".
void GetRoomUserList(platform::http::Context& c);
// "/room/participate/kick": removes user_id from the room; {"ret":200}.
void KickRoomUser(platform::http::Context& c);
// "/room/close": ends the meeting in the room; {"ret":200}.
void CloseRoom(platform::http::Context& c);
// "/room/list": the rooms open on the usable boxes of the root site, with
// their participants.
void GetRoomList(platform::http::Context& c);

// Registered routes that do nothing: the room statistics and the room's
// automatic video mixing. Past the access filter they answer HTTP 200 with
// an empty body.
void GetStatistic(platform::http::Context& c);
void CreaterRoomAvc(platform::http::Context& c);
void StopRoomAvc(platform::http::Context& c);
void UpdateMixLayout(platform::http::Context& c);
void SelectMedia(platform::http::Context& c);
void SetFocusVideo(platform::http::Context& c);
void GetAvcSetting(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
