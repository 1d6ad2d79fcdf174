// The internal group the boxes call, over HTTP against MariaDB: invitations,
// service records by table, PSTN accounts and room events, and the refusal
// of callers outside the internal networks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/json.hpp>

#include "internal/dao/invite_dao.h"
#include "support/handler_fixture.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

// Calls the internal endpoints that the boxes use over HTTP, then checks the reply and the rows
// left in the database. Each test seeds the rooms, records or accounts it needs, sends its
// requests through one helper that adds the common path prefix, and reads the tables back. The
// replies follow one pattern: ret 0 for success, 10001 for missing or malformed arguments, and
// other codes for calls that are refused or find nothing. Several requests succeed without
// changing or listing anything, so the rows are checked as well as the code.
constexpr const char* kApi = "/kelmoadmin/kelmo/api";

class BoxReport : public testsupport::HandlerSuite {
 protected:
  static testsupport::Reply Call(const std::string& path, const Params& q = {}) {
    return Get(std::string(kApi) + path, q);
  }
  // Dereferences the result unchecked, so use it only for a call_id that is known to be stored.
  static model::RtcInviteRecord Invite(const std::string& call_id) {
    return *dao::InviteDao{}.GetInviteRecordWithCallId(call_id);
  }
  // Whole seconds, the unit of the stored invite time. A record made between two calls of Now lies
  // within both, ends included.
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(BoxReport, CallersOutsideTheInternalNetworksAreRefused) {
  SeedRoom(5, "r1");
  // Each path carries arguments for its endpoint, so the allowed request gets beyond the argument
  // check where it can and the two replies differ by caller.
  const char* paths[] = {
      "/room/add_invite_record?call_id=c1&room_id=r1&invite_addr=sip:1",
      "/room/update_invite_record?call_id=c1&room_id=r1&user_id=u",
      "/monitor/get_service_record?table_name=rtc_stream_exporter&box_code=b1",
      "/monitor/update_service_record_status?table_name=rtc_invite_record&id=c1",
      "/freeswitch/get_pstn_self_user?box_code=b1",
      "/freeswitch/get_pstn_outer_user?freeswitch_id=1&username=1001",
      "/log/room_user_statistic?room_id=r1&time=5&event_type=1",
  };
  for (const char* p : paths) {
    const std::string target = std::string(kApi) + p;
    // The same request is sent from two loopback addresses and only the first is refused, so the
    // decision rests on the caller's address and not on the arguments.
    auto refused = Send(testsupport::Get(target), "127.0.0.2");
    EXPECT_EQ(refused.body, R"({"msg":"access token invalid","ret":40003})") << p;
    auto allowed = Send(testsupport::Get(target), "127.0.0.1");
    // Only the access code is ruled out. Some of these calls fail for other reasons, such as the
    // PSTN lookups, for which no account exists here.
    EXPECT_NE(allowed.Ret(), 40003) << p << " " << allowed.body;
  }
  EXPECT_EQ(Count("rtc_invite_record"), 1) << "only the allowed caller's call";
  EXPECT_EQ(Count("rtc_cluster_site_room_statistic"), 1);
}

TEST_F(BoxReport, InvitationsAddedAndUpdated) {
  const int64_t before = Now();
  // Only the three required arguments are sent. The checks below fix what the server fills in:
  // empty strings, invite type 0, status 1, stop time 0 and the current time as invite time.
  auto r = Call("/room/add_invite_record", {{"call_id", "c1"}, {"room_id", "r1"}, {"invite_addr", "sip:100@pbx"}});
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  model::RtcInviteRecord c1 = Invite("c1");
  EXPECT_EQ(c1.RoomID, "r1");
  EXPECT_EQ(c1.InviteAddr, "sip:100@pbx");
  EXPECT_EQ(c1.UserID, "");
  EXPECT_EQ(c1.UserName, "");
  EXPECT_EQ(c1.InviterName, "");
  EXPECT_EQ(c1.AssistAddr, "");
  EXPECT_EQ(c1.InviteType, 0);
  EXPECT_EQ(c1.Status, 1);
  EXPECT_EQ(c1.StopTime, 0);
  EXPECT_GE(c1.InviteTime, before);
  EXPECT_LE(c1.InviteTime, Now());

  // Sends the optional arguments too. Their names differ from the fields: invite_name ends up in
  // InviterName and invite_id in InviterID, which is kept as text.
  ASSERT_EQ(Call("/room/add_invite_record", {{"call_id", "c2"},
                                             {"room_id", "r1"},
                                             {"invite_addr", "rtsp://cam"},
                                             {"invite_type", "1"},
                                             {"user_id", "u2"},
                                             {"user_name", "cam"},
                                             {"invite_name", "ann"},
                                             {"invite_id", "7"},
                                             {"assist_addr", "aux"}})
                .Ret(),
            0);
  model::RtcInviteRecord c2 = Invite("c2");
  EXPECT_EQ(c2.InviterName, "ann");
  EXPECT_EQ(c2.InviterID, "7");
  EXPECT_EQ(c2.UserID, "u2");
  EXPECT_EQ(c2.UserName, "cam");
  EXPECT_EQ(c2.AssistAddr, "aux");
  EXPECT_EQ(c2.InviteType, 1);

  // A call_id is stored once; the second report is refused.
  EXPECT_EQ(Call("/room/add_invite_record", {{"call_id", "c1"}, {"room_id", "r2"}, {"invite_addr", "x"}}).Ret(), 10007);
  // The refused report named room r2, so r1 here shows that the stored record was not overwritten.
  EXPECT_EQ(Invite("c1").RoomID, "r1");
  EXPECT_EQ(Call("/room/add_invite_record", {{"call_id", "c3"}, {"room_id", "r1"}, {"invite_addr", ""}}).Ret(), 10001);

  // The record belongs to user u2, yet the update with user_id "any" goes through: call and room
  // select the record. The user must still be given, as the last check of this test shows.
  ASSERT_EQ(Call("/room/update_invite_record", {{"call_id", "c2"},
                                                {"room_id", "r1"},
                                                {"user_id", "any"},
                                                {"status", "3"},
                                                {"stop_time", "1700000000"},
                                                {"description", "hung up"}})
                .Ret(),
            0);
  c2 = Invite("c2");
  EXPECT_EQ(c2.Status, 3);
  EXPECT_EQ(c2.StopTime, 1700000000);
  EXPECT_EQ(c2.Description, "hung up");
  // What the box leaves out is written as 0 or empty.
  ASSERT_EQ(Call("/room/update_invite_record", {{"call_id", "c2"}, {"room_id", "r1"}, {"user_id", "u"}}).Ret(), 0);
  c2 = Invite("c2");
  EXPECT_EQ(c2.Status, 0);
  EXPECT_EQ(c2.StopTime, 0);
  EXPECT_EQ(c2.Description, "");
  // Another room's call is not touched, and that is no error.
  EXPECT_EQ(Call("/room/update_invite_record", {{"call_id", "c1"}, {"room_id", "r9"}, {"user_id", "u"}}).Ret(), 0);
  // The update for r9 sent no status, which would have been written as 0. The 1 from the first
  // report shows that the room has to match as well as the call.
  EXPECT_EQ(Invite("c1").Status, 1);
  // user_id is left out here, and that alone makes the call invalid.
  EXPECT_EQ(Call("/room/update_invite_record", {{"call_id", "c1"}, {"room_id", "r1"}}).Ret(), 10001);
}

TEST_F(BoxReport, ServiceRecordsByTable) {
  auto exporter = [](const std::string& id, int64_t type, int64_t status, const std::string& box) {
    model::RtcStreamExporter e;
    e.ID = id;
    e.ExporterType = type;
    e.Status = status;
    e.BoxCode = box;
    Insert(e);
  };
  // One row for each reason to be listed or not. Of b1's rows, types 1 and 5 come back, with
  // status 0 or 1 alike. Types 0, 3 and 6 are left out, "done" drops out for its status 2, and
  // "elsewhere" belongs to another box.
  exporter("e0", 0, 1, "b1");
  exporter("e1", 1, 0, "b1");
  exporter("e3", 3, 1, "b1");
  exporter("e5", 5, 1, "b1");
  exporter("e6", 6, 0, "b1");
  exporter("done", 5, 2, "b1");
  exporter("elsewhere", 5, 1, "b2");
  model::RtcInviteRecord call;
  call.CallID = "c1";
  call.Status = 1;
  Insert(call);

  // No row has type 9, yet rows are listed: invite_type does not narrow the exporter table.
  auto r = Call("/monitor/get_service_record",
                {{"table_name", "rtc_stream_exporter"}, {"box_code", "b1"}, {"invite_type", "9"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  std::vector<std::string> ids;
  for (const auto& row : r.Data().as_array()) ids.emplace_back(row.at("id").as_string());
  // The order of the rows is not part of what is checked, so the ids are sorted before they are
  // compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e5"}));

  // Cases that list nothing. An unknown table, a missing box or a failed read all look like
  // success, and the reply then has no data key at all. Only a missing table_name is reported as
  // an error. The table name must match as a whole: one that merely begins with a known name is
  // treated as unknown.
  const struct {
    Params q;
    const char* body;
  } quiet[] = {
      {{{"table_name", "rtc_user"}, {"box_code", "b1"}}, R"({"msg":"success","ret":0})"},
      {{{"table_name", "rtc_invite_record"}}, R"({"msg":"success","ret":0})"},
      // The invitation table has no box column: the read fails and lists nothing.
      {{{"table_name", "rtc_invite_record"}, {"box_code", "b1"}}, R"({"msg":"success","ret":0})"},
      {{{"table_name", "rtc_stream_exporter"}, {"box_code", "b9"}}, R"({"msg":"success","ret":0})"},
      {{{"table_name", "rtc_stream_exporter` where 1=1 -- "}, {"box_code", "b1"}}, R"({"msg":"success","ret":0})"},
      {{{"box_code", "b1"}}, R"({"msg":"args required","ret":10001})"},
  };
  for (const auto& c : quiet) EXPECT_EQ(Call("/monitor/get_service_record", c.q).body, c.body);

  // The caller sends no status, as this endpoint always writes 2 in the cases shown. For
  // invitations the id is the call_id, for exporters the row's own id.
  EXPECT_EQ(Call("/monitor/update_service_record_status", {{"table_name", "rtc_invite_record"}, {"id", "c1"}}).Ret(),
            0);
  EXPECT_EQ(Invite("c1").Status, 2);
  EXPECT_EQ(Call("/monitor/update_service_record_status", {{"table_name", "rtc_stream_exporter"}, {"id", "e5"}}).Ret(),
            0);
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'e5' and status = 2"), 1);
  // Unlike the listing above, an update for an unknown table is an error.
  EXPECT_EQ(Call("/monitor/update_service_record_status", {{"table_name", "rtc_room"}, {"id", "e1"}}).Ret(), 10007);
  EXPECT_EQ(Call("/monitor/update_service_record_status", {{"id", "e1"}}).Ret(), 10001);
  // The two are "done", which was inserted with status 2, and e5, updated above. The refused calls
  // that named e1 changed nothing.
  EXPECT_EQ(Count("rtc_stream_exporter", "status = 2"), 2);
}

TEST_F(BoxReport, PstnAccountsOfActiveServers) {
  // Returns the record after the insert because its ID links the accounts to their server and
  // appears in the expected reply.
  auto server = [](const std::string& addr, int64_t status) {
    model::RtcFreeswitchManager m;
    m.Name = "pbx";
    m.Addr = addr;
    m.DestinationNumber = "9000";
    m.Status = status;
    Insert(m);
    return m;
  };
  auto account = [](int64_t server_id, const std::string& user, const std::string& box, int64_t is_default,
                    int64_t id) {
    model::RtcFreeswitchUser u;
    u.FreeswitchID = server_id;
    u.Username = user;
    u.Password = "pw" + user;
    u.PhoneName = "n" + user;
    u.PhoneNumber = user;
    u.BoxCode = box;
    u.BindKelmoRoomID = "r1";
    u.RecvAudio = "PCMA";
    u.SendAudio = "PCMA";
    u.SiteID = 5;
    u.ID = id;
    u.RecvVideo = "h264";
    u.SendVideo = "h264";
    u.IsDefault = is_default;
    Insert(u);
  };
  // Two servers, one active and one switched off, with four accounts. Only 1001 is both a default
  // account and on the active server; 1002 and 3001 are not defaults, and 2001 is a default on the
  // server that is off.
  const auto on = server("10.0.0.5:5060", 1);
  const auto off = server("10.0.0.6:5060", 0);
  account(on.ID, "1001", "b1", 1, 11);
  account(on.ID, "1002", "b1", 0, 12);
  account(off.ID, "2001", "b2", 1, 21);
  account(on.ID, "3001", "b3", 0, 31);

  auto r = Call("/freeswitch/get_pstn_self_user", {{"box_code", "b1"}});
  // The body is compared as text, so field names, their order and number or string form are all
  // fixed for the boxes. addr and destination_number come from the server's row, the rest from the
  // account; online_status was never set and is 0.
  EXPECT_EQ(r.body, R"({"data":{"freeswitch_id":)" + std::to_string(on.ID) +
                        R"(,"username":"1001","password":"pw1001","phone_name":"n1001","phone_number":"1001",)"
                        R"("box_code":"b1","bind_kelmo_room_id":"r1","recv_audio":"PCMA","send_audio":"PCMA",)"
                        R"("site_id":5,"id":11,"recv_video":"h264","send_video":"h264","online_status":0,)"
                        R"("is_default":1,"addr":"10.0.0.5:5060","destination_number":"9000"},)"
                        R"("msg":"success","ret":0})");
  // This lookup goes by server and user name and does not ask for a default account: 1002 is found
  // although its is_default is 0.
  r = Call("/freeswitch/get_pstn_outer_user", {{"freeswitch_id", std::to_string(on.ID)}, {"username", "1002"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Data().at("id"), 12);
  EXPECT_EQ(r.Data().at("addr"), "10.0.0.5:5060");

  // 10101 means that no usable account was found, 10001 that an argument is missing. The two outer
  // lookups on the inactive server differ: 2001 does exist there, while 1001 belongs to the other
  // server.
  const struct {
    const char* path;
    Params q;
    int64_t ret;
  } refused[] = {
      {"/freeswitch/get_pstn_self_user", {{"box_code", "b2"}}, 10101},  // its server is off
      {"/freeswitch/get_pstn_self_user", {{"box_code", "b3"}}, 10101},  // no default account
      {"/freeswitch/get_pstn_self_user", {{"box_code", "none"}}, 10101},
      {"/freeswitch/get_pstn_self_user", {}, 10001},
      {"/freeswitch/get_pstn_outer_user", {{"freeswitch_id", std::to_string(off.ID)}, {"username", "2001"}}, 10101},
      {"/freeswitch/get_pstn_outer_user", {{"freeswitch_id", std::to_string(off.ID)}, {"username", "1001"}}, 10101},
      {"/freeswitch/get_pstn_outer_user", {{"username", "1001"}}, 10001},
  };
  for (const auto& c : refused) EXPECT_EQ(Call(c.path, c.q).Ret(), c.ret) << c.path;
}

TEST_F(BoxReport, RoomEventsTakeTheRoomsSite) {
  // The room belongs to site 7. The event below names no site, so the 7 checked in the stored row
  // can only come from the room.
  SeedRoom(7, "r7");
  auto r = Call("/log/room_user_statistic", {{"room_id", "r7"},
                                             {"time", "1700000123"},
                                             {"event_type", "3"},
                                             {"user_id", "u1"},
                                             {"user_name", "ann"},
                                             {"node_id", "4"},
                                             {"user_agent", "win"},
                                             {"box_code", "b1"},
                                             {"description", "not kept"}});
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  auto rows = Db().Table("rtc_cluster_site_room_statistic").Find<model::RtcClusterSiteRoomStatistic>();
  // Must stop the test on a mismatch, since front() on an empty list is undefined.
  ASSERT_EQ(rows->size(), 1u);
  const auto& e = rows->front();
  EXPECT_EQ(e.RoomID, "r7");
  EXPECT_EQ(e.Time, 1700000123);
  EXPECT_EQ(e.EventType, 3);
  EXPECT_EQ(e.UserID, "u1");
  EXPECT_EQ(e.UserName, "ann");
  EXPECT_EQ(e.NodeID, 4);
  EXPECT_EQ(e.UserAgent, "win");
  EXPECT_EQ(e.BoxCode, "b1");
  EXPECT_EQ(e.SiteID, 7);
  // A description was sent, but the stored one stays empty.
  EXPECT_EQ(e.Description, "");
  EXPECT_EQ(e.Topic, "");

  EXPECT_EQ(Call("/log/room_user_statistic", {{"room_id", "unknown"}, {"time", "5"}, {"event_type", "1"}}).Ret(), 0);
  // A room that can't be found does not lose the event: it is stored under site 1.
  EXPECT_EQ(Count("rtc_cluster_site_room_statistic", "room_id = 'unknown' and site_id = 1"), 1);

  // Each entry breaks one rule: event type 0, time missing, time 0, room missing, and numbers that
  // don't parse as a whole. node_id is optional, but "1.5" is still refused and not taken as 1 or
  // 0.
  const Params refused[] = {
      {{"room_id", "r7"}, {"time", "5"}, {"event_type", "0"}},
      {{"room_id", "r7"}, {"event_type", "1"}},
      {{"room_id", "r7"}, {"time", "0"}, {"event_type", "1"}},
      {{"time", "5"}, {"event_type", "1"}},
      {{"room_id", "r7"}, {"time", "5x"}, {"event_type", "1"}},
      {{"room_id", "r7"}, {"time", "5"}, {"event_type", "1"}, {"node_id", "1.5"}},
  };
  for (const auto& q : refused)
    EXPECT_EQ(Call("/log/room_user_statistic", q).Ret(), 10001) << testsupport::EncodeParams(q);
  // The two accepted events, for r7 and for the unknown room; none of the six refused calls left a
  // row.
  EXPECT_EQ(Count("rtc_cluster_site_room_statistic"), 2);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
