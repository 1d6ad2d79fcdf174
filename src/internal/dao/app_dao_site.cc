// AppDao: sites (rtc_company), their API accounts (rtc_account) and the
// applications of the application API with the boxes that serve them.
#include "config/config.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "internal/model/model.h"
#include "common/decimal.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcAccount;
using model::RtcClusterBox;
using model::RtcClusterRoomBox;
using model::RtcCompany;

// Stores and looks up sites, the API accounts that belong to them, and the boxes that serve an
// application. Sites form a tree through parent_site_id, and accounts hang on a site by site_id. A
// site counts as running while it has an account of status 1, so stopping one means changing
// account rows, not the site row. Site and account each hold a copy of the access key, and some
// lookups need the two to agree. Replacing a site's accounts and deleting applications span two
// statements and therefore run in a transaction.
Result<std::vector<RtcCompany>> AppDao::GetAllCompany() const { return db().Table("rtc_company").Find<RtcCompany>(); }

Result<RtcCompany> AppDao::GetCompanyWithName(const std::string& name) const {
  return Logged(db().Table("rtc_company").Where("name = ?", name).First<RtcCompany>(), "error GetCompanyWithName:");
}

Result<RtcCompany> AppDao::GetCompanyWithId(const std::string& id) const {
  return Logged(db().Table("rtc_company").Where("id = ?", id).First<RtcCompany>(), "GetCompanyWithId:");
}

Result<RtcCompany> AppDao::GetRtcCompanyBySiteId(const std::string& siteId) const {
  return Logged(db().Table("rtc_company").Where("site_id = ?", siteId).First<RtcCompany>(),
                "error GetRtcCompanyBySiteId:");
}

Result<std::vector<RtcCompany>> AppDao::GetRtcCompanyWithSiteType(const std::string& parentSiteId,
                                                                  const std::string& siteType) const {
  return Logged(db().Table("rtc_company")
                    .Where("parent_site_id = ? AND site_type = ?", parentSiteId, siteType)
                    .Find<RtcCompany>(),
                "error GetRtcCompanyWithSiteType:");
}

// Lists the child sites of types 2 and 4 under one parent, optionally narrowed by part of the
// name.
Result<std::vector<RtcCompany>> AppDao::GetClusterCompanyWithName(const std::string& name, int64_t parentSiteId) const {
  orm::Query q = db().Table("rtc_company");
  // "lab" becomes "%lab%" and so matches anywhere in the name. An empty name adds no condition.
  if (!name.empty()) q.Where("name like ?", "%" + name + "%");
  q.Where("parent_site_id = ? AND site_type in (2, 4)", parentSiteId);
  return Logged(q.Find<RtcCompany>(), "error GetCompanyWithName:");
}

Result<std::vector<RtcCompany>> AppDao::GetChildSites(int64_t parentSiteId) const {
  return Logged(db().Table("rtc_company").Where("parent_site_id = ?", parentSiteId).Find<RtcCompany>(),
                "error GetChildSites:");
}

Result<std::vector<RtcCompany>> AppDao::GetCompanysWithIds(const std::vector<std::string>& ids) const {
  return Logged(db().Table("rtc_company").Where("id IN (?)", ids).Find<RtcCompany>(), "GetCompanyWithId:");
}

// Turns a failed query into 0, so a caller cannot tell an error from a table without sites. Use
// FindMaxSiteId where that difference matters.
int64_t AppDao::GetMaxSiteId() const {
  Result<int64_t> r = FindMaxSiteId();
  return r.ok() ? r.value() : 0;
}

// Sorts descending and takes the first row. It looks at rtc_company.site_id alone;
// FindHighestSiteIdInUse also covers ids that appear in other tables or as a parent.
Result<int64_t> AppDao::FindMaxSiteId() const {
  Result<RtcCompany> r = db().Table("rtc_company").Order("site_id DESC").First<RtcCompany>();
  if (!r.ok()) {
    log::Error("error GetMaxSiteId:", r.status());
    return r.status();
  }
  return r->SiteID;
}

