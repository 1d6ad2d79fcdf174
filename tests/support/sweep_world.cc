/*
 * Fills the database and Redis with the data of two sites whose values carry the site's id or
 * marker, so that a test can tell whose data it meets in an answer, a row or a log line. SeedWorld
 * wipes and rebuilds that world, and RestoreCredentials repairs the logins after requests that
 * damaged them. ParamsNaming and Call send requests that name one site's objects, and SnapshotOf
 * lists what mentions a site, in a form that can be compared. Secrets gather in secrets_ during
 * the test and are looked for in the captured log at TearDown.
 */
#include "support/sweep_world.h"

#include <algorithm>
#include <map>

#include "common/util.h"
#include "config/config.h"
#include "internal/controller/handler/token.h"
#include "internal/redis/session_store.h"
#include "platform/orm/record_json.h"
#include "support/dao_rows.h"
#include "support/http_fixture.h"
#include "support/redis_procs.h"

namespace kelmoadmin::testsupport {

namespace {

// Tables of the platform as a whole, not of a tenant.
bool GlobalTable(std::string_view t) { return t == "rtc_system_info"; }

bool EndsWith(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

// Columns that get the site's id as their value. Since one number serves them all, rows of
// different tables refer to each other: site 61 has a user 61 and a box with the code "61".
bool IdColumn(std::string_view c) {
  return c == "id" || EndsWith(c, "_id") || EndsWith(c, "Id") || EndsWith(c, "code") || c == "device_addr";
}

// Serves column names and the member names of JSON answers alike, hence the lower-casing:
// "secretKey" matches through "secret".
bool SecretName(std::string_view n) {
  std::string l(n);
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (std::string_view part : {"password", "passwd", "pwd", "secret", "token", "digest", "session"})
    if (l.find(part) != std::string::npos) return true;
  return false;
}

bool PrivateName(std::string_view n) {
  for (std::string_view part : {"email", "telephone", "phone", "mobile"})
    if (n.find(part) != std::string_view::npos) return true;
  return false;
}

struct Column {
  std::string name, type;
  std::int64_t length = 0;  // of a text column; 0: none
};

// The tables of the suite's database with their columns, in order.
std::map<std::string, std::vector<Column>> Columns() {
  std::map<std::string, std::vector<Column>> out;
  auto rows = dao::Db()
                  .Raw(
                      "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, IFNULL(CHARACTER_MAXIMUM_LENGTH, 0) "
                      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                      "ORDER BY TABLE_NAME, ORDINAL_POSITION")
                  .Fetch();
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (!rows.ok()) return out;
  // Turns a datum into text whichever type the driver chose for it; NULL and other types become an
  // empty string.
  auto text = [](const platform::orm::Datum& d) -> std::string {
    if (const auto* s = std::get_if<std::string>(&d)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&d)) return std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&d)) return std::to_string(*u);
    return "";
  };
  for (const auto& row : rows->rows) {
    // The leading zero keeps stoll from throwing on an empty text: "" reads as 0 and "255" as 255.
    Column c{text(row[1]), text(row[2]), std::stoll("0" + text(row[3]))};
    out[text(row[0])].push_back(std::move(c));
  }
  return out;
}

// Matches by substring, so varchar and longtext count as well.
bool TextType(std::string_view t) {
  return t.find("char") != std::string_view::npos || t.find("text") != std::string_view::npos;
}
bool TimeType(std::string_view t) { return t == "datetime" || t == "timestamp" || t == "date" || t == "time"; }

