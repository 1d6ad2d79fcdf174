// The client's company settings over HTTP: client versions with the upgrade
// decision, branding, the browser extension, and the company record, its API
// account and its client versions as its administrators read and change them.
#include <gtest/gtest.h>

#include <string>

#include "internal/dao/app_dao.h"
#include "internal/dao/user_dao.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::Params;

constexpr const char* kApi = "/kelmoadmin/kelmo2api/v1";
constexpr const char* kHost = "test.local:9050";  // the Host of the fixture's requests

// The helpers seed versions, branding and departments directly as rows; requests then go through
// Call or Get, and the DAOs show what was stored. Exact counts, such as three rows in
// rtc_client_version, rely on the tables starting out empty.
class ClientCompany : public testsupport::HandlerSuite {
 protected:
  // The session id is sent only when one is given. The client routes are called without it, the
  // company routes with the session of a logged-in user.
  static testsupport::Reply Call(const std::string& path, Params params, const std::string& session = "") {
    if (!session.empty()) params.emplace_back("session_id", session);
    return Get(std::string(kApi) + path, params);
  }

  // Inserts the row without a check for the site, so a version can exist where no company does.
  // The get_version test needs that to tell 10203 from 10202.
  static model::RtcClientVersion SeedVersion(std::int64_t site, const std::string& type, const std::string& version,
                                             std::int64_t must) {
    model::RtcClientVersion v;
    v.SiteID = site;
    v.ClientType = type;
    v.Version = version;
    v.MustUpgrade = must;
    Insert(v);
    return v;
  }

  // Type "all" marks a row common to the site's clients; another type ties the row to that client
  // type.
  static void SeedBranding(std::int64_t site, const std::string& type, const std::string& key,
                           const std::string& value) {
    model::RtcUserDefinedParams p;
    p.SiteID = site;
    p.Type = type;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }

  // A root department of the site, with the name the renames are told from.
  static void SeedRootDepart(std::int64_t site) {
    model::RtcDepart root;
    // The name is the same whatever the site. A rename that reached the wrong site would show,
    // because the untouched department of site 5 keeps the name "site 3".
    root.Name = "site 3";
    root.SiteID = site;
    Insert(root);
  }

  static model::RtcCompany CompanyRow(std::int64_t site) {
    return *dao::AppDao{}.GetRtcCompanyBySiteId(std::to_string(site));
  }
};