namespace {

// SELECT of the highest value of every column that names a site, over the
// tables that start-up makes.
std::string HighestSiteIdSql(const orm::Dialect& d) {
  // Collects one SELECT per matching column. If a table has both site_id and parent_site_id, it
  // adds two.
  std::string parts;
  // Walking the migrated table list means that a table added there later is covered without
  // touching this function.
  model::ForEachTable(model::AutoMigrateTables{}, [&](auto table) {
    const orm::Schema& s = orm::SchemaOf<typename decltype(table)::type>();
    for (const orm::FieldInfo& f : s.fields()) {
      // The plain name is compared, while the statement below uses the dialect's spelling of the
      // same column.
      if (f.plain != "site_id" && f.plain != "parent_site_id") continue;
      // The separator goes before each part except the first, so the text neither starts nor ends
      // with UNION ALL.
      if (!parts.empty()) parts += " UNION ALL ";
      parts += "SELECT MAX(" + d.Column(f) + ") AS s FROM " + d.Identifier(s.table());
    }
    return true;
  });
  // MAX over an empty table is NULL and the outer MAX skips it; COALESCE gives 0 when all parts
  // are NULL. Parts of 12, NULL and 30 give 30. The alias site_id lets the result be read into
  // RtcCompany::SiteID.
  return "SELECT COALESCE(MAX(s), 0) AS site_id FROM (" + parts + ") t";
}

}  // namespace

// Finds the largest site id mentioned anywhere in the migrated tables, so an id still named by
// leftover rows of a removed site counts too.
Result<int64_t> AppDao::FindHighestSiteIdInUse() const {
  // Both texts are built on the first call and then kept, as the schema does not change while the
  // program runs. Initialization of local statics is thread-safe in C++.
  static const std::string mysql = HighestSiteIdSql(orm::Dialect::Mysql());
  static const std::string oracle = HighestSiteIdSql(orm::Dialect::Oracle());
  orm::Handle& db = this->db();
  // Oracle gets its own text, and any other dialect kind uses the MySQL one.
  Result<RtcCompany> r = db.Raw(db.dialect().kind() == orm::DialectKind::kOracle ? oracle : mysql).First<RtcCompany>();
  if (!r.ok()) {
    log::Error("error FindHighestSiteIdInUse:", r.status());
    return r.status();
  }
  return r->SiteID;
}

namespace {
// Shared by GetSiteIdMark and SetSiteIdMark. Changing it would make a mark that is already stored
// invisible to both.
constexpr const char* kSiteIdMarkKey = "max_site_id";
}  // namespace

// Reads the stored mark, with 0 standing for "no mark yet". A failed query stays an error, so a
// caller can tell the two apart.
Result<int64_t> AppDao::GetSiteIdMark() const {
  orm::Handle& db = this->db();
  Result<model::RtcSystemInfo> row = Logged(
      db.Table("rtc_system_info").Where(db.QuotedColumn("key") + " = ?", kSiteIdMarkKey).First<model::RtcSystemInfo>(),
      "error GetSiteIdMark:");
  if (!row.ok()) return row.status();
  // A record with an empty Key means that no row matched, since a matching row carries the key
  // from the condition.
  if (row->Key.empty()) return int64_t{0};
  // A value this service did not write counts for nothing rather than
  // stopping every creation.
  return common::DecimalOrZero(row->Value);
}

// Removes the old mark and inserts a new row, which works the same whether or not a mark existed.
// The value is written as given, without comparing it to the old one, so it is up to the caller
// not to lower it.
Status AppDao::SetSiteIdMark(int64_t siteId) const {
  orm::Handle& db = this->db();
  const std::string key = db.QuotedColumn("key");
  if (Status st =
          LoggedWrite(db.Table("rtc_system_info").Where(key + " = ?", kSiteIdMarkKey).Delete(), "error SetSiteIdMark:");
      !st.ok())
    return st;
  model::RtcSystemInfo row;
  row.Key = kSiteIdMarkKey;
  // The value column holds text; GetSiteIdMark turns it back into a number.
  row.Value = std::to_string(siteId);
  row.ValueDatatype = "int";
  row.Description = "highest site id ever given";
  return LoggedWrite(db.Table("rtc_system_info").Create(row), "error SetSiteIdMark:");
}

