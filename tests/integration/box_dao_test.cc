// The console menu and the access rule of each of its pages, on MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao_db.h"
#include "internal/dao/box_dao.h"

namespace kelmoadmin::dao {
namespace {

using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// Checks how the console menu and its access rules are read, once from real rows and once with
// chosen failures. The rule list comes from two reads, the menu first and then the rules, and
// holds at most one rule for a page. A failed menu read ends as an empty list, a failed rule read
// as an error.
class BoxDaoMenu : public DaoSuite {
 protected:
  void SetUp() override { Clear({"rtc_cluster_tab_menu", "rtc_cluster_acl"}); }
};

TEST_F(BoxDaoMenu, FirstRuleOfEachPageInMenuOrder) {
  Exec("INSERT INTO rtc_cluster_tab_menu (vue_path, tab_name) VALUES ('/q', 'Q'), ('/p', 'P'), ('/r', 'R')");
  // The menu keeps insert order: /q, /p, /r. /q has no rule, /p has two and gives /api/p1, /r
  // gives /api/r1, and /x is on no page, so four rule rows yield two.
  Exec(
      "INSERT INTO rtc_cluster_acl (rest_path, vue_path, admin_ok) VALUES ('/api/p1', '/p', 1), ('/api/p2', '/p', 0), "
      "('/api/r1', '/r', 0), ('/api/x', '/x', 1)");
  auto menu = BoxDao().GetTabMenu();
  ASSERT_TRUE(menu.ok()) << menu.error();
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ(menu->front().TabName, "Q");

  auto rules = BoxDao().GetRtcClusterAcl();
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->size(), 2u) << "a page without rules adds nothing; a rule without a page neither";
  EXPECT_EQ((*rules)[0].RestPath, "/api/p1");
  EXPECT_EQ((*rules)[0].AdminOk, 1);
  EXPECT_EQ((*rules)[1].RestPath, "/api/r1");
}

TEST(BoxDaoMenuFailures, AFailedMenuReadGivesNoRulesAFailedRuleReadNothing) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  {
    LogCapture log;
    h.Fail("gone", 1);
    auto rules = BoxDao().GetRtcClusterAcl();
    ASSERT_TRUE(rules.ok());
    EXPECT_TRUE(rules->empty());
    EXPECT_NE(log.Text().find("error GetRtcClusterAclgone"), std::string::npos) << log.Text();
  }
  h.Clear();
  platform::orm::Rows menu;
  menu.has_result = true;
  menu.columns = {"id", "vue_path", "tab_name"};
  menu.rows = {{int64_t{1}, std::string("/p"), std::string("P")}};
  h.Answer(menu);
  // The menu read is answered, so this failure meets the rule read. Its log text has a colon
  // before the message and the menu failure's has none, which tells the two apart.
  h.Fail("gone", 1);
  LogCapture log;
  auto rules = BoxDao().GetRtcClusterAcl();
  EXPECT_EQ(rules.error(), "gone");
  EXPECT_NE(log.Text().find("error GetRtcClusterAcl:gone"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace kelmoadmin::dao
