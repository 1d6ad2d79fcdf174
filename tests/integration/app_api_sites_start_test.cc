// At start the service names, in a release-level line, each tenant site that
// "appApiSites" lists beside the root site: the account tokens of such a
// site manage every application site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mysql_database.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

std::string ConfigWith(const testsupport::TempDatabase& db, const std::string& sites) {
  const auto& srv = db.server();
  return R"({"etcdServer": [")" + testsupport::EtcdAddr() + R"("], "namespace": ")" + testsupport::UniqueName("apps") +
         R"(", "mysql": {"ip": ")" + srv.host + R"(", "port": ")" + srv.port + R"(", "user": ")" + srv.user +
         R"(", "password": ")" + srv.password + R"("}, "nodeDb": {"admin": ")" + db.name() +
         R"("}, "redis": {"type": "alone", "host": ")" + testsupport::RedisAddr() +
         R"("}, "logger": {"stdOut": "on", "logLevel": "release"})" + sites + "}";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AppApiSitesAtStart, EachListedTenantSiteIsNamedOnce) {
  testsupport::TempDatabase db("appsites");
  const std::string line = "[release] config: \"appApiSites\" lists site ";
  const struct {
    const char* setting;
    std::vector<std::string> named;
  } rows[] = {
      {R"(, "appApiSites": [1, 5, 7, 5])", {"5", "7"}},
      {R"(, "appApiSites": [1])", {}},
      {"", {}},  // the default, the root site alone
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    testsupport::ServiceProcess service(ConfigWith(db, row.setting));
    ASSERT_TRUE(service.WaitServing(60)) << service.Output();
    const std::string out = service.Stdout();
    EXPECT_EQ(Occurrences(out, line), row.named.size()) << out;
    for (const std::string& site : row.named) {
      EXPECT_EQ(Occurrences(out, line + site + ": its account tokens control every application site"), 1u) << out;
    }
  }
}

}  // namespace
}  // namespace kelmoadmin
