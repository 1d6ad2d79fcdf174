// A room id freed by one site and taken by another. Site A's room R holds a
// row in every table keyed by a room id (recordings, a mixed recording, a
// live, a desktop recording, an older recording and live record, a player
// with its play count, an invitation, an invitee, room parameters, a pin,
// room events, dispatch log) and a recording file; A deletes R through the
// SDK and site B creates a room with the same id. The rows come in several
// sequences: stored before owners were noted, dated inside the lifetime of
// A's room; or written by the service while A's room stood, with clocks that
// make them look like B's by their times (B's room made in the same second,
// its creation time read through zones 8 hours apart, the rows' times an
// hour ahead as a box reports them). Then, in each:
//  - every route, called with B's token and B's console or client session,
//    R and A's row ids, leaves A's rows, Redis entries and file as they were,
//    shows none of their values, and sends no command to A's box or with
//    A's values;
//  - a table of the routes that read such rows: B is refused (or sees
//    nothing), while A (its recordings) or the root site (rows without a
//    site of their own) still read and delete them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "internal/dao/invite_dao.h"
#include "internal/dao/media_dao.h"
#include "internal/dao/record_dao.h"
#include "internal/dao/room_dao.h"
#include "internal/controller/handler/token.h"
#include "internal/controller/router/route_table.h"
#include "support/sweep_world.h"

namespace kelmoadmin::testsupport {
namespace {

namespace fs = std::filesystem;
using controller::router::Access;
using controller::router::FullPath;
using controller::router::Route;
using controller::router::RouteTable;
namespace router = controller::router;

const std::string kSdk = "/kelmoadmin/sdkapi/v2", kKelmo = "/kelmoadmin/kelmo2api/v1";

// A's rows of rtc_stream_exporter beside the seeded one (a real-time
// recording, running, with a file): a running mixed recording, a finished
// one, a running live and a desktop recording not yet started.
struct ExtraJob {
  const char* id;
  int type, status;
};
// Ids of A's rows: a command that carries one was steered by A's row.
constexpr std::string_view kOldId = "old-";
constexpr ExtraJob kJobs[] = {{"old-mix", 0, 1}, {"old-done", 0, 2}, {"old-live", 5, 1}, {"old-desk", 11, 0}};
constexpr const char* kRecording = "old-rec";
constexpr const char* kPlayer = "old-play";
constexpr const char* kCall = "old-call";

enum class Sequence {
  kDatedRows,          // stored unnoted, dated inside A's tenure
  kSameSecond,         // written by the service; B's room made in the second of the rows
  kDatabaseZoneAhead,  // B's room reads 8 hours early (database session zone ahead of the service)
  kServiceZoneWest,    // B's room made by a service whose local zone is 8 hours behind UTC
  kBoxClockAhead,      // the rows' times an hour ahead, as a box reports them
};

std::string SequenceName(const testing::TestParamInfo<Sequence>& info) {
  switch (info.param) {
    case Sequence::kDatedRows:
      return "DatedRows";
    case Sequence::kSameSecond:
      return "SameSecond";
    case Sequence::kDatabaseZoneAhead:
      return "DatabaseZoneAhead";
    case Sequence::kServiceZoneWest:
      return "ServiceZoneWest";
    case Sequence::kBoxClockAhead:
      return "BoxClockAhead";
  }
  return "?";
}

// The time columns of the tables whose rows the service writes with a note
// of their owner, and of those it never writes.
const std::vector<std::pair<std::string, std::string>> kNotedTimes = {{"rtc_stream_exporter", "create_date"},
                                                                      {"rtc_media_record", "created"},
                                                                      {"rtc_media_play_record", "created"},
                                                                      {"rtc_invite_record", "invite_time"},
                                                                      {"rtc_room_member", "created"}};
const std::vector<std::pair<std::string, std::string>> kUnnotedTimes = {{"rtc_recorder", "create_date"},
                                                                        {"rtc_liver", "create_date"},
                                                                        {"rtc_cluster_site_room_statistic", "time"},
                                                                        {"rtc_cluster_dispatch_log", "time"}};

// The local zone of the process while it stands.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

class RoomRetake : public SweepSuite, public testing::WithParamInterface<Sequence> {
 protected:
  void SetUp() override {
    SweepSuite::SetUp();
    UseRecordRoot();
    Retake();
  }

