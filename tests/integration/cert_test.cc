// The access-key accounts of a site through the console routes: the rules
// for new accounts, the site's room key pair that follows its first account,
// and who may touch which site's accounts.
#include <gtest/gtest.h>

#include <string>

#include "internal/dao/app_dao.h"
#include "support/handler_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

using model::RtcAccount;
using testsupport::Params;

// Site 5, its child site 8 and the unrelated site 6 are set up before each test, and admin is the
// session of a site 5 user. Sites 5 and 8 are therefore within reach and site 6 is not, which many
// of the expected 10302 answers rest on. Requests go through the routes, while Account and Company
// read the rows back to show what was really stored.
class Cert : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    SeedSite(1, 0);
    s5 = SeedSite(5, 1);
    s6 = SeedSite(6, 1);
    // A site without an account yet.
    model::RtcCompany c;
    // Built by hand because SeedSite would bring an account along. The room keys stay unset, so a
    // key that later shows up in this company must have been copied there by a handler.
    c.Name = "site 8";
    c.SiteID = 8;
    c.ParentSiteID = 5;
    Insert(c);
    // Role 4 in site 5 reaches site 5 and its child 8. A role 1 user of the same site is refused
    // even there, as the list test shows.
    admin = Login(SeedUser(5, "admin@example.com", 4));
  }
  // Takes the parameters by value, so the session id goes into a private copy. The caller can send
  // the same Params again and still address its entries by position.
  static testsupport::Reply Call(const std::string& path, const std::string& session, Params q) {
    q.insert(q.begin(), {"session_id", session});
    return Get("/kelmoadmin/cluster/cert" + path, q);
  }
  // A row that does not exist reads back as a record whose ID is 0, which the delete test uses to
  // prove that an account is gone.
  static RtcAccount Account(int64_t id) { return *dao::AppDao{}.GetRtcAccountWithId(std::to_string(id)); }
  static model::RtcCompany Company(int64_t site) { return *dao::AppDao{}.GetRtcCompanyBySiteId(std::to_string(site)); }
  // Writes the row directly, past the handlers' checks and without touching the company's room
  // keys. The account starts out disabled, the returned copy carries the ID of the new row, and
  // the secret follows from the key: "ak5b" gets "s-ak5b".
  static RtcAccount AddAccount(int64_t site, const std::string& name, const std::string& ak) {
    RtcAccount a;
    a.Name = name;
    a.AccessKey = ak;
    a.SecretKey = "s-" + ak;
    a.SiteID = site;
    a.Status = 0;
    a.CreateTime = "2026-01-02 00:00:00";
    Insert(a);
    return a;
  }

  Site s5, s6;
  std::string admin;
};

TEST_F(Cert, AddChecksKeysThenNameAndCreatesAnEnabledAccount) {
  Params add{{"site_id", "8"}, {"access_key", "ak8"}, {"secret_key", "sk8"}, {"name", "app"}, {"password", "pw"}};
  EXPECT_EQ(Call("/add_site_cert", admin, add).body, R"({"msg":"success","ret":0})");
  auto accounts = dao::AppDao{}.GetRtcAccountWithSiteId("8");
  ASSERT_EQ(accounts->size(), 1u);
  const RtcAccount& a = accounts->front();
  EXPECT_EQ(a.Name, "app");
  EXPECT_EQ(a.Password, "pw");
  EXPECT_EQ(a.AccessKey, "ak8");
  EXPECT_EQ(a.SecretKey, "sk8");
  EXPECT_EQ(a.Status, 1);
  EXPECT_EQ(a.ClusterType, 2);
  EXPECT_EQ(a.CustomerLicence, 100);
  EXPECT_EQ(a.NodeCode, "");
  EXPECT_FALSE(a.CreateTime.empty());

  // The same request again clashes on both the key and the name. The answer 12100 shows that the
  // key is checked first.
  EXPECT_EQ(Call("/add_site_cert", admin, add).Ret(), 12100);
  // Entry 1 is the access key. With a free key the request gets as far as the name check, where
  // "app" is already taken in site 8.
  add[1].second = "other";
  EXPECT_EQ(Call("/add_site_cert", admin, add).Ret(), 10807);
  // An empty name is a name too.
  EXPECT_EQ(Call("/add_site_cert", admin, {{"site_id", "8"}, {"access_key", "k1"}, {"secret_key", "s1"}}).Ret(), 0);
  EXPECT_EQ(Call("/add_site_cert", admin, {{"site_id", "8"}, {"access_key", "k2"}, {"secret_key", "s2"}}).Ret(), 10807);
  EXPECT_EQ(Call("/add_site_cert", admin, {{"site_id", "8"}, {"access_key", "k3"}}).Ret(), 10001);
  EXPECT_EQ(Call("/add_site_cert", admin, {{"site_id", "6"}, {"access_key", "k4"}, {"secret_key", "s4"}}).Ret(), 10302);
  // Two rows: "app" and the nameless account. The refused requests left nothing behind, and site 6
  // still has just its seeded account.
  EXPECT_EQ(dao::AppDao{}.GetRtcAccountWithSiteId("8")->size(), 2u);
  EXPECT_EQ(dao::AppDao{}.GetRtcAccountWithSiteId("6")->size(), 1u);
}