// The value of one column of the site's row.
platform::orm::Value ColumnValue(const SweepSite& s, const std::string& table, const Column& c) {
  const bool text = TextType(c.type);
  if (TimeType(c.type)) return c.type == "time" ? "01:00:00" : "2026-01-01 00:00:00";
  // Must come before the IdColumn test, which this name would pass through its "_id" ending. Both
  // sites are thus children of site 1 and not their own parents.
  if (c.name == "parent_site_id") return text ? platform::orm::Value("1") : platform::orm::Value(1);
  // parent_id also ends in "_id", so it too has to be caught before the id rule; 0 in is_del is
  // set here because other numeric columns get 1.
  if (c.name == "parent_id" || c.name == "is_del") return text ? platform::orm::Value("0") : platform::orm::Value(0);
  if (c.name == "is_company_admin") return 2 | 4 | 16;
  // The site's users are active, so the site's sessions act.
  if (table == "rtc_user" && c.name == "status") return 0;
  if (IdColumn(c.name)) return text ? platform::orm::Value(s.idText()) : platform::orm::Value(s.id);
  if (!text) return 1;
  std::string kind = SecretName(c.name) ? std::string(kSecretMarker) + "-" : "";
  // The secret marker wins when a name counts as both secret and private.
  if (kind.empty() && PrivateName(c.name)) kind = std::string(kPrivateMarker) + "-";
  // For site 61 the name column of rtc_company holds "zqA-rtc_company.name", so a leaked value
  // tells its site, table and column. A secret or private column has its marker between the site's
  // and the table.
  std::string v = s.marker + "-" + kind + table + "." + c.name;
  // Columns of the text types get a JSON object with the marker as member name and again in the
  // value. They return before the length cut, which would break the JSON.
  if (c.type.find("text") != std::string::npos) return "{\"" + s.marker + "\":\"" + v + "\"}";
  // The cut takes the tail, so the site's marker at the front survives in a column of three or
  // more characters: a length of 10 leaves "zqA-rtc_co".
  if (c.length > 0 && static_cast<std::int64_t>(v.size()) > c.length) v.resize(static_cast<size_t>(c.length));
  return v;
}

// Every value of a Redis entry a site owns, in one round trip: key, field
// and value of every string and hash entry whose key or field is the
// site's id or whose text holds its marker.
constexpr const char* kRedisSnapshot = R"lua(
local out = {}
local function keep(k, f, v)
  local line = k .. '\31' .. f .. '\31' .. v
  if k == ARGV[1] or f == ARGV[1] or string.find(line, ARGV[2], 1, true) then out[#out + 1] = line end
end
for _, k in ipairs(redis.call('KEYS', '*')) do
  local t = redis.call('TYPE', k).ok
  if t == 'string' then keep(k, '', redis.call('GET', k))
  elseif t == 'hash' then
    local h = redis.call('HGETALL', k)
    for i = 1, #h, 2 do keep(k, h[i], h[i + 1]) end
  else
    local n = 0
    if t == 'list' then n = redis.call('LLEN', k) elseif t == 'set' then n = redis.call('SCARD', k)
    elseif t == 'zset' then n = redis.call('ZCARD', k) end
    keep(k, t, tostring(n))
  end
end
return out
)lua";

}  // namespace

void SweepSuite::SetUp() {
  HandlerSuite::SetUp();
  // Capturing starts before the seeding, so log lines written while the world is built are checked
  // too.
  capture_ = std::make_unique<LogCapture>();
  // The ids must lie more than one apart, because SeedWorld gives each site a second user under id
  // + 1, here 62 and 74. They must also differ from the root site's 1.
  a_.id = 61;
  a_.marker = "zqA";
  b_.id = 73;
  b_.marker = "zqB";
  for (SweepSite* s : {&a_, &b_}) {
    // The boxes have to listen before SeedWorld runs, since it stores their host and port in the
    // address rows.
    s->box = std::make_unique<FakeBox>();
    ASSERT_TRUE(s->box->Start().ok());
  }
  const config::Config& conf = config::Conf;
  for (const std::string& v : {conf.Mysql.Password, conf.InitAccountPassword, conf.InitSecretKey, conf.Oracle.Password})
    AddSecret(v);
  if (conf.Redis && conf.Redis->count("password")) AddSecret(conf.Redis->at("password"));
  conf_->AppApiSites = config::DefaultAppApiSites();
  SeedWorld();
}

void SweepSuite::TearDown() {
  // Must run while the capture exists: without one the check returns at once and the test would
  // pass unchecked.
  ExpectNoSecretLogged();
  capture_.reset();
  a_.box.reset();
  b_.box.reset();
  HandlerSuite::TearDown();
}

