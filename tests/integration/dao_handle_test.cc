// Data-access objects made with a handle of the caller on a real MariaDB:
// inside a caller's transaction and on a kept session, with the methods that
// write in a transaction of their own.
#include <gtest/gtest.h>

#include <string>

#include "dao_db.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcAccount;
using model::RtcCompany;
using model::RtcFreeswitchUser;
using testing::DaoSuite;

class DaoHandleTest : public DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_company", "rtc_account", "rtc_freeswitch_user"});
    conf_->InitAccountName = "quix";
  }
  static RtcCompany Company(int64_t site) {
    RtcCompany c;
    c.SiteID = site;
    c.Name = "site " + std::to_string(site);
    return c;
  }
  static RtcFreeswitchUser SipUser(const std::string& name) {
    RtcFreeswitchUser u;
    u.Username = name;
    u.FreeswitchID = 1;
    return u;
  }
};

// Every write joins the caller's transaction, those of methods with a
// transaction of their own too: nothing is seen outside before the caller
// commits, its own reads see it, and the caller's rollback takes it all.
TEST_F(DaoHandleTest, ADaoInACallersTransactionJoinsIt) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Clear({"rtc_company", "rtc_account", "rtc_freeswitch_user"});
    Result<platform::orm::Tx> tx = Db().Begin();
    ASSERT_TRUE(tx.ok()) << tx.error();
    const AppDao apps{*tx};
    ASSERT_TRUE(apps.CreateNewCompany(Company(71)).ok());
    ASSERT_TRUE(apps.UpdateRtcAccount("71", "", "ak71", "sk71").ok());
    ASSERT_TRUE(apps.AddNewRtcFreeswitchUser(SipUser("sip71")).ok());
    EXPECT_EQ(apps.GetRtcCompanyBySiteId("71")->Name, "site 71");
    EXPECT_EQ(apps.GetRtcAccountWithSiteId("71")->size(), 1u);
    EXPECT_EQ(Count("rtc_company") + Count("rtc_account") + Count("rtc_freeswitch_user"), 0);

    ASSERT_TRUE((commit ? tx->Commit() : tx->Rollback()).ok());
    const int64_t want = commit ? 1 : 0;
    EXPECT_EQ(Count("rtc_company", "site_id = 71"), want);
    EXPECT_EQ(Count("rtc_account", "site_id = 71 AND access_key = 'ak71'"), want);
    EXPECT_EQ(Count("rtc_freeswitch_user", "username = 'sip71'"), want);
  }
}

// A failing method hands its error back and leaves the end of the caller's
// transaction to the caller: the writes before it stay until it rolls back.
TEST_F(DaoHandleTest, AJoinedFailureLeavesTheTransactionToTheCaller) {
  Result<platform::orm::Tx> tx = Db().Begin();
  ASSERT_TRUE(tx.ok()) << tx.error();
  const AppDao apps{*tx};
  ASSERT_TRUE(apps.CreateNewCompany(Company(72)).ok());
  Status failed = Transaction(*tx, [](platform::orm::Tx&) { return Status::Error("refused"); });
  EXPECT_EQ(failed.message(), "refused");
  EXPECT_EQ(apps.GetRtcCompanyBySiteId("72")->SiteID, 72);
  ASSERT_TRUE(tx->Rollback().ok());
  EXPECT_EQ(Count("rtc_company"), 0);
}

// On a kept session every statement runs there, the transactions of the
// methods too: a temporary table, which only that session sees, takes the
// writes, and the service's other sessions find the real table untouched.
TEST_F(DaoHandleTest, ADaoOnAKeptSessionRunsThere) {
  Result<platform::orm::Session> session = Db().KeepSession();
  ASSERT_TRUE(session.ok()) << session.error();
  // The temporary tables must never reach another borrower of the session.
  session->Discard();
  for (const std::string table : {"rtc_company", "rtc_account"}) {
    for (const std::string& sql : {"CREATE TEMPORARY TABLE own_" + table + " LIKE " + table,
                                   "ALTER TABLE own_" + table + " RENAME TO " + table}) {
      Result<int64_t> done = session->Exec(sql);
      ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
    }
  }
  const AppDao apps{*session};
  ASSERT_TRUE(apps.CreateNewCompany(Company(73)).ok());
  ASSERT_TRUE(apps.UpdateRtcAccount("73", "", "ak73", "sk73").ok());
  EXPECT_EQ(apps.GetRtcCompanyBySiteId("73")->SiteID, 73);
  Result<std::vector<RtcAccount>> accounts = apps.GetRtcAccountWithSiteId("73");
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().AccessKey, "ak73");
  EXPECT_EQ(Count("rtc_company") + Count("rtc_account"), 0);
  EXPECT_EQ(AppDao{}.GetRtcCompanyBySiteId("73")->SiteID, 0);
}

}  // namespace
}  // namespace kelmoadmin::dao