TEST_F(ClientCompany, GetVersionDecidesTheUpgradePerSite) {
  SeedSite(3);
  SeedSite(5);
  // Covers two forms a download address can take: a bare path, which the answer completes with
  // scheme and host, and a full address, which it passes on as stored.
  Exec(
      "UPDATE rtc_company SET pc_download_uri = '/dl/pc.exe', android_download_uri = 'https://cdn.example/a.apk',"
      " ios_download_uri = '' WHERE site_id = 3");
  // Against v2.9.9 this version tells a comparison by number from one by text: 10 is greater than
  // 9, but as text "v2.10.0" sorts before "v2.9.9".
  SeedVersion(3, "pc", "v2.10.0", 1);
  SeedVersion(5, "pc", "v1.0.0", 1);
  // An optional upgrade: a client at v2.0.0 gets need_upgrade true and must_upgrade false.
  SeedVersion(3, "android", "v3.0.0", 0);
  SeedVersion(3, "ios", "v1.2.0", 1);
  SeedVersion(3, "web", "v9.0.0", 1);
  SeedVersion(7, "pc", "v1.0.0", 0);  // a site without a company
  // The stored flag counts only for an outdated client: v2.10.0 against v2.10.0 gives must_upgrade
  // false although the row says 1. The error rows separate a type without a version (10202), a
  // site without a company (10203), and a missing or malformed self_version (10001), where "2.1.0"
  // lacks the leading v.
  const struct {
    Params params;
    // Raw header lines for the request. Originscheme supplies the scheme put before the host of a
    // completed address.
    std::string headers;
    std::string body;  // whole answer, or empty when only ret counts
    std::int64_t ret;
  } rows[] = {
      {{{"client_type", "pc"}, {"site_id", "3"}, {"self_version", "v2.9.9"}},
       "Originscheme: https\r\n",
       R"({"apk_download_uri":"https://HOST/dl/pc.exe","last_version":"v2.10.0","msg":"success",)"
       R"("must_upgrade":true,"need_upgrade":true,"ret":0})",
       0},
      {{{"client_type", "pc"}, {"site_id", "3"}, {"self_version", "v2.10.0"}},
       "",
       R"({"apk_download_uri":"://HOST/dl/pc.exe","last_version":"v2.10.0","msg":"success",)"
       R"("must_upgrade":false,"need_upgrade":false,"ret":0})",
       0},
      // The same client type in another site has its own row.
      {{{"client_type", "pc"}, {"site_id", "5"}, {"self_version", "v0.9"}},
       "",
       R"({"apk_download_uri":"","last_version":"v1.0.0","msg":"success","must_upgrade":true,)"
       R"("need_upgrade":true,"ret":0})",
       0},
      {{{"client_type", "android"}, {"site_id", "3"}, {"self_version", "v2.0.0"}},
       "Originscheme: https\r\n",
       R"({"apk_download_uri":"https://cdn.example/a.apk","last_version":"v3.0.0","msg":"success",)"
       R"("must_upgrade":false,"need_upgrade":true,"ret":0})",
       0},
      {{{"client_type", "web"}, {"site_id", "3"}, {"self_version", "v1.0.0"}},
       "",
       R"({"apk_download_uri":"","last_version":"v9.0.0","msg":"success","must_upgrade":true,)"
       R"("need_upgrade":true,"ret":0})",
       0},
      {{{"client_type", "android_tv"}, {"site_id", "3"}, {"self_version", "v1.0.0"}}, "", "", 10202},
      {{{"client_type", "pc"}, {"site_id", "7"}, {"self_version", "v1.0.0"}}, "", "", 10203},
      {{{"client_type", "pc"}, {"site_id", "3"}}, "", "", 10001},
      {{{"client_type", "pc"}, {"site_id", "3"}, {"self_version", "2.1.0"}}, "", "", 10001},
  };
  const std::string host = kHost;
  for (const auto& r : rows) {
    Params p = r.params;
    // Added to every row, so that a 10001 in the table comes from self_version and not from a
    // missing app_scheme.
    p.emplace_back("app_scheme", "kelmo");
    auto reply = Get(std::string(kApi) + "/system/get_version", p, r.headers);
    const std::string label = testsupport::EncodeParams(p);
    // An empty body marks a row that is judged by ret alone; otherwise the whole text is compared,
    // which includes its ret.
    if (r.body.empty()) {
      EXPECT_EQ(reply.Ret(), r.ret) << label << " " << reply.body;
      continue;
    }
    std::string want = r.body;
    // The table holds the placeholder HOST, four characters long, at most once per answer. Answers
    // without a completed address have none and stay as they are.
    if (auto at = want.find("HOST"); at != std::string::npos) want.replace(at, 4, host);
    EXPECT_EQ(reply.body, want) << label;
  }
  EXPECT_EQ(Call("/system/get_version", {{"client_type", "pc"}, {"site_id", "3"}, {"self_version", "v1.0.0"}}).Ret(),
            10001);  // "app_scheme" is required too
}

