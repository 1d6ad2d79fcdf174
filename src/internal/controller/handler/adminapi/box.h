// Console handlers of boxes: the register of boxes with their live user
// counts, their configuration rows and dispatch priorities, and where the
// master service listens.
//
// Every handler but GetMasterPort starts with the console guard. Adding and
// deleting boxes needs the platform administrator's bit 8; a user without it
// reads and changes only the boxes of its own site and its child sites. Box
// passwords are shown to the console as stored and never logged.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/box/get?site_id=: every box of the site, whatever
// its state, each with "user_number", its live user count.
void GetClusterBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/add?box_code=&password=&name=[&tag=&desc=&site_id=]:
// a new box with status and online status 0. An existing code answers 10007.
void AddClusterBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/update?box_code=&password=&name=[&tag=&desc=&online_status=]:
// rewrites those five columns (absent texts empty, absent online status 0).
void UpdateClusterBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/del?box_code=: the box row, then its
// configuration rows, then its room pins; its site pins stay.
void DeleteClusterBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/get_config?box_code=: "data" {key: value, ...}.
void GetClusterBoxConfig(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/init_config?box_code=: deletes the box's
// configuration rows.
void InitClusterBoxConfig(platform::http::Context& c);
// GET /kelmoadmin/cluster/box/update_box_priority?box_info={"list":[{"code":..,"priority":..},..]}:
// each listed box gets the whole part of its priority. Elements that are not
// objects are skipped; every object is checked before the first update: one
// without a text "code" and a number "priority" whose whole part fits the
// column answers 10001. A box_info that is no JSON object changes nothing and
// succeeds.
void UpdateClusterBoxPriority(platform::http::Context& c);

// GET /kelmoadmin/cluster/box/get_master_port: the request's host up to its
// first ":", then ":" and the configured master port.
// {"master_port":"10.0.0.5:9060","msg":"success","ret":0}
void GetMasterPort(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
