// The recordings of the caller's rooms with links to download and play
// their files (record_files.h), and the deletion of a room's recording rows.
// Each listing selects its own rows and answers in its own shape.
//
// Listings keep to the caller's site: a row counts as the site of its room.
// A room of another site is answered 40004 "no such room_id"; the rows of a
// room that no longer exists are the root site's alone to see.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/room/get_record": the caller's recordings (types 0, 1, 3, 6) that have a
// file, filtered by room_id and an inclusive time range, each with its
// transcoded files; {"record_files": [...]}.
void GetRecord(platform::http::Context& c);
// "/room/get_record_list": the same rows with a strict time range, with or
// without a file, a page at a time (newest first) with links to the boxes
// that hold them; {"record_files": [...], "total_count": n}.
void GetRecordList(platform::http::Context& c);
// "/room/record/get": the mp3 files of the room's finished recordings.
void GetAudioRecord(platform::http::Context& c);
// "/room/mix_record/get": the room's finished mixed recordings.
void GetMixRecord(platform::http::Context& c);
// "/room/desktop_record/get": the files of the room's finished recordings of
// one name.
void GetDeskTopRecord(platform::http::Context& c);
// "/room/del_record": deletes every exporter row of the room (no file).
void DeleteRecord(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
