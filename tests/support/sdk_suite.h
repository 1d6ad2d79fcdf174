// The fixture of the SDK handler tests: the handler fixture with an API
// account and a live token for sites 3 and 2 and the root site 1 (and a
// login token of the root site), and SDK requests that carry a token.
//
//   class SdkThings : public testsupport::SdkSuite {};
//   TEST_F(SdkThings, Read) {
//     SeedRoom(3, "r1");
//     EXPECT_EQ(Sdk("/room/read", {{"room_id", "r1"}}).Ret(), 0);           // site 3's token
//     EXPECT_EQ(Sdk("/room/read", {{"room_id", "r1"}}, token2_).Ret(), 40004);
//   }
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

#include "support/handler_fixture.h"

namespace kelmoadmin::testsupport {

// The member names of an object, for comparing the exact key set of a packet
// or an answer.
inline std::set<std::string> Keys(const boost::json::object& o) {
  std::set<std::string> keys;
  for (const auto& kv : o) keys.insert(std::string(kv.key()));
  return keys;
}

class SdkSuite : public HandlerSuite {
 protected:
  inline static const std::string kSdk = "/kelmoadmin/sdkapi/v2";

  void SetUp() override {
    HandlerSuite::SetUp();
    site3_ = SeedSite(3);
    token3_ = Token(site3_.account);
    token2_ = Token(SeedSite(2).account);
    const Site root = SeedSite(1, 0);
    root_ = Token(root.account);
    root_login_ = Token(root.account, controller::handler::TokenScope::kLogin);
  }

  // The parameters with "token" added.
  static Params With(const std::string& token, Params p) {
    p.emplace_back("token", token);
    return p;
  }
  // GET of an SDK path with the token (site 3's when none is given) and the
  // extra header lines ("Name: value\r\n" each).
  Reply Sdk(const std::string& path, Params p, const std::string& token = "", std::string_view headers = "") const {
    return Get(kSdk + path, With(token.empty() ? token3_ : token, std::move(p)), headers);
  }
  // POST of an SDK path's form with the token (site 3's when none is given).
  Reply SdkPost(const std::string& path, Params p, const std::string& token = "") const {
    return PostForm(kSdk + path, With(token.empty() ? token3_ : token, std::move(p)));
  }

  Site site3_;
  // root_ is an account token of the root site (acts on every site);
  // root_login_ a login token of it, as the client login gives any user of
  // the site (acts on the root site only).
  std::string token3_, token2_, root_, root_login_;
};

}  // namespace kelmoadmin::testsupport