// True when the site row exists and at least one of its accounts has status 1. EXISTS only tests
// for such an account, so several enabled accounts do not multiply the count.
Result<bool> AppDao::SiteStands(int64_t siteId) const {
  Result<int64_t> n = Logged(db().Table("rtc_company")
                                 .Where("site_id = ? AND EXISTS (SELECT 1 FROM rtc_account a"
                                        " WHERE a.site_id = rtc_company.site_id AND a.status = 1)",
                                        siteId)
                                 .Count(),
                             "error SiteStands:");
  if (!n.ok()) return n.status();
  return *n > 0;
}

// Applies the same site test as SiteStands and, when a user id is given, also requires that user
// to belong to the site and have status 0. Note the opposite codes: 1 is enabled for an account, 0
// is the accepted status for a user.
Result<bool> AppDao::TokenHolderStands(int64_t siteId, std::optional<int64_t> userId) const {
  orm::Query q = db().Table("rtc_company");
  q.Where("site_id = ?", siteId);
  // A stopped site is one without an enabled account.
  q.Where("EXISTS (SELECT 1 FROM rtc_account a WHERE a.site_id = rtc_company.site_id AND a.status = 1)");
  // Tests whether an id was passed, not its value: a user id of 0 still adds the condition.
  if (userId)
    q.Where("EXISTS (SELECT 1 FROM rtc_user u WHERE u.id = ? AND u.status = 0 AND u.site_id = rtc_company.site_id)",
            *userId);
  Result<int64_t> n = Logged(q.Count(), "error TokenHolderStands:");
  if (!n.ok()) return n.status();
  return *n > 0;
}

// Create works on a local copy, so the caller's record stays unchanged.
Status AppDao::CreateNewCompany(const RtcCompany& company) const {
  RtcCompany row = company;
  return LoggedWrite(db().Table("rtc_company").Create(row), "error CreateNewCompany:");
}

// Same insert as CreateNewCompany, but passes on the number that Create yields instead of reducing
// it to a Status.
Result<int64_t> AppDao::CreateNewCompanyAndReTurnID(const RtcCompany& company) const {
  RtcCompany row = company;
  Result<int64_t> id = db().Table("rtc_company").Create(row);
  if (!id.ok()) log::Error("error CreateNewCompany:", id.status());
  return id;
}

// Writes eight columns from the record, so load the site first and change the fields you need;
// UpdateCompanyName is there for the name alone.
Status AppDao::UpdateCompany(const RtcCompany& company) const {
  return LoggedWrite(db().Table("rtc_company")
                         .Where("id = ? or site_id = ?", company.ID, company.SiteID)
                         .Updates<RtcCompany>({{"name", company.Name},
                                               {"room_access_key", company.RoomAccessKey},
                                               {"room_secret_key", company.RoomSecretKey},
                                               {"licence_num", company.LicenceNum},
                                               {"max_video_resolution", company.MaxVideoResolution},
                                               {"max_video_num", company.MaxVideoNum},
                                               {"add_user_num", company.AddUserNum},
                                               {"expire_time", company.ExpireTime}}),
                     "error UpdateCompany:");
}

Status AppDao::UpdateCompanyName(const RtcCompany& company) const {
  return LoggedWrite(
      db().Table("rtc_company").Where("id = ?", company.ID).Updates<RtcCompany>({{"name", company.Name}}),
      "error UpdateCompanyInfo:");
}

// Changes the key pair on the site row only. The accounts have their own copy, which
// UpdateAccountKey writes; if the two differ, GetSiteAccount finds no account for the site.
Status AppDao::UpdateCompanyAccountInfo(const std::string& accessKey, const std::string& secretKey,
                                        const std::string& siteId) const {
  return LoggedWrite(
      db().Table("rtc_company")
          .Where("site_id = ?", siteId)
          .Updates<RtcCompany>({{"room_access_key", accessKey}, {"room_secret_key", secretKey}, {"site_id", siteId}}),
      "error UpdateCompanyInfo:");
}