  // The recordings' files lie in a root of their own.
  void UseRecordRoot() {
    records_ = TempDir() / "retake-records";
    fs::create_directories(records_);
    conf_->RecordRoots = {records_.string()};
  }

  std::string R() const { return a_.idText(); }
  fs::path File() const { return records_ / "zqA-rec.mp4"; }

  // Seeds the world, gives A's rows their times (and, but in the first
  // sequence, writes them again through the service while A's room R
  // stands), lets A delete R and B create it again.
  void Retake() {
    const Sequence seq = GetParam();
    const std::int64_t rows_at = SeedOldRows(seq);
    const std::string r = "'" + R() + "'";
    const std::int64_t now = std::stoll(Scalar("SELECT UNIX_TIMESTAMP()"));

    Reply del = Call("POST", kSdk + "/room/del", {{"token", a_.sdk_token}, {"room_id", R()}});
    ASSERT_EQ(del.Ret(), 0) << del.body;
    {
      std::optional<LocalZone> west;
      if (seq == Sequence::kServiceZoneWest) west.emplace("UTC+8");
      Reply made_again =
          Call("POST", kSdk + "/room/create", {{"token", b_.sdk_token}, {"room_id", R()}, {"topic", "B"}});
      ASSERT_EQ(made_again.Ret(), 0) << made_again.body;
    }
    ASSERT_EQ(Count("rtc_room", "room_id = " + r + " AND site_id = " + b_.idText()), 1);
    if (seq == Sequence::kSameSecond)
      Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(" + std::to_string(rows_at) + ") WHERE room_id = " + r);
    if (seq == Sequence::kDatabaseZoneAhead)
      Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(" + std::to_string(now - 8 * 3600) +
           ") WHERE room_id = " + r);
    if (seq != Sequence::kDatedRows) {
      // The sequence does what it says: by the times alone, B's room was
      // made at or before A's rows.
      ASSERT_LE(RoomMadeAt(), rows_at) << "B's room reads as made after A's rows";
    }
    Cluster().ClearCalls();
    a_.box->ClearRequests();
    b_.box->ClearRequests();
  }

  // When room R was made, by the database's count.
  std::int64_t RoomMadeAt() const {
    return std::stoll(Scalar("SELECT UNIX_TIMESTAMP(create_time) FROM rtc_room WHERE room_id = '" + R() + "'"));
  }

  // Seeds the world and A's rows in its room R, made two hours ago: rows
  // stored unnoted an hour ago (kDatedRows), or written again through the
  // service with the time of the sequence. Returns that time.
  std::int64_t SeedOldRows(Sequence seq) {
    SeedWorld();
    const std::string r = "'" + R() + "'";
    Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(UNIX_TIMESTAMP() - 7200) WHERE room_id = " + r);
    const std::int64_t now = std::stoll(Scalar("SELECT UNIX_TIMESTAMP()"));
    std::int64_t rows_at = now - 3600;
    if (seq == Sequence::kSameSecond) rows_at = now;
    if (seq == Sequence::kBoxClockAhead) rows_at = now + 3600;
    for (const auto& [table, column] : kUnnotedTimes)
      Exec("UPDATE " + table + " SET " + column + " = " + std::to_string(now - 3600) + " WHERE room_id = " + r);
    for (const auto& [table, column] : kNotedTimes)
      Exec("UPDATE " + table + " SET " + column + " = " + std::to_string(rows_at) + " WHERE room_id = " + r);
    std::ofstream(File()) << "recording";
    Exec("UPDATE rtc_stream_exporter SET id = '" + std::string(kRecording) + "', url = '" + File().string() +
         "' WHERE room_id = " + r);
    for (const ExtraJob& j : kJobs)
      Exec("INSERT INTO rtc_stream_exporter SELECT '" + std::string(j.id) +
           "', room_id, creater_id, audio_type, "
           "name, tags, " +
           std::to_string(j.status) + ", " + std::to_string(j.type) +
           ", url, options, create_date, "
           "stop_date, description, box_code, site_id, duration, `size`, is_convered, convered_count, text_url, "
           "text_content, is_pcm_convered, is_migrate FROM rtc_stream_exporter WHERE id = '" +
           kRecording + "'");
    Exec("UPDATE rtc_media_record SET exporter_id = '" + std::string(kPlayer) + "', status = 0 WHERE room_id = " + r);
    Exec("UPDATE rtc_media_play_record SET exporter_id = '" + std::string(kPlayer) + "' WHERE room_id = " + r);
    Exec("UPDATE rtc_invite_record SET call_id = '" + std::string(kCall) + "' WHERE room_id = " + r);
    if (seq != Sequence::kDatedRows) WriteAgainThroughTheService();
    return rows_at;
  }