TEST_F(ClientCompany, BrandingCombinesCommonRowsWithTheClientTypesImagesAndSettings) {
  // No company is seeded here: the branding comes from these rows alone, and is_defined must be 1
  // for the site to have any.
  SeedBranding(1, "all", "is_defined", "1");
  SeedBranding(1, "all", "title", "Kelmo");
  SeedBranding(1, "all", "color", "blue");
  // The "android_" prefix is cut from an image's name, so this row returns as "logo". A key
  // without the prefix, like splash below, ends up under the empty name, and the conf row keeps
  // its full key in setting_list.
  SeedBranding(1, "android", "android_logo", "/img/logo.png");
  SeedBranding(1, "android", "android_conf", "/etc/conf.json");
  SeedBranding(1, "android", "splash", "https://cdn.example/s.png");
  SeedBranding(1, "web", "web_icon", "/i.png");
  SeedBranding(4, "all", "is_defined", "0");
  SeedBranding(4, "all", "title", "Off");
  SeedBranding(6, "all", "title", "no flag");
  const std::string host = kHost;
  const std::string headers = "Originscheme: http\r\n";
  // No site_id is sent and the rows of site 1 come back, so 1 is the default. Bare paths gain the
  // scheme and host; the full address of splash stays unchanged.
  auto android = Get(std::string(kApi) + "/system/get_rtc_user_defined_info",
                     {{"version", "1"}, {"client_type", "android"}}, headers);
  EXPECT_EQ(android.body, R"({"data":{"color":"blue","image_list":{"":"https://cdn.example/s.png",)"
                          R"("logo":"http://)" +
                              host +
                              R"(/img/logo.png"},"is_defined":"1","setting_list":)"
                              R"({"android_conf":"http://)" +
                              host +
                              R"(/etc/conf.json"},"title":"Kelmo"},)"
                              R"("msg":"success","ret":0})");
  // For the web client the icon sits beside the common values under its full key, and both lists
  // are present but empty. The android rows do not show.
  auto web = Get(std::string(kApi) + "/system/get_rtc_user_defined_info",
                 {{"version", "1"}, {"client_type", "web"}, {"site_id", "1"}}, headers);
  EXPECT_EQ(web.body, R"({"data":{"color":"blue","image_list":{},"is_defined":"1","setting_list":{},)"
                      R"("title":"Kelmo","web_icon":"http://)" +
                          host + R"(/i.png"},"msg":"success","ret":0})");
  // Site 4 has the flag at 0, site 6 has a row but no flag, and site 9 has no rows; these cases
  // share one answer.
  for (const Params& p : {Params{{"version", "1"}, {"client_type", "web"}, {"site_id", "4"}},
                          Params{{"version", "1"}, {"client_type", "web"}, {"site_id", "6"}},
                          Params{{"version", "1"}, {"client_type", "web"}, {"site_id", "9"}}})
    EXPECT_EQ(Call("/system/get_rtc_user_defined_info", p).Ret(), 10206) << testsupport::EncodeParams(p);
  for (const Params& p : {Params{{"client_type", "web"}}, Params{{"version", "1"}},
                          Params{{"version", "1"}, {"client_type", "web"}, {"site_id", "one"}}})
    EXPECT_EQ(Call("/system/get_rtc_user_defined_info", p).Ret(), 10001) << testsupport::EncodeParams(p);
}