// Sets one column chosen by name. The value v is bound as a parameter, but a column name cannot be
// bound, which is why k is checked against the record's schema first.
Status AppDao::UpdateCompanyInfo(const std::string& k, const std::string& v, const std::string& siteId) const {
  // The column name becomes statement text, so only the record's own columns
  // pass; the layer then spells the name for the database.
  if (orm::SchemaOf<RtcCompany>().FieldForColumn(k) < 0) {
    // A negative index means that the schema has no such column; the call ends before any
    // statement is built.
    Status refused = Status::Error("\"" + k + "\" is no column of rtc_company");
    log::Error("error UpdateCompanyInfo:", refused);
    return refused;
  }
  return LoggedWrite(db().Table("rtc_company").Where("site_id = ?", siteId).Updates<RtcCompany>({{k, v}}),
                     "error UpdateCompanyInfo:");
}

Status AppDao::DeleteCompanyWithId(const std::string& id) const {
  return LoggedWrite(db().Table("rtc_company").Where("id = ?", id).Delete(), "error DeleteCompanyWithId:");
}

// Finds the account whose key the site itself names. It reads the site row first for
// RoomAccessKey, then looks for an enabled account of that site with the same key, so other
// enabled accounts of the site are passed over.
Result<RtcAccount> AppDao::GetSiteAccount(int64_t siteId) const {
  Result<RtcCompany> site = db().Table("rtc_company").Where("site_id = ?", siteId).First<RtcCompany>();
  if (!site.ok()) {
    log::Error("error GetSiteComapny:", site.status());
    return site.status();
  }
  return Logged(db().Table("rtc_account")
                    .Where("access_key = ? AND status = 1 AND site_id = ?", site->RoomAccessKey, siteId)
                    .First<RtcAccount>(),
                "error GetSiteAccount:");
}

// Searches across all sites by key and accepts enabled accounts only.
Result<RtcAccount> AppDao::GetKeyWithInfo(const std::string& access_key) const {
  return Logged(db().Table("rtc_account").Where("access_key = ? AND status = 1", access_key).First<RtcAccount>(),
                "error GetKeyWithInfo:");
}

// Takes the first enabled account of the site, without comparing its key to the one on the site
// row as GetSiteAccount does.
Result<RtcAccount> AppDao::GetKeyByteSiteId(int64_t siteId) const {
  return Logged(db().Table("rtc_account").Where("site_id = ? AND status = 1", siteId).First<RtcAccount>(),
                "error GetKeyWithInfo:");
}

Result<std::vector<RtcAccount>> AppDao::GetRtcAccountWithSiteId(const std::string& siteId) const {
  return Logged(db().Table("rtc_account").Where("site_id = ?", siteId).Find<RtcAccount>(), "error GetKeyWithInfo:");
}

// Splits the id list so that no single IN condition has to hold all of it. The ORDER BY sorts the
// rows of one chunk's query, not the combined list.
Result<std::vector<RtcAccount>> AppDao::GetRtcAccountsWithSiteIds(const std::vector<int64_t>& siteIds) const {
  return FindInChunks<RtcAccount>(siteIds, [this](const std::vector<int64_t>& chunk) {
    return Logged(db().Table("rtc_account").Where("site_id IN (?)", chunk).Order("site_id, id").Find<RtcAccount>(),
                  "error GetKeyWithInfo:");
  });
}

// Has no status condition, so disabled accounts with the key are returned as well.
Result<std::vector<RtcAccount>> AppDao::GetAccountsWithAccessKey(const std::string& accessKey) const {
  return Logged(db().Table("rtc_account").Where("access_key = ?", accessKey).Find<RtcAccount>(),
                "error GetAccountsWithAccessKey:");
}

Result<RtcAccount> AppDao::GetRtcAccountWithId(const std::string& certId) const {
  return Logged(db().Table("rtc_account").Where("id = ?", certId).First<RtcAccount>(), "error GetKeyWithInfo:");
}