// May be called again within a test to get a fresh world. Column values depend only on site, table
// and column, and tokens and sessions keep their texts, so what a test already holds works again
// afterwards.
void SweepSuite::SeedWorld() {
  for (const auto& [table, cols] : Columns())
    if (!GlobalTable(table)) Exec("DELETE FROM " + table);
  // Drops the stored tokens and sessions as well; RestoreCredentials writes them again further
  // down.
  Redis({"FLUSHALL"});
  const auto columns = Columns();
  for (SweepSite* s : {&a_, &b_}) {
    for (const auto& [table, cols] : columns) {
      if (GlobalTable(table)) continue;
      std::string names, marks;
      std::vector<platform::orm::Value> values;
      for (const Column& c : cols) {
        // Names and marks grow in step with values, so the n-th placeholder belongs to the n-th
        // column.
        if (!names.empty()) names += ", ", marks += ", ";
        names += "`" + c.name + "`";
        marks += "?";
        values.push_back(ColumnValue(*s, table, c));
      }
      auto r = Db().ExecValues("INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")", values);
      EXPECT_TRUE(r.ok()) << table << ": " << r.error();
    }
    // The box's address rows point at the site's fake box.
    const std::pair<const char*, std::string> rows[] = {
        {"/box/base/domain_name", s->box->host()},
        {"/box/base/http_port", std::to_string(s->box->port())},
        {"/box/base/https_port", std::to_string(s->box->port())},
    };
    // These come on top of the generic row the table got above. They use the site's id as box
    // code, the same code that the other tables' rows carry.
    for (const auto& [key, value] : rows) {
      model::RtcClusterBoxConfig c;
      c.BoxCode = s->idText();
      c.Key = key;
      c.Value = value;
      c.SiteID = s->id;
      Insert(c);
    }
    // A second user, without console roles, for the client session.
    auto user = Db().Raw("SELECT * FROM rtc_user WHERE id = ?", s->id).First<model::RtcUser>();
    ASSERT_TRUE(user.ok()) << user.error();
    // The rest of the record, its site included, is copied from the first user; only the id, the
    // email and the roles differ.
    user->ID = s->id + 1;
    user->Email = s->marker + "-client@x.example";
    user->IsCompanyAdmin = model::kRoleUser;
    Insert(*user);

    // Redis: tokens and sessions (same texts on a reseed), room and site entries.
    auto account = Db().Raw("SELECT * FROM rtc_account WHERE id = ?", s->id).First<model::RtcAccount>();
    auto console = Db().Raw("SELECT * FROM rtc_user WHERE id = ?", s->id).First<model::RtcUser>();
    auto client = Db().Raw("SELECT * FROM rtc_user WHERE id = ?", s->id + 1).First<model::RtcUser>();
    auto company = Db().Raw("SELECT * FROM rtc_company WHERE site_id = ?", s->id).First<model::RtcCompany>();
    ASSERT_TRUE(account.ok() && console.ok() && client.ok() && company.ok());
    s->account = *account;
    s->company = *company;
    s->console_user = *console;
    s->client_user = *client;
    // Minted on the first seeding only. A reseed keeps the texts and just stores them again.
    if (s->sdk_token.empty()) {
      s->sdk_token = controller::handler::MintToken(s->account.SecretKey);
      s->room_token = controller::handler::MintToken(s->account.SecretKey);
      s->console_session = common::GetUUID();
      s->client_session = common::GetUUID();
    }
    RestoreCredentials(*s);
    const std::string entry = "{\"" + s->marker + "\":\"" + s->marker + "-entry\"}";
    Redis({"HSET", "box_room_info_map", s->idText(), entry});
    Redis({"HSET", "box_site_info_map", s->idText(), entry});
    Redis({"HSET", "room_params", s->idText(), entry});
    for (const std::string* v : {&s->sdk_token, &s->room_token, &s->console_session, &s->client_session}) AddSecret(*v);
  }
  // The root site and its platform administrator: the platform is set up.
  root_account_ = SeedSite(1, 0).account;
  SeedUser(1, "root@platform.example", model::kRolePlatformAdmin);
  if (root_login_token_.empty()) {
    root_login_token_ = controller::handler::MintToken(root_account_.SecretKey);
    AddSecret(root_login_token_);
  }
  // Stores the root login token, which the calls in the loop could not do on the first seeding
  // because it was still empty. On a reseed it stores the token with the root account just made.
  // Either site would serve as the argument.
  RestoreCredentials(a_);
  // Tests then see only the calls and box requests that they cause themselves.
  Cluster().ClearCalls();
  for (SweepSite* s : {&a_, &b_}) s->box->ClearRequests();
}

