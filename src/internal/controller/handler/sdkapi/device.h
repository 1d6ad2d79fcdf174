// Outside devices in meeting rooms: call a SIP endpoint, an H.323 terminal, a
// telephone line, an RTMP address or an RTSP stream into a room, hang it up,
// ask for the state of a call and steer the device's video and audio. The box
// the room is pinned to places the call; the calls themselves are rows of
// rtc_invite_record that the box reports, which these handlers only read.
// Every handler acts only on rooms of the caller's site (request.h).
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/device/call" and the client route "room/invite_device": binds room_id
// (required), user_id, name, uri, addr, audio_gain, video_rate, audio_codec,
// frame_rate and video_resolution and asks the room's box to call the device
// at addr (else uri), whose scheme is one of rtsp, sip, pstn, h323 and rtmp.
// {"call_id":...,"msg":"success","ret":0,"user_id":...}. The client route is
// open to anyone at the access filter, so there the request must carry a
// live session of a user of the room's site or a live token that reaches it
// (RoomCredentials of session_user.h; 10004 otherwise).
void CallDevice(platform::http::Context& c);
// "/device/kick": room_id, user_id; hangs up the participant's active call.
// The room is checked before its calls are read (40004, then 40008).
void KickDevice(platform::http::Context& c);
// "/device/get_invite_status" and the client route "room/get_invite_status":
// call_id; {"invite_status": the call's stored status,...}. The client route
// answers any call; the SDK route only calls into the caller's rooms.
void GetInviteStatus(platform::http::Context& c);

// The six controls of a called device: room_id and user_id (parameter map),
// which must name an active call in the room; {"msg":"success","ret":0}.
void SetFocusDeviceVideo(platform::http::Context& c);
void SetUnFocusDeviceVideo(platform::http::Context& c);
void OpenDeviceVideo(platform::http::Context& c);
void CloseDeviceVideo(platform::http::Context& c);
void MuteDevice(platform::http::Context& c);
void UnmuteDevice(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
