// AppDao: user-defined parameters, enum data, client versions, statistics
// settings and extension services.
#include <charconv>
#include <string>
#include <vector>

#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcClientVersion;
using model::RtcEnumData;
using model::RtcExtensionService;
using model::RtcStatisticConfig;
using model::RtcUserDefinedParams;

namespace {

// Serves per-site settings kept as rows: user-defined parameters, client versions, and the shared
// enum, statistics and extension tables. Most methods are a single filtered read. The parameter
// write is the exception: it loads the default rows of site 0, lays the caller's values over them
// and stores the outcome for the given site in one transaction, so the defaults decide which keys
// can be stored.
constexpr const char* kUserDefinedParams = "rtc_user_defined_params";
constexpr const char* kEnumData = "rtc_enum_data";
constexpr const char* kClientVersion = "rtc_client_version";

// Accepts a whole decimal number and nothing else. "42" gives 42; "12a" stops before the end and
// fails, as do an empty text, a leading space and a value beyond 64 bits. Use out only after true,
// because "12a" still writes 12 to it.
bool ParseSiteId(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && p == end;
}

}  // namespace

// An empty clientType means the parameters of every type for the site.
Result<std::vector<RtcUserDefinedParams>> AppDao::GetRtcUserDefinedParams(int64_t siteId,
                                                                          const std::string& clientType) const {
  orm::Query q = db().Table(kUserDefinedParams);
  if (!clientType.empty()) {
    q.Where("site_id = ? and type =?", siteId, clientType);
  } else {
    q.Where("site_id = ? ", siteId);
  }
  return Logged(q.Find<RtcUserDefinedParams>(), "error GetRtcUserDefinedParamsBySiteId:");
}

Result<std::vector<RtcUserDefinedParams>> AppDao::GetUserDefinedParamsBySiteId(const std::string& siteId) const {
  return Logged(db().Table(kUserDefinedParams).Where("site_id = ?", siteId).Find<RtcUserDefinedParams>(),
                "error GetDefaultUserDefinedParams:");
}

// Builds the site's rows from the defaults, with params overriding Value by key. Keys in params
// that no default has are ignored, and stored site rows with such keys stay untouched.
Status AppDao::SetRtcUserDefinedParams(const std::string& siteId,
                                       const std::map<std::string, std::string>& params) const {
  orm::Handle& db = this->db();
  Result<std::vector<RtcUserDefinedParams>> defaults =
      db.Table(kUserDefinedParams).Where("site_id = ?", 0).Find<RtcUserDefinedParams>();
  if (!defaults.ok()) {
    log::Error("error get default user_defined params.");
    return defaults.status();
  }

  int64_t site = 0;
  if (!ParseSiteId(siteId, site)) {
    Status st = Status::Error("site id \"" + siteId + "\" is not a number");
    log::Error("error exec sql:%v", st);
    return st;
  }

  // One row per key, as a replace over the unique index (site_id, key) would
  // leave them: a key that the defaults hold twice keeps its last row.
  std::vector<RtcUserDefinedParams> rows;
  std::vector<std::string> keys;
  for (RtcUserDefinedParams row : defaults.value()) {
    // With the default volume=5 and params volume=9, the site gets 9; without an entry in params
    // it gets 5.
    if (auto it = params.find(row.Key); it != params.end()) row.Value = it->second;
    // The copy still carries the default row's id. Zero marks it as a new record, so the insert
    // does not reuse that id.
    row.ID = 0;
    row.SiteID = site;
    bool replaced = false;
    // A linear search is enough for a short list, and assigning in place keeps the key's first
    // position while taking the later row's values.
    for (RtcUserDefinedParams& earlier : rows) {
      if (earlier.Key == row.Key) {
        earlier = row;
        replaced = true;
      }
    }
    if (!replaced) {
      // The key has to be copied before the row is moved from on the next line.
      keys.push_back(row.Key);
      rows.push_back(std::move(row));
    }
  }
  log::Debug("defaultParams:%v", detail::RecordsText(rows));
  // Without defaults there is nothing to store, and the delete below would get an empty key list.
  if (rows.empty()) return Status::Ok();

  // Delete and insert in one transaction instead of MySQL's REPLACE: the same
  // end state on every driver, and with or without the unique index.
  Status st = Transaction(db, [&](orm::Tx& tx) -> Status {
    // Deletes just the keys about to be inserted. The column name is quoted because "key" is a
    // reserved word in MySQL.
    Result<int64_t> del =
        tx.Table(kUserDefinedParams).Where("site_id = ? AND " + QuotedColumn("key") + " in (?)", site, keys).Delete();
    if (!del.ok()) return del.status();
    for (RtcUserDefinedParams& row : rows) {
      Result<int64_t> ins = tx.Create(row);
      if (!ins.ok()) return ins.status();
    }
    return Status::Ok();
  });
  if (!st.ok()) log::Error("error exec sql:%v", st);
  return st;
}

Result<std::vector<RtcEnumData>> AppDao::GetRtcEnumData() const {
  return Logged(db().Table(kEnumData).Find<RtcEnumData>(), "error GetRtcEnumData:");
}

// Fixed to the invite_type group; GetEnumData takes the group as an argument.
Result<std::vector<RtcEnumData>> AppDao::GetRtcEnumDataByGroup() const {
  return Logged(db().Table(kEnumData).Where(QuotedColumn("group") + " = 'invite_type'").Find<RtcEnumData>(),
                "error GetRtcEnumData:");
}

Result<std::vector<RtcEnumData>> AppDao::GetEnumData(const std::string& group) const {
  return Logged(db().Table(kEnumData).Where(QuotedColumn("group") + " = ?", group).Find<RtcEnumData>(),
                "error GetEnumData:");
}

Result<RtcClientVersion> AppDao::GetClientVersion(const std::string& clientType, const std::string& siteId) const {
  return Logged(
      db().Table(kClientVersion).Where("client_type = ? AND site_id = ?", clientType, siteId).First<RtcClientVersion>(),
      "error GetClientVersion:");
}

Result<std::vector<RtcClientVersion>> AppDao::GetRtcClientVersionBysiteId(const std::string& siteId) const {
  return Logged(db().Table(kClientVersion).Where("site_id = ?", siteId).Find<RtcClientVersion>(),
                "error GetRtcClientVersionBysiteId:");
}

// Changes existing rows only: a client type without a row for the site gets none here.
Status AppDao::UpdateRtcClientVersion(const std::string& siteId, const std::string& clientType,
                                      const std::string& mustUpgrade, const std::string& version) const {
  // The site condition keeps one tenant from rewriting every tenant's rows.
  return LoggedWrite(db().Table(kClientVersion)
                         .Where("client_type = ? AND site_id = ?", clientType, siteId)
                         .Updates<RtcClientVersion>({{"must_upgrade", mustUpgrade}, {"version", version}}),
                     "error UpdateRtcClientVersion:%v");
}

Result<std::vector<RtcStatisticConfig>> AppDao::GetStatisticConfig() const {
  return Logged(db().Table("rtc_statistic_config").Find<RtcStatisticConfig>(), "error GetStatisticConfig:");
}

Result<RtcExtensionService> AppDao::GetExtensionServiceInfo(const std::string& name) const {
  return db().Table("rtc_extension_service").Where("name = ?", name).First<RtcExtensionService>();
}

}  // namespace kelmoadmin::dao