namespace {

// Writes the seeded record back when the row with its id is gone or no
// longer holds what `as_seeded` asks of it.
template <class R>
void PutBack(const R& record, const std::string& table, const std::string& as_seeded) {
  // Exactly one row must match both the id and the conditions. A user whose status became 1 gives
  // a count of 0 and is replaced.
  const std::string id = "id = " + std::to_string(record.ID);
  if (CountRows(table, id + " AND " + as_seeded) == 1) return;
  // A changed row still occupies the id, so it has to go before the insert; when the row is
  // missing this deletes nothing.
  ExecSql("DELETE FROM " + table + " WHERE " + id);
  R copy = record;
  auto r = dao::Db().Create(copy);
  EXPECT_TRUE(r.ok()) << table << ": " << r.error();
}

}  // namespace

// Makes the site's tokens and sessions usable again after a request that may have deleted or
// disabled what they rest on. The rows come first, then the Redis entries, which are rewritten
// whether or not they were lost.
void SweepSuite::RestoreCredentials(const SweepSite& s) {
  using controller::handler::TokenScope;
  // The sessions and tokens act only while the rows behind them stand.
  if (!s.account.SecretKey.empty()) {
    const std::string site = "site_id = " + s.idText();
    // Only status, site and roles are compared, so a user with a changed name or email stays as
    // the request left it.
    for (const model::RtcUser* u : {&s.console_user, &s.client_user})
      PutBack(*u, "rtc_user",
              "status = 0 AND " + site + " AND is_company_admin = " + std::to_string(u->IsCompanyAdmin));
    PutBack(s.account, "rtc_account", "status = 1 AND " + site);
    // Asks for any company of the site and not for the seeded id, so an altered company stays and
    // only a site left with none gets its own back.
    if (CountRows("rtc_company", site) == 0) PutBack(s.company, "rtc_company", site);
  }
  EXPECT_TRUE(controller::handler::StoreToken(s.sdk_token, s.account, TokenScope::kAccount).ok());
  EXPECT_TRUE(controller::handler::StoreToken(s.room_token, s.account, TokenScope::kRoom).ok());
  EXPECT_TRUE(redis::SaveSessionInfo(s.console_session, platform::orm::RecordJson(s.console_user)).ok());
  EXPECT_TRUE(redis::SaveSessionInfo(s.client_session, platform::orm::RecordJson(s.client_user)).ok());
  if (!root_login_token_.empty()) {
    EXPECT_TRUE(StoreToken(root_login_token_, root_account_, TokenScope::kLogin).ok());
  }
}

Reply SweepSuite::Call(std::string_view method, const std::string& path, const Params& params,
                       std::string_view source_ip) const {
  std::string headers = std::string(kFilterProbe) + "Originscheme: http\r\n";
  std::string request;
  if (method == "POST") {
    request = testsupport::Post(path, "application/x-www-form-urlencoded", EncodeParams(params), headers);
  } else {
    request = testsupport::Get(params.empty() ? path : path + "?" + EncodeParams(params), headers);
    // The request text begins with "GET", and those three letters give way to the method: "GET /x"
    // becomes "DELETE /x". The parameters of such methods therefore travel in the query, and only
    // POST sends a form.
    if (method != "GET") request.replace(0, 3, method);
  }
  Reply r = Send(request, source_ip);
  return r;
}