TEST_F(ClientCompany, ChromeExtensionOfTheSite) {
  SeedSite(3);
  Exec(
      "UPDATE rtc_company SET chrome_crx_id = 'abc', chrome_crx_store_uri = 'https://store/x',"
      " chrome_crx_download_uri = '/crx/x.crx' WHERE site_id = 3");
  // Needs no session. The bare download path is returned as stored, unlike the addresses of
  // get_version.
  auto r = Call("/user/chrome_get_crx", {{"site_id", "3"}});
  EXPECT_EQ(r.body, R"({"data":{"chrome_crx_download_uri":"/crx/x.crx","chrome_crx_id":"abc",)"
                    R"("chrome_crx_store_uri":"https://store/x"},"msg":"success","ret":0})");
  EXPECT_EQ(Call("/user/chrome_get_crx", {{"site_id", "8"}}).Ret(), 10203);
  EXPECT_EQ(Call("/user/chrome_get_crx", {}).Ret(), 10001);
}

TEST_F(ClientCompany, CompanyInfoShowsTheSitesKeysToItsAdministratorsOnly) {
  SeedSite(3);
  Exec("UPDATE rtc_company SET logo = 'l.png', app_scheme = 'kelmo' WHERE site_id = 3");
  const std::string admin = Login(SeedUser(3, "a@example.com", 2));
  auto r = Call("/company/get_info", {{"site_id", "3"}}, admin);
  EXPECT_EQ(r.body, R"({"android_download_uri":"","android_tv_download_uri":"","app_scheme":"kelmo",)"
                    R"("chrome_crx_download_uri":"","chrome_crx_id":"","chrome_crx_store_uri":"","id":1,)"
                    R"("ios_download_uri":"","logo":"l.png","name":"site 3","pc_browser_app_name":"",)"
                    R"("pc_download_uri":"","ret":0,"room_access_key":"ak3","room_secret_key":"sk3","site_id":1})");
  // A user of a site without its company row has no session at all.
  const std::string lone = Login(SeedUser(8, "b@example.com", 2));
  EXPECT_EQ(Call("/company/get_info", {{"site_id", "8"}}, lone).Ret(), 10004);
  EXPECT_EQ(Call("/company/get_info", {}, admin).Ret(), 10001);
  // A plain user reads the company without its keys.
  auto plain = Call("/company/get_info", {{"site_id", "3"}}, Login(SeedUser(3, "p@example.com", 1)));
  // The key fields stay in the answer as empty strings, so the shape is the same for either role.
  EXPECT_EQ(plain.body, R"({"android_download_uri":"","android_tv_download_uri":"","app_scheme":"kelmo",)"
                        R"("chrome_crx_download_uri":"","chrome_crx_id":"","chrome_crx_store_uri":"","id":1,)"
                        R"("ios_download_uri":"","logo":"l.png","name":"site 3","pc_browser_app_name":"",)"
                        R"("pc_download_uri":"","ret":0,"room_access_key":"","room_secret_key":"","site_id":1})");
}

// Company writes need an administrator role (bits 2, 4, 8, 16); a plain user
// (role 1) reads the company and its versions and changes nothing.
TEST_F(ClientCompany, PlainUsersReadTheCompanyAndWriteNothing) {
  SeedSite(5);
  SeedVersion(5, "pc", "v1.0.0", 0);
  const std::string plain = Login(SeedUser(5, "p@example.com", 1));
  // The reads succeed and the writes are refused, yet the loop searches both kinds of answer for
  // the seeded keys.
  const struct {
    const char* path;
    Params params;
    std::int64_t plain_ret;
  } calls[] = {
      {"/company/get_info", {{"site_id", "5"}}, 0},
      {"/company/get_version", {{"site_id", "5"}}, 0},
      {"/company/update_info",
       {{"site_id", "5"}, {"name", "taken"}, {"room_access_key", "mine"}, {"room_secret_key", "mine"}},
       10302},
      {"/company/set_version",
       {{"site_id", "5"}, {"client_type", "pc"}, {"version", "v9.9.9"}, {"must_upgrade", "1"}},
       10302},
  };
  for (const auto& call : calls) {
    auto r = Call(call.path, call.params, plain);
    EXPECT_EQ(r.Ret(), call.plain_ret) << call.path << " " << r.body;
    EXPECT_EQ(r.body.find("sk5"), std::string::npos) << call.path;
    EXPECT_EQ(r.body.find("ak5"), std::string::npos) << call.path;
  }
  // Covers the company, its account and the version row, the places the refused writes could have
  // changed.
  EXPECT_EQ(CompanyRow(5).Name, "site 5");
  EXPECT_EQ(CompanyRow(5).RoomSecretKey, "sk5");
  EXPECT_EQ(dao::AppDao{}.GetSiteAccount(5)->SecretKey, "sk5");
  EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "5")->Version, "v1.0.0");

  const model::RtcUser boss = SeedUser(5, "boss@example.com", 2);
  const std::string admin = Login(boss);
  for (std::int64_t role : {2, 4, 8, 16}) {
    Exec("UPDATE rtc_user SET is_company_admin = " + std::to_string(role) + " WHERE id = " + std::to_string(boss.ID));
    // Differs in each round, v2.0.2 and then v2.0.4, so a value left over from the round before
    // cannot pass as a successful write.
    const std::string version = "v2.0." + std::to_string(role);
    EXPECT_EQ(Call("/company/get_info", {{"site_id", "5"}}, admin).At("room_secret_key"), "sk5") << role;
    const Params set = {{"site_id", "5"}, {"client_type", "pc"}, {"version", version}};
    EXPECT_EQ(Call("/company/set_version", set, admin).Ret(), 0) << role;
    EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "5")->Version, version) << role;
    EXPECT_EQ(Call("/company/update_info", {{"site_id", "5"}, {"logo", version}}, admin).Ret(), 0) << role;
    EXPECT_EQ(CompanyRow(5).Logo, version) << role;
  }
}

