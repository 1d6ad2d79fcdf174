// The world of the route sweeps: two tenant sites, A and B, each with a row
// in every table of the schema (company, account, users, rooms, boxes, pins,
// recordings, calls, players, parameters ...), its own fake box, Redis state
// (tokens, sessions, room and site entries), and the sweeps' common checks.
//
// Every row of a site is made from the table's columns, so tables added
// later are seeded without a change here: id columns (named "id", "*_id",
// "*Id" or "*code") hold the site's number, the site's own id in every
// sense, so one parameter value names the site's room, user, box, record,
// player or call at once; text columns hold the site's marker ("zqA" or
// "zqB") and, for secret columns, the secret marker "zqS" (for a person's
// e-mail or telephone the private marker "zqP"); numbers hold 1
// (enabled, online, running), save the users' status (0, active, so the
// sessions act); times a fixed time.
//
// The whole run logs at debug level into a capture; at the end of each test
// no log line may hold a secret of the run (a value with the secret marker,
// a token, a session id, a configured password or key).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/controller/router/route_table.h"
#include "support/fake_box.h"
#include "support/handler_fixture.h"
#include "support/log_capture.h"

namespace kelmoadmin::testsupport {

// What every secret seeded or sent in a sweep carries.
inline constexpr std::string_view kSecretMarker = "zqS";
// What every private value of a person (e-mail, telephone) carries.
inline constexpr std::string_view kPrivateMarker = "zqP";

struct SweepSite {
  std::int64_t id = 0;  // site id and the id of each of its rows
  std::string marker;   // in every text value of its rows
  std::string idText() const { return std::to_string(id); }
  std::string sdk_token, room_token;
  std::string console_session;  // a site administrator (roles 2, 4, 16; not 8)
  std::string client_session;   // an ordinary user (role 1)
  std::unique_ptr<FakeBox> box;
  // The records behind the tokens and sessions.
  model::RtcAccount account;
  model::RtcUser console_user, client_user;
  model::RtcCompany company;  // the row the site stands on, with the account
};

class SweepSuite : public HandlerSuite {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds both sites (tables and Redis) from nothing, beside a root site 1
  // whose platform administrator exists (the platform is set up); tokens and sessions
  // keep their texts across reseeds.
  void SeedWorld();

  // Stores the site's tokens and sessions again, as seeded (a route may have
  // ended or changed them), and the root site's login token; first writes
  // back, as seeded, the rows they stand on (the users, the company row, the
  // account) when a route deleted, disabled or changed them.
  void RestoreCredentials(const SweepSite& site);

  // One request of a sweep with the filter probe and "Originscheme: http".
  // method "GET" (params in the query), "POST" (in a URL-encoded form) or
  // any other (params in the query, no body).
  Reply Call(std::string_view method, const std::string& path, const Params& params,
             std::string_view source_ip = "") const;

  // Parameters for every name a handler reads, the names of objects filled
  // with the site's ids (variant 1 wraps the ids of names that also take a
  // JSON list or object), every other name with a plain value of its kind
  // (numbers 2, or 0 in variant 1: never the seeded 1).
  static Params ParamsNaming(const SweepSite& site, int variant);
  static constexpr int kVariants = 2;

  // Site B's rows of every table and its Redis entries, as sorted text.
  std::vector<std::string> SnapshotOf(const SweepSite& site) const;

  // Remembers a secret of the run; values shorter than 4 bytes are ignored.
  void AddSecret(const std::string& value);
  // Remembers the token, session and secret values of an answer.
  void CollectSecrets(const Reply& r);
  // Fails for every log line of the run that holds a secret.
  void ExpectNoSecretLogged();

  SweepSite a_, b_;
  // A login token of the root site 1, as the client login gives any of its
  // users (it acts on the root site only; the application API refuses it),
  // and the root site's account behind it. "appApiSites" is [1] in the sweeps.
  std::string root_login_token_;
  model::RtcAccount root_account_;

 private:
  std::unique_ptr<LogCapture> capture_;
  std::set<std::string> secrets_;
};

}  // namespace kelmoadmin::testsupport