TEST_F(Cert, ListOfASiteTheUserManages) {
  // The added account is disabled and must still be listed, after the seeded one.
  AddAccount(5, "second", "ak5b");
  auto r = Call("/get_site_cert", admin, {{"site_id", "5"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(r.Data().as_array().size(), 2u);
  EXPECT_EQ(r.Data().as_array()[0].at("access_key"), "ak5");
  EXPECT_EQ(Call("/get_site_cert", admin, {{"site_id", "8"}}).body, R"({"data":[],"msg":"success","ret":0})");
  EXPECT_EQ(Call("/get_site_cert", admin, {{"site_id", "6"}}).Ret(), 10302);
  EXPECT_EQ(Call("/get_site_cert", admin, {}).Ret(), 10001);
  const std::string member = Login(SeedUser(5, "member@example.com", 1));
  EXPECT_EQ(Call("/get_site_cert", member, {{"site_id", "5"}}).Ret(), 10302);
}

TEST_F(Cert, EditingTheFirstAccountMovesTheSitesRoomKeys) {
  const RtcAccount second = AddAccount(5, "second", "ak5b");
  // The first account is the one with the smallest id, whatever order rows come in.
  Exec("UPDATE rtc_account SET id = 900 WHERE id = " + std::to_string(s5.account.ID));
  // The update changed the row and not s5, so s5.account.ID is stale from here on. The seeded
  // account now has id 900, and the added one has become the account with the smallest id.
  const int64_t first_id = 900;
  // Without this the checks on the company's keys below would be about the wrong account.
  ASSERT_LT(second.ID, first_id);

  // The account is disabled, yet the company takes its new keys: for an edit the smallest id
  // counts, not the status.
  EXPECT_EQ(Call("/update_site_cert", admin,
                 {{"cert_id", std::to_string(second.ID)}, {"access_key", "new-ak"}, {"secret_key", "new-sk"}})
                .Ret(),
            0);
  RtcAccount edited = Account(second.ID);
  EXPECT_EQ(edited.AccessKey, "new-ak");
  EXPECT_EQ(edited.SecretKey, "new-sk");
  EXPECT_EQ(edited.Name, "") << "absent values are stored as empty texts";
  EXPECT_EQ(edited.Password, "");
  EXPECT_EQ(Company(5).RoomAccessKey, "new-ak");
  EXPECT_EQ(Company(5).RoomSecretKey, "new-sk");

  EXPECT_EQ(Call("/update_site_cert", admin,
                 {{"cert_id", std::to_string(first_id)}, {"name", "n"}, {"access_key", "x"}, {"secret_key", "y"}})
                .Ret(),
            0);
  EXPECT_EQ(Account(first_id).Name, "n");
  EXPECT_EQ(Company(5).RoomAccessKey, "new-ak") << "not the first account";

  // An empty secret would make every token of the account computable.
  for (const Params& q : {Params{{"cert_id", std::to_string(second.ID)}, {"access_key", "a"}},
                          Params{{"cert_id", std::to_string(second.ID)}, {"secret_key", "s"}},
                          Params{{"access_key", "a"}, {"secret_key", "s"}}}) {
    EXPECT_EQ(Call("/update_site_cert", admin, q).Ret(), 10001);
  }
  EXPECT_EQ(Account(second.ID).SecretKey, "new-sk");
  EXPECT_EQ(Call("/update_site_cert", admin,
                 {{"cert_id", std::to_string(s6.account.ID)}, {"access_key", "a"}, {"secret_key", "s"}})
                .Ret(),
            10302);
  EXPECT_EQ(Account(s6.account.ID).AccessKey, "ak6");
  EXPECT_EQ(Call("/update_site_cert", admin, {{"cert_id", "99999"}, {"access_key", "a"}, {"secret_key", "s"}}).Ret(),
            0);
}

TEST_F(Cert, EnablingCopiesTheKeysIntoTheNamedSiteOnlyWhenTheAccountIsItsOwn) {
  const RtcAccount second = AddAccount(5, "second", "ak5b");
  EXPECT_EQ(
      Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", std::to_string(second.ID)}, {"status", "0"}})
          .Ret(),
      0);
  EXPECT_EQ(Company(5).RoomAccessKey, "ak5");
  EXPECT_EQ(
      Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", std::to_string(second.ID)}, {"status", "1"}})
          .Ret(),
      0);
  // Enabling copies the keys of the named account even though the seeded one came first, so it
  // does not follow the smallest-id rule of an edit.
  EXPECT_EQ(Account(second.ID).Status, 1);
  EXPECT_EQ(Company(5).RoomAccessKey, "ak5b");
  EXPECT_EQ(Company(5).RoomSecretKey, "s-ak5b");

  // Site 8 is the admin's child site, but the account is site 5's.
  EXPECT_EQ(
      Call("/update_cert_status", admin, {{"site_id", "8"}, {"cert_id", std::to_string(second.ID)}, {"status", "1"}})
          .Ret(),
      0);
  // The call answers 0, but the keys are copied only when the account's own site is the one named,
  // so site 8 stays without keys.
  EXPECT_EQ(Company(8).RoomAccessKey, "");
  // Another site's account, through the admin's own site.
  EXPECT_EQ(Call("/update_cert_status", admin,
                 {{"site_id", "5"}, {"cert_id", std::to_string(s6.account.ID)}, {"status", "0"}})
                .Ret(),
            10302);
  // The account's own site is checked as well as the named one; naming site 5 does not open site
  // 6's account.
  EXPECT_EQ(Account(s6.account.ID).Status, 1);
  EXPECT_EQ(Call("/update_cert_status", admin, {{"site_id", "6"}, {"cert_id", "1"}, {"status", "1"}}).Ret(), 10302);
  EXPECT_EQ(Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", "99999"}, {"status", "1"}}).Ret(), 0);
  EXPECT_EQ(Company(5).RoomAccessKey, "ak5b");
  EXPECT_EQ(Call("/update_cert_status", admin, {{"cert_id", "1"}}).Ret(), 10001);
}

// An access key names one account across the platform (the token issue
// takes the oldest enabled one): no account takes a key another holds, and
// the other site's integrators keep their tokens.
TEST_F(Cert, KeysAnotherAccountHoldsAreRefused) {
  // Holds a key in site 5 for an add to clash with, and serves as the target of the updates.
  const RtcAccount second = AddAccount(5, "second", "ak5b");
  const std::string cert = std::to_string(second.ID);
  // Each request is complete, and the adds use names that are not taken, so neither 10001 nor
  // 10807 can hide the key check.
  const struct {
    const char* path;
    Params params;
  } refused[] = {
      {"/add_site_cert", {{"site_id", "5"}, {"access_key", "ak6"}, {"secret_key", "mine"}, {"name", "n1"}}},
      {"/add_site_cert", {{"site_id", "8"}, {"access_key", "ak6"}, {"secret_key", "mine"}, {"name", "n2"}}},
      // Another account of the same site holds it.
      {"/add_site_cert", {{"site_id", "5"}, {"access_key", "ak5b"}, {"secret_key", "other"}, {"name", "n3"}}},
      {"/update_site_cert", {{"cert_id", cert}, {"access_key", "ak6"}, {"secret_key", "mine"}}},
      {"/update_site_cert", {{"cert_id", cert}, {"access_key", "ak5"}, {"secret_key", "mine"}}},
  };
  const std::int64_t accounts = Count("rtc_account");
  for (const auto& r : refused) {
    auto reply = Call(r.path, admin, r.params);
    EXPECT_EQ(reply.body, R"({"msg":"access_key exists","ret":12100})")
        << r.path << " " << testsupport::EncodeParams(r.params);
  }
  EXPECT_EQ(Count("rtc_account"), accounts);
  EXPECT_EQ(Account(second.ID).AccessKey, "ak5b");
  EXPECT_EQ(Account(second.ID).SecretKey, "s-ak5b");
  EXPECT_EQ(Company(5).RoomAccessKey, "ak5");
  EXPECT_EQ(Get("/kelmoadmin/sdkapi/v2/app/get_token", {{"access_key", "ak6"}, {"secret_key", "sk6"}}).Ret(), 0);

  // An account keeps its own key with a new secret; a free key is taken.
  EXPECT_EQ(Call("/update_site_cert", admin, {{"cert_id", cert}, {"access_key", "ak5b"}, {"secret_key", "s2"}}).Ret(),
            0);
  EXPECT_EQ(Account(second.ID).SecretKey, "s2");
  EXPECT_EQ(Call("/add_site_cert", admin, {{"site_id", "8"}, {"access_key", "ak8"}, {"secret_key", "sk8"}}).Ret(), 0);
}

// A status that is no decimal integer (of the column's range) is no status:
// nothing changes.
TEST_F(Cert, StatusMustBeADecimalInteger) {
  const RtcAccount second = AddAccount(5, "second", "ak5b");
  // The seeded account is enabled. If a bad status such as "x" were read as 0, the account would
  // be switched off and the checks after the loop would fail.
  const std::string cert = std::to_string(s5.account.ID);
  // The first five are not plain decimal integers; "300" is one and fails on the range alone.
  for (const char* status : {"", "x", "1x", " 1", "1.0", "300"}) {
    auto r = Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", cert}, {"status", status}});
    EXPECT_EQ(r.Ret(), 10001) << "\"" << status << "\" " << r.body;
  }
  EXPECT_EQ(Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", cert}}).Ret(), 10001);
  EXPECT_EQ(Account(s5.account.ID).Status, 1);
  EXPECT_EQ(Get("/kelmoadmin/sdkapi/v2/app/get_token", {{"access_key", "ak5"}, {"secret_key", "sk5"}}).Ret(), 0);
  // This account is still disabled; the valid status 1 below enables it and moves the company to
  // its keys.
  const std::string enabled = std::to_string(second.ID);
  EXPECT_EQ(Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", enabled}, {"status", "1"}}).Ret(), 0);
  EXPECT_EQ(Account(second.ID).Status, 1);
  EXPECT_EQ(Company(5).RoomAccessKey, "ak5b");
  EXPECT_EQ(Call("/update_cert_status", admin, {{"site_id", "5"}, {"cert_id", cert}, {"status", "0"}}).Ret(), 0);
  EXPECT_EQ(Account(s5.account.ID).Status, 0);
}

TEST_F(Cert, DeleteOnlyInsideTheUsersSites) {
  const RtcAccount second = AddAccount(5, "second", "ak5b");
  EXPECT_EQ(Call("/del_cert", admin, {{"cert_id", std::to_string(s6.account.ID)}}).Ret(), 10302);
  EXPECT_EQ(Account(s6.account.ID).ID, s6.account.ID);
  EXPECT_EQ(Call("/del_cert", admin, {{"cert_id", std::to_string(second.ID)}}).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Account(second.ID).ID, 0);
  EXPECT_EQ(Call("/del_cert", admin, {{"cert_id", "99999"}}).Ret(), 0);
  EXPECT_EQ(Call("/del_cert", admin, {}).Ret(), 10001);
  // Site 6's account, refused to the administrator of site 5 above, can be deleted by a role 8
  // user of site 1.
  const std::string platform = Login(SeedUser(1, "root@example.com", 8));
  EXPECT_EQ(Call("/del_cert", platform, {{"cert_id", std::to_string(s6.account.ID)}}).Ret(), 0);
  EXPECT_EQ(Account(s6.account.ID).ID, 0);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