  // A's rows of the noted tables, deleted and written again through the
  // service's own writers while A's room R stands, as the box callbacks and
  // handlers write them.
  void WriteAgainThroughTheService() {
    const std::string r = R();
    auto again = [&]<class Row>(std::type_identity<Row>, const char* table, auto write) {
      auto rows = Db().Table(table).Where("room_id = ?", r).Find<Row>();
      ASSERT_TRUE(rows.ok()) << rows.error();
      ASSERT_FALSE(rows->empty()) << table;
      Exec(std::string("DELETE FROM ") + table + " WHERE room_id = '" + r + "'");
      for (const Row& row : *rows) ASSERT_TRUE(write(row).ok()) << table;
    };
    again(std::type_identity<model::RtcStreamExporter>{}, "rtc_stream_exporter",
          [](const model::RtcStreamExporter& row) { return dao::RecordDao{}.CreateStreamExporter(row); });
    again(std::type_identity<model::RtcMediaRecord>{}, "rtc_media_record",
          [](const model::RtcMediaRecord& row) { return dao::MediaDao{}.InsertMediaRecord(row); });
    again(std::type_identity<model::RtcMediaPlayRecord>{}, "rtc_media_play_record",
          [](const model::RtcMediaPlayRecord& row) { return dao::MediaDao{}.InsertMediaPlayRecord(row); });
    again(std::type_identity<model::RtcInviteRecord>{}, "rtc_invite_record",
          [](const model::RtcInviteRecord& row) { return dao::InviteDao{}.AddNewInviteRecord(row); });
    again(std::type_identity<model::RtcRoomMember>{}, "rtc_room_member",
          [](const model::RtcRoomMember& row) { return dao::RoomDao{}.InsertRoomMember(row); });
    std::string tables;
    for (const auto& [table, column] : kNotedTimes) tables += (tables.empty() ? "'" : ", '") + table + "'";
    ASSERT_EQ(Count("rtc_room_row_owner",
                    "site_id = " + a_.idText() + " AND room_row_id <> 0 AND row_table IN (" + tables + ")"),
              9);
  }

  static std::string Scalar(const std::string& sql) {
    auto rows = Db().Raw(sql).Fetch();
    EXPECT_TRUE(rows.ok() && !rows->rows.empty()) << (rows.ok() ? "no row" : rows.error());
    if (!rows.ok() || rows->rows.empty()) return "0";
    const platform::orm::Datum& d = rows->rows.front().front();
    if (const auto* t = std::get_if<std::string>(&d)) return *t;
    if (const auto* n = std::get_if<std::int64_t>(&d)) return std::to_string(*n);
    if (const auto* u = std::get_if<std::uint64_t>(&d)) return std::to_string(*u);
    if (const auto* f = std::get_if<double>(&d)) return std::to_string(static_cast<std::int64_t>(*f));
    return "0";
  }

