// Console handlers of FreeSWITCH gateways and their SIP users, under
// "/kelmoadmin/kelmo2api/v1/freeswitch/".
//
// Every handler needs a console user. A gateway belongs to its site, a SIP
// user to the site of its gateway: a user without the platform
// administrator's bit 8 reaches only those of the sites it may act on, and a
// gateway that does not exist (or a SIP user without one) only with bit 8.
// The gateway and SIP passwords are shown to the console that may see them,
// as the console edits them; they are never logged.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET get_rtc_freeswitch_manager_list?site_id=: {"list":[gateway...],"msg","ret"}.
void GetRtcFreeswitchManagerList(platform::http::Context& c);
// GET set_rtc_freeswitch_manager?id=&name=&password=&code=&destination_number=
// &destination_number_bridge=&addr=&site_id=&username=: "id" 0 or absent
// creates a gateway (status 0), else updates it; a "username" adds the
// gateway's default SIP user.
void SetRtcFreeswitchManager(platform::http::Context& c);
// GET update_freeswitch_status?freeswitch_id=&status=
void UpdateRtcFreeswitchStatus(platform::http::Context& c);
// GET delete_rtc_freeswitch_manager?id=: the gateway and all its SIP users.
void DeleteRtcFreeswitchManager(platform::http::Context& c);
// GET get_rtc_freeswitch_user_list?freeswitch_id=&site_id=: {"data":[SIP
// user...],"enum_data":[usable box of the site...],"msg","ret"}.
void GetRtcFreeswitchUserList(platform::http::Context& c);
// GET set_rtc_freeswitch_user?username=&password=&freeswitch_id=&phone_name=
// &phone_number=&box_code=&bind_kelmo_room_id=&recv_audio=&send_audio=:
// updates the SIP user of that name (clearing its default mark), else
// creates it under the next free id. A box it names must be one of a site
// the user may act on.
void SetRtcFreeswitchUser(platform::http::Context& c);
// GET delete_freeswitch_user?username=
void DeleteRtcFreeswitchUser(platform::http::Context& c);
// GET set_default_freeswitch_user?id=&is_default=: marks the SIP user and
// clears the mark of every other SIP user of its site (the SIP users of the
// gateways of its gateway's site).
void SetDefaultRtcFreeswitchUser(platform::http::Context& c);
// GET check_freeswitch_room: HTTP 200 with an empty body.
void CheckFreeswitchRoom(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