// Builds one large set of parameters for use with any route; a handler picks the names it reads.
// Variant 0 gives ids mostly as plain text and numbers as 2, any other variant gives ids as JSON
// and numbers as 0.
Params SweepSuite::ParamsNaming(const SweepSite& s, int variant) {
  const std::string id = s.idText();
  Params p;
  // Names that name an object of a site.
  for (const char* n : {"room_id",
                        "roomId",
                        "bind_kelmo_room_id",
                        "room_extend_id",
                        "site_id",
                        "siteId",
                        "parent_site_id",
                        "company_id",
                        "user_id",
                        "userId",
                        "invite_user_id",
                        "owner_id",
                        "host_id",
                        "creator_id",
                        "creater_id",
                        "owner_user_id",
                        "audio_user_id",
                        "video_user_id",
                        "id",
                        "appId",
                        "box_code",
                        "boxCode",
                        "exporter_id",
                        "play_id",
                        "call_id",
                        "freeswitch_id",
                        "depart_id",
                        "parent_id",
                        "liver_id",
                        "cert_id",
                        "device_addr",
                        "resource_id",
                        "video_resource_id",
                        "focus_video_resource_id",
                        "node_id",
                        "invite_id",
                        "group_id",
                        "account_id",
                        "server_id",
                        "chrome_crx_id"})
    p.emplace_back(n, id);
  // Names that take several ids, as text or as JSON.
  p.emplace_back("appIds", variant == 0 ? "[" + id + "]" : "[" + id + "," + id + "]");
  p.emplace_back("record_id", variant == 0 ? id : "{\"0\":\"" + id + "\"}");
  p.emplace_back("user_id_list", variant == 0 ? id : "[\"" + id + "\"]");
  p.emplace_back("get_room_ids", variant == 0 ? id : "[\"" + id + "\"]");
  // Numbers differ from the seeded 1, so a change they make shows.
  const std::string number = variant == 0 ? "2" : "0";
  p.emplace_back("box_info",
                 "{\"list\":[{\"code\":\"" + id + "\",\"box_code\":\"" + id + "\",\"priority\":" + number + "}]}");
  // Secrets, each with the secret marker.
  const std::string secret(kSecretMarker);
  for (const char* n : {"password", "admin_password", "secret_key", "secretKey", "room_secret_key", "digest",
                        "new_password", "old_password", "room_password", "access_token", "accessToken", "sso", "pwd"})
    p.emplace_back(n, secret + "-" + n);
  // The secret marker stands in the user, the password and the query, so a log line that hides
  // only one of these parts still shows it.
  const std::string url = "rtmp://" + secret + "user:" + secret + "pass@127.0.0.1:1935/live/sweep?" + secret + "q=1";
  for (const char* n : {"url", "rtmp_url", "hls_url", "liver_stream_url", "rtmpurl", "hlsurl", "publishurl", "uri",
                        "addr", "invite_addr", "publish_url", "push_url"})
    p.emplace_back(n, url);
  // Everything else a handler reads, with a plain value of its kind.
  for (const char* n : {"name",
                        "topic",
                        "email",
                        "telephone",
                        "username",
                        "user_name",
                        "depart_name",
                        "liver_name",
                        "appName",
                        "description",
                        "desc",
                        "admin_name",
                        "exporter_name",
                        "file_name",
                        "tar_name",
                        "path",
                        "app_data",
                        "options",
                        "version",
                        "self_version",
                        "access_key",
                        "accessKey",
                        "room_access_key",
                        "admin_email",
                        "key",
                        "value",
                        "layout",
                        "file",
                        "stream_name",
                        "phone_number",
                        "phone_name",
                        "destination_number",
                        "destination_number_bridge",
                        "tag",
                        "tags",
                        "server_list",
                        "select_video_by_name",
                        "video_resolution",
                        "resolution",
                        "audio_codec",
                        "video_codec",
                        "audio_type",
                        "osds",
                        "max_video_resolution"})
    p.emplace_back(n, std::string("sweep-") + n);
  for (const char* n : {"start_time", "end_time", "stop_time", "invite_time", "record_start_time", "record_end_time",
                        "stop_date", "create_date", "expire_time"})
    p.emplace_back(n, "2026-01-01 00:00:00");
  for (const char* n : {"pagesize",
                        "currpage",
                        "pagenum",
                        "service_type",
                        "client_type",
                        "type",
                        "status",
                        "gender",
                        "invite_type",
                        "exporter_type",
                        "must_upgrade",
                        "is_default",
                        "site_type",
                        "licence_num",
                        "attendee_max",
                        "height",
                        "width",
                        "replay_times",
                        "uri_encode",
                        "fromTime",
                        "toTime",
                        "is_use_cascade",
                        "is_have_host",
                        "check_have_host",
                        "enable_auto_cloud_recording",
                        "enable_voice_activated",
                        "enable_transcode_video",
                        "enable_auto_close_stream",
                        "auto_publish_mock_audio",
                        "priority",
                        "capability",
                        "online_status",
                        "is_convered",
                        "max_video_num",
                        "add_user_num",
                        "frame_rate",
                        "bandwidth",
                        "min_bandwidth",
                        "max_bandwidth",
                        "video_bitrate",
                        "video_framerate",
                        "call_bitrate",
                        "split_file",
                        "force_transcode",
                        "auto_record",
                        "auto_close",
                        "enable_backup",
                        "enable_realtime_transcode",
                        "enable_save_mix",
                        "enable_audio_record",
                        "enable_individual_record",
                        "enable_individuao_record",
                        "enable_osdts_record",
                        "sip_voice_increase_multiple"})
    p.emplace_back(n, number);
  return p;
}

