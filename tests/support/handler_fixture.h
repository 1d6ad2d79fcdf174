// The fixture of the handler tests: the service's real engine (access filter
// with the real session and token checks, every registered route) and the
// plain endpoints, served on a free loopback port, against a database of the
// suite's own on the test MariaDB (tables and schema scripts as at start-up),
// a Redis server of the suite's own (so fixed keys such as "room_params" are
// the suite's alone), the fake cluster service registered in etcd, and fake
// boxes that tests start as they need them.
//
//   class RoomTokens : public testsupport::HandlerSuite {};
//   TEST_F(RoomTokens, Issue) {
//     SeedSite(1);
//     auto r = Get("/kelmoadmin/kelmo2api/v1/auth/get_room_token", {{"room_id", "100"}});
//     EXPECT_EQ(r.Ret(), 0) << r.body;
//   }
//
// Every request is sent over HTTP exactly as a client would send it; tests
// read answers as JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/controller/handler/token.h"
#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "support/config_override.h"
#include "support/fake_box.h"
#include "support/fake_cluster.h"
#include "support/http_fixture.h"

namespace kelmoadmin::testsupport {

using Params = std::vector<std::pair<std::string, std::string>>;

// One answer of the service.
struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  boost::json::value json;  // the body as JSON; null when it is none
  bool ok = false;          // a complete answer was read
  // Whether the access filter let the request through: known only for
  // requests that carry the header line kFilterProbe.
  bool passed_filter = false;

  // The body as an object; an empty one (and a test failure) when it is not.
  const boost::json::object& Object() const;
  // "ret" as an integer; -1 when absent or not an integer.
  std::int64_t Ret() const;
  std::string Msg() const;
  // A member of the answer object (null when absent).
  const boost::json::value& At(std::string_view key) const;
  // "data" of the envelope.
  const boost::json::value& Data() const { return At("data"); }
};

// A request header line asking the fixture's engine to mark, in the answer,
// whether its access filter let the request through (Reply::passed_filter).
inline constexpr std::string_view kFilterProbe = "X-Filter-Probe: 1\r\n";

// "a=1&b=x%20y": the values percent-encoded as a client would.
std::string EncodeParams(const Params& params);

// Decodes JSON text; null (and a test failure) when it is none.
boost::json::value ParseJson(std::string_view text);

class HandlerSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  // Each test starts with empty tables, an empty Redis and a fake cluster
  // with no script and no recorded calls.
  void SetUp() override;
  void TearDown() override;

  // ---- requests ----
  // GET path?query. Extra header lines end in "\r\n" each.
  static Reply Get(std::string_view path, const Params& query = {}, std::string_view headers = "");
  // POST of a URL-encoded form, with an optional query on the target.
  static Reply PostForm(std::string_view path, const Params& form, const Params& query = {},
                        std::string_view headers = "");
  // POST of a multipart form (text fields only).
  static Reply PostMultipart(std::string_view path, const Params& fields, const Params& query = {});
  // POST of a body with its content type.
  static Reply PostBody(std::string_view path, std::string_view content_type, std::string_view body,
                        const Params& query = {});
  // Raw request bytes on a fresh connection, from a local source address
  // ("127.0.0.1" or another loopback address such as "127.0.0.2").
  static Reply Send(std::string_view request, std::string_view source_ip = "");
  static uint16_t Port();

  // ---- database ----
  static platform::orm::DB& Db() { return dao::Db(); }
  static void Clear(std::initializer_list<const char*> tables);
  static void Exec(const std::string& sql);
  // The number of rows of table for which where holds.
  static std::int64_t Count(const std::string& table, const std::string& where = "1=1");
  // Makes every insert into the table fail (a trigger) until it ends, for
  // the writes that fail half-way through a handler.
  class RefusedInserts {
   public:
    explicit RefusedInserts(const std::string& table) : trigger_("refuse_insert_" + table) {
      Exec("CREATE TRIGGER " + trigger_ + " BEFORE INSERT ON " + table +
           " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
    }
    ~RefusedInserts() { Exec("DROP TRIGGER IF EXISTS " + trigger_); }
    RefusedInserts(const RefusedInserts&) = delete;
    RefusedInserts& operator=(const RefusedInserts&) = delete;

   private:
    std::string trigger_;
  };
  // Inserts a whole record; an auto-increment id of 0 receives the new id.
  template <class R>
  static bool Insert(R& record) {
    auto r = Db().Create(record);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok();
  }

  // ---- sessions and tokens ----
  // A live session holding the user's record as a login stores it.
  static std::string Login(const model::RtcUser& user);
  // A session holding exactly this text.
  static std::string SessionWithText(const std::string& text);
  // A live token for the account (a room token with TokenScope::kRoom).
  static std::string Token(const model::RtcAccount& account,
                           controller::handler::TokenScope scope = controller::handler::TokenScope::kAccount);

  // ---- seeds: a site, its account, users, rooms and boxes ----
  struct Site {
    model::RtcCompany company;
    model::RtcAccount account;
  };
  // A company row and an enabled API account ("ak<site>"/"sk<site>").
  static Site SeedSite(std::int64_t site_id, std::int64_t parent_site_id = 1, std::int64_t site_type = 0);
  // An active user of the site with the roles (is_company_admin).
  static model::RtcUser SeedUser(std::int64_t site_id, const std::string& email, std::int64_t roles = 1,
                                 const std::string& password_digest = "");
  static model::RtcRoom SeedRoom(std::int64_t site_id, const std::string& room_id, const std::string& owner_id = "");
  // A usable box of the site whose address rows point at the fake box.
  static model::RtcClusterBox SeedBox(std::int64_t site_id, const std::string& code, const FakeBox& box,
                                      std::int64_t capability = 1);
  // The room pinned to a box (a pin row as dispatch writes it for a room),
  // with the pin's own site.
  static model::RtcClusterRoomBox SeedPin(const std::string& room_id, const std::string& box_code,
                                          std::int64_t site_id);

  // ---- peers ----
  static FakeCluster& Cluster();
  // The suite's Redis server ("host:port").
  static std::string RedisAddr();
  // One command on the suite's Redis server; the reply as text ("" for nil).
  static std::string Redis(const std::vector<std::string>& argv);
  // A temporary directory of the suite, removed at its end.
  static const std::filesystem::path& TempDir();

  // ---- configuration ----
  // What a test changes in the configuration record ends with the test; the
  // suite's own settings (its database, file roots and networks) stay.
  ConfigOverride conf_;
};

}  // namespace kelmoadmin::testsupport
