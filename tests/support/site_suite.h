// Console suites that make and delete sites through the routes: the root
// site's console session and an application-API token of its account.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/console_suite.h"

namespace kelmoadmin::testsupport {

class SiteSuite : public ConsoleSuite {
 protected:
  void SetUp() override {
    ConsoleSuite::SetUp();
    conf_->AppApiSites = config::DefaultAppApiSites();
    root_ = Platform();
    auto account = Db().Table("rtc_account").Where("site_id = 1").First<model::RtcAccount>();
    ASSERT_TRUE(account.ok() && account->ID != 0);
    app_caller_ = Token(*account);
  }

  static model::RtcCompany CompanyNamed(const std::string& name) {
    auto c = Db().Table("rtc_company").Where("name = ?", name).First<model::RtcCompany>();
    EXPECT_TRUE(c.ok() && c->ID != 0) << name;
    return c.ok() ? *c : model::RtcCompany{};
  }

  std::string root_, app_caller_;
};

}  // namespace kelmoadmin::testsupport