// Lists the database rows and Redis entries that mention the site, as sorted lines. Two snapshots
// around a request differ where it changed, added or removed such an entry. The platform-wide
// table, which the seeding leaves alone, is read as well.
std::vector<std::string> SweepSuite::SnapshotOf(const SweepSite& s) const {
  std::vector<std::string> out;
  // One statement over every table: the rows with a column that is the
  // site's id or a text with its marker.
  std::string sql;
  std::vector<platform::orm::Value> values;
  for (const auto& [table, cols] : Columns()) {
    std::string row;
    for (const Column& c : cols) {
      if (!row.empty()) row += ", ";
      row += "IFNULL(`" + c.name + "`, '\\\\N')";
    }
    if (!sql.empty()) sql += " UNION ALL ";
    // HAVING is needed because r is an alias of the select list, which WHERE cannot use. The
    // separators added at both ends let the first and last column match like the others.
    sql += "SELECT '" + table + "', CONCAT_WS(0x1f, " + row + ") AS r FROM `" + table +
           "` HAVING CONCAT(0x1f, r, 0x1f) LIKE ? OR r LIKE ?";
    // With the separator on both sides the id must fill a whole column: 61 matches neither 161 nor
    // 610. Two values are added per table, in the order of the placeholders.
    values.emplace_back("%\x1f" + s.idText() + "\x1f%");
    values.emplace_back("%" + s.marker + "%");
  }
  auto rows = platform::orm::RawQuery(Db(), sql, values).Fetch();
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (rows.ok()) {
    for (const auto& row : rows->rows) {
      const auto* t = std::get_if<std::string>(&row[0]);
      const auto* r = std::get_if<std::string>(&row[1]);
      out.push_back((t ? *t : "?") + ": " + (r ? *r : "?"));
    }
  }
  // The id and the marker arrive as ARGV[1] and ARGV[2], with no keys declared. Lists, sets and
  // sorted sets appear with their type and length only, so replacing an element by another leaves
  // their line unchanged.
  auto redis = Command(RedisAddr(), {"EVAL", kRedisSnapshot, "0", s.idText(), s.marker});
  EXPECT_TRUE(redis.ok() && redis->type == redislib::Reply::Type::kArray) << (redis.ok() ? redis->str : redis.error());
  if (redis.ok())
    for (const auto& e : redis->elements) out.push_back("redis: " + e.str);
  // Neither UNION ALL nor KEYS promises an order, so unsorted snapshots could differ without any
  // change.
  std::sort(out.begin(), out.end());
  return out;
}

void SweepSuite::AddSecret(const std::string& value) {
  // Shorter values are left out because they would turn up in log lines by chance; this also drops
  // empty configuration values.
  if (value.size() >= 4) secrets_.insert(value);
}

// Walks the whole answer with a stack of its own and notes string members with a secret-sounding
// name at any depth. The pointers lead into r.json, so nothing is copied but the secrets.
void SweepSuite::CollectSecrets(const Reply& r) {
  std::vector<const boost::json::value*> todo{&r.json};
  while (!todo.empty()) {
    const boost::json::value* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (const auto& e : v->get_array()) todo.push_back(&e);
    } else if (v->is_object()) {
      for (const auto& kv : v->get_object()) {
        if (kv.value().is_string() && SecretName(kv.key())) AddSecret(std::string(kv.value().get_string()));
        todo.push_back(&kv.value());
      }
    }
  }
}

void SweepSuite::ExpectNoSecretLogged() {
  if (!capture_) return;
  // Counts every offending line although only the first 20 are printed: with 25 of them, 20 are
  // shown and the final check reports 25.
  size_t shown = 0;
  for (const std::string& line : capture_->Lines()) {
    std::string found;
    if (line.find(kSecretMarker) != std::string::npos) found = std::string(kSecretMarker);
    for (const std::string& s : secrets_)
      if (found.empty() && line.find(s) != std::string::npos) found = s;
    if (!found.empty() && shown++ < 20) ADD_FAILURE() << "a log line holds the secret " << found << ":\n" << line;
  }
  EXPECT_EQ(shown, 0u) << "log lines holding secrets";
}

}  // namespace kelmoadmin::testsupport