// The four administrator handlers: the admin check, and only the session's own site.
TEST_F(ClientCompany, AdminHandlersRefuseOtherSitesAndNonAdministrators) {
  // Site 1 needs its company row, since a user of a site without one gets no session and the
  // answer would be 10004 instead of 10302.
  SeedSite(1, 0);
  SeedSite(3);
  SeedSite(5);
  SeedVersion(5, "pc", "v1.0.0", 0);
  const std::string other = Login(SeedUser(3, "a@example.com", 2));
  // Role 15 sets the bits 1, 2, 4 and 8, administrator bits among them, so the refusal rests on
  // the site alone.
  const std::string platform = Login(SeedUser(1, "root@example.com", 15));
  // The reverse case: the user belongs to site 5 and is refused for the role.
  const model::RtcUser none = SeedUser(5, "none@example.com", 0);
  const std::string roleless = Login(none);
  // The stored record must read as a user record, whatever the row holds.
  const std::string textual =
      SessionWithText(R"({"id":)" + std::to_string(none.ID) + R"(,"site_id":5,"is_company_admin":"2"})");
  // Not JSON, so it counts as no session (10004). The record above does parse, but holds the role
  // as text, and gets 11006.
  const std::string broken = SessionWithText("{");
  const struct {
    const char* path;
    Params params;
  } calls[] = {
      {"/company/get_info", {{"site_id", "5"}}},
      {"/company/update_info", {{"site_id", "5"}, {"name", "taken"}, {"room_secret_key", "mine"}}},
      {"/company/get_version", {{"site_id", "5"}}},
      {"/company/set_version", {{"site_id", "5"}, {"client_type", "pc"}, {"version", "v9.9.9"}, {"must_upgrade", "1"}}},
  };
  for (const auto& call : calls) {
    for (const auto& [session, ret] : {std::pair{other, 10302}, std::pair{platform, 10302}, std::pair{roleless, 10302},
                                       std::pair{textual, 11006}, std::pair{broken, 10004}}) {
      auto r = Call(call.path, call.params, session);
      EXPECT_EQ(r.Ret(), ret) << call.path << " " << r.body;
      EXPECT_EQ(r.body.find("sk5"), std::string::npos) << call.path;
    }
    // A site_id that is no number is just another site that is not the session's: 10302, where the
    // branding route answers 10001.
    EXPECT_EQ(Call(call.path, {{"site_id", "5x"}}, other).Ret(), 10302) << call.path;
  }
  EXPECT_EQ(CompanyRow(5).Name, "site 5");
  EXPECT_EQ(CompanyRow(5).RoomSecretKey, "sk5");
  EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "5")->Version, "v1.0.0");
}