// Returns the matching account, not a yes or no, and does not look at status: a disabled account
// still counts as existing.
Result<RtcAccount> AppDao::CheckAccountAccessKeyExists(const std::string& accessKey, const std::string& secretKey,
                                                       const std::string& siteId) const {
  return Logged(db().Table("rtc_account")
                    .Where("access_key = ? AND secret_key = ? AND site_id =?", accessKey, secretKey, siteId)
                    .First<RtcAccount>(),
                "error GetKeyWithInfo:");
}

// Names are compared within one site, so the same name under another site is no match.
Result<RtcAccount> AppDao::CheckAccountNameExists(const std::string& name, const std::string& siteId) const {
  return Logged(db().Table("rtc_account").Where("name = ? AND site_id =?", name, siteId).First<RtcAccount>(),
                "error GetKeyWithInfo:");
}

Status AppDao::CreateNewAccount(const RtcAccount& account) const {
  RtcAccount row = account;
  return LoggedWrite(db().Table("rtc_account").Create(row), "error CreateNewCompany:");
}

Status AppDao::CreateRtcAccount(const RtcAccount& accout) const {
  RtcAccount row = accout;
  return LoggedWrite(db().Table("rtc_account").Create(row), "error CreateRtcAccount:");
}

// Switches a single account by its own id, unlike UpdateAccountStatus, which changes all accounts
// of a site.
Status AppDao::UpdateRtcAccountId(const std::string& status, const std::string& certId) const {
  return LoggedWrite(db().Table("rtc_account").Where("id=?", certId).Updates<RtcAccount>({{"status", status}}),
                     "error UpdateRtcAccount:");
}

Status AppDao::UpdateRtcAccountInfo(const std::string& name, const std::string& password, const std::string& accessKey,
                                    const std::string& secretKey, const std::string& certId) const {
  return LoggedWrite(
      db().Table("rtc_account")
          .Where("id=?", certId)
          .Updates<RtcAccount>(
              {{"name", name}, {"password", password}, {"access_key", accessKey}, {"secret_key", secretKey}}),
      "error UpdateRtcAccount:");
}

// Gives every account of the site the same key pair. Call it together with
// UpdateCompanyAccountInfo to keep the site row's copy equal.
Status AppDao::UpdateAccountKey(const std::string& accessKey, const std::string& secretKey,
                                const std::string& siteId) const {
  return LoggedWrite(db().Table("rtc_account")
                         .Where("site_id = ?", siteId)
                         .Updates<RtcAccount>({{"access_key", accessKey}, {"secret_key", secretKey}}),
                     "error UpdateAccountKey:");
}

// Because SiteStands looks for an account of status 1, any other value here stops the whole site,
// and "1" starts it again.
Status AppDao::UpdateAccountStatus(const std::string& status, const std::string& siteId) const {
  return LoggedWrite(db().Table("rtc_account").Where("site_id = ?", siteId).Updates<RtcAccount>({{"status", status}}),
                     "error UpdateAccountStatus:");
}

// Does for a list of sites what UpdateAccountStatus does for one, in a single statement.
Status AppDao::UpdateAccountsStatus(const std::string& status, const std::vector<std::string>& siteIds) const {
  return LoggedWrite(
      db().Table("rtc_account").Where("site_id IN (?)", siteIds).Updates<RtcAccount>({{"status", status}}),
      "error UpdateAccountStatus:");
}

Status AppDao::DeleteCert(const std::string& certId) const {
  return LoggedWrite(db().Table("rtc_account").Where("id=?", certId).Delete(), "error DeleteCert:");
}

Status AppDao::DeleteAccountWithSiteId(const std::string& siteId) const {
  return LoggedWrite(db().Table("rtc_account").Where("site_id = ?", siteId).Delete(), "error DeleteAccountWithSiteId:");
}

