// The fixture of the console handler tests: the handler fixture with console
// users logged in and console requests that carry their session.
//
//   class ConsoleThings : public testsupport::ConsoleSuite {};
//   TEST_F(ConsoleThings, List) {
//     auto r = Call("/box/get", Platform(), {{"site_id", "5"}});
//     EXPECT_EQ(r.Ret(), 0) << r.body;
//   }
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "support/handler_fixture.h"

namespace kelmoadmin::testsupport {

// The query of "/site/add_meeting_site" for a site named "site <n>" below
// the parent site: quotas 10/4/"720p"/1900000000/3, administrator "admin<n>"
// with e-mail "a<n>@example.com" and password "pw<n>", room "r<n>", keys
// "ak<n>" and "sk<n>".
inline Params MeetingSiteQuery(const std::string& n, const std::string& parent = "1") {
  return {{"name", "site " + n},
          {"site_type", "2"},
          {"licence_num", "10"},
          {"max_video_num", "4"},
          {"max_video_resolution", "720p"},
          {"expire_time", "1900000000"},
          {"add_user_num", "3"},
          {"admin_name", "admin" + n},
          {"admin_email", "a" + n + "@example.com"},
          {"admin_password", "pw" + n},
          {"room_id", "r" + n},
          {"room_access_key", "ak" + n},
          {"room_secret_key", "sk" + n},
          {"site_id", parent}};
}

class ConsoleSuite : public HandlerSuite {
 protected:
  inline static const std::string kConsole = "/kelmoadmin/cluster";

  // The platform administrator (bit 8) of the root site, logged in.
  static std::string Platform() {
    if (Count("rtc_company", "site_id = 1") == 0) SeedSite(1, 1);
    return Login(SeedUser(1, "root@example.com", 15));
  }
  // A user of the site with the roles, logged in.
  static std::string Console(std::int64_t site, std::int64_t roles) {
    return Login(SeedUser(site, fmt::format("u{}r{}@example.com", site, roles), roles));
  }
  // GET of a console path (below the group) with the session.
  static Reply Call(const std::string& path, const std::string& session, Params query = {}) {
    query.emplace_back("session_id", session);
    return Get(kConsole + path, query);
  }
};

}  // namespace kelmoadmin::testsupport
