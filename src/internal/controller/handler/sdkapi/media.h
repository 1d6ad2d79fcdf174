// Media players: a stream importer on the box of a room that plays media
// files, named by URL, into the room. A player is one row of
// rtc_media_record (written when it is created); each file it started is one
// row of rtc_media_play_record that counts the starts. Parameters are read
// one field at a time; every handler acts only on rooms of the caller's
// site (request.h), and the caller's token travels to the box in the
// commands.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/media/create": room_id and name (required), user_id,
// auto_publish_mock_audio (on only for the exact text "true").
// {"msg":"success","play_id":...,"ret":0}.
void CreateMediaPlayer(platform::http::Context& c);

// The controls of the player play_id in room_id (both required; play,
// replay and switch need url too). Play, replay and switch count the start
// of the url and answer the box's "info" under "data".
void PlayMedia(platform::http::Context& c);
void ReplayMedia(platform::http::Context& c);
void SwitchMedia(platform::http::Context& c);
void StopMedia(platform::http::Context& c);
void PauseMedia(platform::http::Context& c);
void ResumeMedia(platform::http::Context& c);

// "/media/play/info": the playing position of play_id as the room's box
// tells it; {"curpos":...,"duration":...,"msg":"success","ret":0}.
void GetPlayInfo(platform::http::Context& c);
// "/media/get_media_info": the players of room_id (required), narrowed to
// play_id and name when given, each with the files it played (narrowed to
// url when given).
void GetMediaInfo(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