// Replaces all accounts of the site with one newly built, enabled account. The name argument is
// not used; the name comes from the configuration.
Status AppDao::UpdateRtcAccount(const std::string& siteId, const std::string& /*name*/, const std::string& accessKey,
                                const std::string& secretKey) const {
  RtcAccount account;
  const std::string& setting = config::Conf.InitAccountName;
  // An empty setting falls back to the built-in default, so the account is not created without a
  // name.
  account.Name = setting.empty() ? std::string(config::kDefaultInitAccountName) : setting;
  account.AccessKey = accessKey;
  account.SecretKey = secretKey;
  account.CreateTime = NowLocalText();
  account.SiteID = common::DecimalOrZero(siteId);
  account.Status = 1;
  account.ClusterType = 0;
  account.CustomerLicence = 1000;

  // The delete must come first, or it would remove the new account too. Sharing a transaction
  // means that a failed insert does not leave the site without accounts.
  return RunTransaction(
      db(),
      [&](orm::Tx& tx) {
        Status st = LoggedWrite(tx.Table("rtc_account").Where("site_id = ?", siteId).Delete(), "error delete account:");
        if (!st.ok()) return st;
        return LoggedWrite(tx.Table("rtc_account").Create(account), "error create account:");
      },
      "error delete account:", "error UpdateRtcAccount:");
}

// Goes from application to parent site to boxes. appId is the row id in rtc_company, not a site
// id, and the boxes are those registered under the parent's site_id.
Result<std::vector<RtcClusterBox>> AppDao::GetBoxCodeByAppId(const std::string& appId) const {
  Result<RtcCompany> app = db().Table("rtc_company").Where("id = ?", appId).First<RtcCompany>();
  if (!app.ok()) {
    log::Error("GetCompanyWithId:", app.status());
    return app.status();
  }
  // An application that names no parent is served by the root site's boxes.
  const int64_t parentSiteId = app->ParentSiteID == 0 ? model::kRootSite : app->ParentSiteID;
  // Reads the parent row, and the box query below then uses the site_id found in it, not the
  // number taken from the application.
  Result<RtcCompany> parent = db().Table("rtc_company").Where("site_id = ?", parentSiteId).First<RtcCompany>();
  if (!parent.ok()) {
    log::Error("error getParentCompany:", parent.status());
    return parent.status();
  }
  return Logged(db().Table("rtc_cluster_box").Where("site_id = ?", parent->SiteID).Find<RtcClusterBox>(),
                "Get rtc_cluster_box:");
}

// Finds the one box a room is pinned to, in three reads: the application row gives the site id,
// site and room give the pin, and the pin's BoxCode gives the box.
Result<RtcClusterBox> AppDao::GetBoxCodeByRoomId(const std::string& roomId, const std::string& appId) const {
  Result<RtcCompany> app = db().Table("rtc_company").Where("id = ?", appId).First<RtcCompany>();
  if (!app.ok()) {
    log::Error("GetCompanyWithId:", app.status());
    return app.status();
  }
  // Room ids are looked up per site, so the same room id under another application does not match.
  Result<RtcClusterRoomBox> pin = db().Table("rtc_cluster_room_box")
                                      .Where("site_id = ? and room_id =?", app->SiteID, roomId)
                                      .First<RtcClusterRoomBox>();
  if (!pin.ok()) {
    log::Error("Get rtc_cluster_room_box:", pin.status());
    return pin.status();
  }
  return Logged(db().Table("rtc_cluster_box").Where("code=?", pin->BoxCode).First<RtcClusterBox>(),
                "Get rtc_cluster_box:");
}

// The two lists address different columns: siteIds selects accounts by site_id, appIds selects
// applications by their row id. The caller has to pass lists that describe the same applications.
Status AppDao::DeleteApp(const std::vector<std::string>& siteIds, const std::vector<std::string>& appIds) const {
  return RunTransaction(
      db(),
      [&](orm::Tx& tx) {
        // Accounts go first, then the applications. A failure in the first delete returns before
        // the second runs, and the transaction keeps the two tables in step.
        Status st =
            LoggedWrite(tx.Table("rtc_account").Where("site_id IN(?)", siteIds).Delete(), "DeleteApp rtc_account:");
        if (!st.ok()) return st;
        return LoggedWrite(tx.Table("rtc_company").Where("id In(?)", appIds).Delete(), "DeleteApp rtc_company:");
      },
      "DeleteApp rtc_account:", "error DeleteApp:");
}

}  // namespace kelmoadmin::dao