  // Site A's rows and Redis entries, without B's room R.
  std::vector<std::string> OldRows() const {
    std::vector<std::string> out;
    const std::string b_room = fmt::format("\x1f{}\x1f", b_.idText());
    for (std::string& line : SnapshotOf(a_))
      if (!(line.starts_with("rtc_room: ") && line.find(b_room) != std::string::npos)) out.push_back(std::move(line));
    return out;
  }

  // B's parameters for room R and A's row ids.
  Params AsNewHolder(int variant, const std::string& session) const {
    Params p = ParamsNaming(b_, variant);
    auto set = [&](const std::string& name, const std::string& value) {
      for (auto& [n, v] : p)
        if (n == name) v = value;
    };
    for (const char* n : {"room_id", "roomId", "bind_kelmo_room_id", "room_extend_id", "device_addr"}) set(n, R());
    set("get_room_ids", variant == 0 ? R() : "[\"" + R() + "\"]");
    set("id", kRecording);
    set("exporter_id", kRecording);
    set("record_id", variant == 0 ? std::string(kRecording) : "{\"0\":\"" + std::string(kRecording) + "\"}");
    set("play_id", kPlayer);
    set("call_id", kCall);
    p.emplace_back("token", b_.sdk_token);
    p.emplace_back("session_id", session);
    return p;
  }