TEST_F(ClientCompany, UpdateCompanyInfoWritesTheSentKeysAndKeepsTheAccountInStep) {
  SeedSite(3);
  SeedSite(5);
  SeedRootDepart(3);
  SeedRootDepart(5);
  const std::string admin = Login(SeedUser(3, "a@example.com", 2));

  // Site type, expiry and parent site are sent along to show that they are ignored: the row keeps
  // 0, 0 and 1 instead of taking 9, 1 and 5.
  auto r = Call("/company/update_info",
                {{"site_id", "3"},
                 {"name", "Acme"},
                 {"desc", "what we do"},
                 {"logo", "/l.png"},
                 {"site_type", "9"},
                 {"expire_time", "1"},
                 {"parent_site_id", "5"}},
                admin);
  ASSERT_EQ(r.body, R"({"msg":"success","ret":0})");
  model::RtcCompany row = CompanyRow(3);
  EXPECT_EQ(row.Name, "Acme");
  EXPECT_EQ(row.Desc, "what we do");
  EXPECT_EQ(row.Logo, "/l.png");
  EXPECT_EQ(row.SiteType, 0);
  EXPECT_EQ(row.ExpireTime, 0);
  EXPECT_EQ(row.ParentSiteID, 1);
  EXPECT_EQ(dao::UserDao{}.GetRtcRootDepart("3")->Name, "Acme");
  EXPECT_EQ(dao::UserDao{}.GetRtcRootDepart("5")->Name, "site 3");
  // No key was sent: the account is the seeded one.
  EXPECT_EQ(dao::AppDao{}.GetSiteAccount(3)->Name, "account 3");

  // One new key: the account takes it with the stored other half.
  ASSERT_EQ(Call("/company/update_info", {{"site_id", "3"}, {"room_access_key", "ak3-new"}}, admin).Ret(), 0);
  auto account = *dao::AppDao{}.GetSiteAccount(3);
  EXPECT_EQ(account.AccessKey, "ak3-new");
  EXPECT_EQ(account.SecretKey, "sk3");
  EXPECT_EQ(account.Status, 1);
  // A sent key also changes the account's name, so the unchanged "account 3" above proves that an
  // update without keys does not touch the account.
  EXPECT_EQ(account.Name, "quix");
  EXPECT_EQ(Count("rtc_account", "site_id = 3"), 1);
  // The reverse half: the access key stored by the step before, "ak3-new", stays with the new
  // secret.
  ASSERT_EQ(Call("/company/update_info", {{"site_id", "3"}, {"room_secret_key", "sk3-new"}}, admin).Ret(), 0);
  account = *dao::AppDao{}.GetSiteAccount(3);
  EXPECT_EQ(account.AccessKey, "ak3-new");
  EXPECT_EQ(account.SecretKey, "sk3-new");
  EXPECT_EQ(CompanyRow(3).RoomSecretKey, "sk3-new");
  EXPECT_EQ(dao::AppDao{}.GetSiteAccount(5)->AccessKey, "ak5");

  const std::string lone = Login(SeedUser(8, "b@example.com", 2));  // no session: no company row
  EXPECT_EQ(Call("/company/update_info", {{"site_id", "8"}, {"name", "x"}}, lone).Ret(), 10004);
}

// An access key names one account across the platform, and every value must
// fit each column it goes to: otherwise nothing is written, and the other
// site's integrators and this site's log-ins keep working.
TEST_F(ClientCompany, UpdateCompanyInfoRefusesKeysOfOtherSitesAndValuesTheColumnsCannotHold) {
  SeedSite(3);
  SeedSite(5);
  SeedRootDepart(3);
  const std::string admin = Login(SeedUser(3, "a@example.com", 2));
  const std::string long_key(36, 'k');  // fits the company's 40, not the account's 32
  // Several rows pair a bad value with a good one, such as the name "n" beside a secret of 36
  // characters. The good value must not be stored either, which rules out checking and writing
  // field by field.
  const struct {
    const char* name;
    Params params;
    std::int64_t ret;
  } refused[] = {
      {"another site's access key", {{"room_access_key", "ak5"}, {"room_secret_key", "sk3-new"}}, 12100},
      {"another site's access key alone", {{"room_access_key", "ak5"}}, 12100},
      {"a key the account cannot hold", {{"room_access_key", long_key}}, 10001},
      {"a secret the account cannot hold", {{"name", "n"}, {"room_secret_key", long_key}}, 10001},
      {"a name the root department cannot hold", {{"name", std::string(80, 'n')}, {"logo", "/new.png"}}, 10001},
      {"a logo the company cannot hold", {{"logo", std::string(101, 'l')}, {"desc", "new"}}, 10001},
  };
  // Nothing is stored by a refused update, so the rows run one after another against the same
  // seeded state.
  for (const auto& row : refused) {
    Params p = row.params;
    p.emplace_back("site_id", "3");
    auto r = Call("/company/update_info", p, admin);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
    model::RtcCompany company = CompanyRow(3);
    EXPECT_EQ(company.Name, "site 3") << row.name;
    EXPECT_EQ(company.Logo, "") << row.name;
    EXPECT_EQ(company.Desc, "") << row.name;
    EXPECT_EQ(company.RoomAccessKey, "ak3") << row.name;
    EXPECT_EQ(company.RoomSecretKey, "sk3") << row.name;
    EXPECT_EQ(dao::UserDao{}.GetRtcRootDepart("3")->Name, "site 3") << row.name;
    // Key and secret are matched in one row, so a half-changed pair would count as 0.
    EXPECT_EQ(Count("rtc_account", "site_id = 3 AND access_key = 'ak3' AND secret_key = 'sk3'"), 1) << row.name;
    EXPECT_EQ(Count("rtc_account", "access_key = 'ak5'"), 1) << row.name;
  }
  // Asks for a token with a key pair and no session, as an integrator does; 0 means the pair is
  // accepted.
  const auto get_token = [](const std::string& ak, const std::string& sk) {
    return Get("/kelmoadmin/sdkapi/v2/app/get_token", {{"access_key", ak}, {"secret_key", sk}}).Ret();
  };
  EXPECT_EQ(get_token("ak5", "sk5"), 0);
  EXPECT_EQ(get_token("ak3", "sk3"), 0);

  // The site's own key, and a new one of 32 characters, are the site's to set.
  ASSERT_EQ(
      Call("/company/update_info", {{"site_id", "3"}, {"room_access_key", "ak3"}, {"room_secret_key", "sk3b"}}, admin)
          .Ret(),
      0);
  const std::string key32(32, 'q');
  ASSERT_EQ(Call("/company/update_info", {{"site_id", "3"}, {"room_access_key", key32}}, admin).Ret(), 0);
  EXPECT_EQ(dao::AppDao{}.GetSiteAccount(3)->AccessKey, key32);
  // Only the key was sent, so it works with "sk3b", the secret set by the call before.
  EXPECT_EQ(get_token(key32, "sk3b"), 0);
  EXPECT_EQ(get_token("ak5", "sk5"), 0);
}

TEST_F(ClientCompany, SiteVersionsAreReadAndSetPerSite) {
  SeedSite(3);
  SeedVersion(3, "pc", "v1.0.0", 0);
  SeedVersion(3, "ios", "v1.1.0", 1);
  // The same type and version as site 3's row, so an update that ignored the site would show in
  // this one.
  SeedVersion(5, "pc", "v1.0.0", 0);
  const std::string admin = Login(SeedUser(3, "a@example.com", 2));
  ASSERT_EQ(Call("/company/set_version",
                 {{"site_id", "3"}, {"client_type", "pc"}, {"version", "v2.0.0"}, {"must_upgrade", "1"}}, admin)
                .Ret(),
            0);
  EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "3")->Version, "v2.0.0");
  EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "3")->MustUpgrade, 1);
  EXPECT_EQ(dao::AppDao{}.GetClientVersion("pc", "5")->Version, "v1.0.0");
  // A client type without a row gets none.
  ASSERT_EQ(Call("/company/set_version", {{"site_id", "3"}, {"client_type", "tv"}, {"version", "v1"}}, admin).Ret(), 0);
  // The call answers 0 but updates no row, and the count stays at the three seeded ones.
  EXPECT_EQ(Count("rtc_client_version"), 3);

  auto r = Call("/company/get_version", {{"site_id", "3"}}, admin);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& list = r.Data().as_array();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& v : list) EXPECT_EQ(v.at("site_id").as_int64(), 3);
  // Both searches must land on the same position, which holds only if the first row begins with
  // "id". A pattern that is not found gives npos and fails the check.
  EXPECT_EQ(r.body.find(R"("data":[{"id":)"), r.body.find("\"data\""));  // rows in field order

  SeedSite(6);
  const std::string empty = Login(SeedUser(6, "c@example.com", 2));
  EXPECT_EQ(Call("/company/get_version", {{"site_id", "6"}}, empty).body, R"({"data":[],"msg":"success","ret":0})");
}

}  // namespace
}  // namespace kelmoadmin