  fs::path records_;
};

// The lines of `before` missing from `after`.
std::string Missing(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string out;
  for (const std::string& l : before)
    if (std::find(after.begin(), after.end(), l) == after.end()) out += "  - " + l + "\n";
  return out;
}

TEST_P(RoomRetake, NoRouteOfTheNewHolderReachesTheOldRows) {
  std::vector<std::string> baseline = OldRows();
  ASSERT_FALSE(baseline.empty());
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    // The internal group and the open paths act for whoever asks by the ids
    // they are given; the tenant sweeps list them.
    if (r.access != Access::kToken && r.access != Access::kSession) continue;
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    for (const std::string* session : {&b_.console_session, &b_.client_session}) {
      for (int variant = 0; variant < kVariants; ++variant) {
        SCOPED_TRACE(std::string(method) + " " + FullPath(r) +
                     (session == &b_.console_session ? " console" : " client") + " session, variant " +
                     std::to_string(variant));
        Reply rep = Call(method, FullPath(r), AsNewHolder(variant, *session));
        ++requests;
        CollectSecrets(rep);
        ASSERT_TRUE(rep.ok);
        EXPECT_LT(rep.status, 500) << rep.body;
        EXPECT_EQ(rep.body.find(a_.marker), std::string::npos) << "the answer shows A's rows: " << rep.body;
        for (const RecordedCall& call : Cluster().Calls()) {
          EXPECT_NE(call.box_code, a_.idText()) << "a command at A's box: " << call.req;
          EXPECT_EQ(call.req.find(a_.marker), std::string::npos) << "a command with A's values: " << call.req;
          EXPECT_EQ(call.req.find(kOldId), std::string::npos) << "a command with A's row ids: " << call.req;
        }
        EXPECT_EQ(a_.box->RequestCount(), 0u) << "A's box was asked: " << a_.box->Requests().front().target;
        EXPECT_TRUE(fs::exists(File())) << "A's recording file is gone";
        if (std::string gone = Missing(baseline, OldRows()); !gone.empty() || !fs::exists(File())) {
          ADD_FAILURE() << "A's rows or Redis entries changed:\n" << gone;
          Retake();
          baseline = OldRows();
        }
        // B may delete its own room; the next route finds it again.
        if (Count("rtc_room", "room_id = '" + R() + "'") == 0) {
          ASSERT_EQ(
              Call("POST", kSdk + "/room/create", {{"token", b_.sdk_token}, {"room_id", R()}, {"topic", "B"}}).Ret(),
              0);
        }
        Cluster().ClearCalls();
        a_.box->ClearRequests();
        b_.box->ClearRequests();
        RestoreCredentials(a_);
        RestoreCredentials(b_);
      }
    }
  }
  std::cout << requests << " requests as the new holder of a room id\n";
}

// Both sides of the routes that read the old rows: the refused caller
// changes and sees nothing, the allowed one still gets them.
TEST_P(RoomRetake, TheOldRowsStayWithTheirSite) {
  const std::string root_token = controller::handler::MintToken(root_account_.SecretKey);
  AddSecret(root_token);
  ASSERT_TRUE(
      controller::handler::StoreToken(root_token, root_account_, controller::handler::TokenScope::kAccount).ok());
  enum class Who { kA, kB, kRoot };
  struct Case {
    const char* what;
    Who who;
    std::string path;
    Params params;
    bool allowed;                    // the answer shows the row (or the row is deleted)
    const char* shows = kRecording;  // what of the row the allowed answer shows
  };
  auto with = [&](Who who, Params p) {
    const SweepSite& s = who == Who::kB ? b_ : a_;
    p.emplace_back("token", who == Who::kRoot ? root_token : s.sdk_token);
    p.emplace_back("session_id", s.console_session);
    return p;
  };
  const std::string a = a_.idText(), b = b_.idText();
  const Case cases[] = {
      {"site recording list", Who::kB, kKelmo + "/record/get_site_record_list", {{"site_id", b}}, false},
      {"site recording list", Who::kA, kKelmo + "/record/get_site_record_list", {{"site_id", a}}, true},
      {"SDK recording list", Who::kB, kSdk + "/room/get_record_list", {{"room_id", R()}}, false},
      {"SDK recording list", Who::kA, kSdk + "/room/get_record_list", {{"room_id", R()}}, true},
      {"SDK recordings", Who::kB, kSdk + "/room/get_record", {}, false},
      {"record status",
       Who::kB,
       kSdk + "/room/record/status",
       {{"record_id", kRecording}},
       false,
       "\"record_status\":1"},
      {"record status",
       Who::kA,
       kSdk + "/room/record/status",
       {{"record_id", kRecording}},
       true,
       "\"record_status\":1"},
      {"mixed recordings of the room", Who::kB, kSdk + "/room/mix_record/get", {{"room_id", R()}}, false},
      {"live of the room", Who::kB, kKelmo + "/live/getLiveByRoomId", {{"room_id", R()}}, false},
      {"invitation status",
       Who::kB,
       kSdk + "/device/get_invite_status",
       {{"call_id", kCall}},
       false,
       "\"invite_status\":1"},
      {"invitation status",
       Who::kRoot,
       kSdk + "/device/get_invite_status",
       {{"call_id", kCall}},
       true,
       "\"invite_status\":1"},
      {"player", Who::kB, kSdk + "/media/play/info", {{"room_id", R()}, {"play_id", kPlayer}}, false},
      {"room parameters", Who::kB, kKelmo + "/company/get_single_room_params", {{"room_id", R()}}, false},
      {"invited rooms", Who::kB, kKelmo + "/room/get_invited_list", {{"user_id", b}}, false},
      {"console invitations", Who::kB, "/kelmoadmin/cluster/meeting/get_invite_record_info", {}, false},
      {"SDK deletion of the room's recordings", Who::kB, kSdk + "/room/del_record", {{"room_id", R()}}, false},
      {"client deletion", Who::kB, kKelmo + "/record/delete_record", {{"record_id", "{\"0\":\"old-rec\"}"}}, false},
      {"client deletion", Who::kA, kKelmo + "/record/delete_record", {{"record_id", "{\"0\":\"old-rec\"}"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.who == Who::kB ? " as B" : c.who == Who::kA ? " as A" : " as the root"));
    const std::vector<std::string> before = OldRows();
    Reply rep = Call("GET", c.path, with(c.who, c.params));
    ASSERT_TRUE(rep.ok);
    const bool deletion = c.path.ends_with("delete_record") || c.path.ends_with("del_record");
    if (!c.allowed) {
      EXPECT_EQ(rep.body.find(a_.marker), std::string::npos) << rep.body;
      EXPECT_EQ(rep.body.find(kRecording), std::string::npos) << rep.body;
      EXPECT_EQ(rep.body.find(c.shows), std::string::npos) << rep.body;
      EXPECT_EQ(Missing(before, OldRows()), "");
      EXPECT_TRUE(fs::exists(File()));
    } else if (deletion) {
      EXPECT_EQ(rep.Ret(), 0) << rep.body;
      EXPECT_EQ(Count("rtc_stream_exporter", "id = 'old-rec'"), 0);
      EXPECT_FALSE(fs::exists(File()));
    } else {
      EXPECT_EQ(rep.Ret(), 0) << rep.body;
      EXPECT_NE(rep.body.find(c.shows), std::string::npos) << rep.body;
    }
    EXPECT_EQ(a_.box->RequestCount(), 0u);
    for (const RecordedCall& call : Cluster().Calls()) EXPECT_NE(call.box_code, a) << call.req;
    Cluster().ClearCalls();
  }
}

// The other side of the clocks: a room whose creation time reads 8 hours
// late (the database session's zone behind the service's) keeps the rows the
// service wrote in it; they are its site's, and another site's caller still
// sees none of them.
class OwnRoomClock : public RoomRetake {
 protected:
  void SetUp() override {
    SweepSuite::SetUp();
    UseRecordRoot();
    const std::int64_t rows_at = SeedOldRows(Sequence::kSameSecond);
    Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(" + std::to_string(rows_at + 8 * 3600) +
         ") WHERE room_id = '" + R() + "'");
    ASSERT_GT(RoomMadeAt(), rows_at) << "A's room reads as made before its rows";
  }
};

TEST_F(OwnRoomClock, TheRoomKeepsTheRowsWrittenInIt) {
  const struct {
    const char* what;
    std::string path;
    Params params;
    const char* shows;
    // What B must not see; the live of a room is shown to anyone, its push
    // address (the recording's file here) only to callers of its site.
    std::string hidden_from_b = shows;
  } reads[] = {
      {"mixed recordings of the room", kSdk + "/room/mix_record/get", {{"room_id", R()}}, "old-done"},
      {"live of the room", kKelmo + "/live/getLiveByRoomId", {{"room_id", R()}}, "old-live", File().string()},
      {"record status", kSdk + "/room/record/status", {{"record_id", kRecording}}, "\"record_status\":1"},
      {"invitation status", kSdk + "/device/get_invite_status", {{"call_id", kCall}}, "\"invite_status\":1"},
      {"player", kSdk + "/media/play/info", {{"room_id", R()}, {"play_id", kPlayer}}, "\"curpos\""},
      {"site recording list", kKelmo + "/record/get_site_record_list", {{"site_id", R()}}, kRecording},
  };
  for (const auto& c : reads) {
    for (const SweepSite* who : {&a_, &b_}) {
      SCOPED_TRACE(std::string(c.what) + (who == &a_ ? " as A" : " as B"));
      const std::vector<std::string> before = OldRows();
      Params p = c.params;
      p.emplace_back("token", who->sdk_token);
      p.emplace_back("session_id", who->console_session);
      Reply rep = Call("GET", c.path, p);
      ASSERT_TRUE(rep.ok);
      if (who == &a_) {
        EXPECT_EQ(rep.Ret(), 0) << rep.body;
        EXPECT_NE(rep.body.find(c.shows), std::string::npos) << rep.body;
      } else {
        EXPECT_EQ(rep.body.find(c.hidden_from_b), std::string::npos) << rep.body;
        EXPECT_EQ(Missing(before, OldRows()), "");
      }
      EXPECT_EQ(b_.box->RequestCount(), 0u);
      Cluster().ClearCalls();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RoomRetake,
                         testing::Values(Sequence::kDatedRows, Sequence::kSameSecond, Sequence::kDatabaseZoneAhead,
                                         Sequence::kServiceZoneWest, Sequence::kBoxClockAhead),
                         SequenceName);

}  // namespace
}  // namespace kelmoadmin::testsupport
