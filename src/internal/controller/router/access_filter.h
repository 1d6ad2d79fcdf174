// The access filter: one "[Router]" line per request, the exempt paths, a
// live API token for the SDK and application paths, a live session for the
// client and console paths, each as the route table's rows say. It decides
// on the decoded, cleaned path that the router matches, so an escaped
// spelling of a path cannot slip past it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/object.hpp>

#include "internal/controller/router/route_table.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::router {

// The live checks the filter asks. Start-up points them at the session and
// token store; until then nothing is live, so every checked path is refused.
struct AccessChecks {
  // The stored text of a live token (never empty), nothing for any other
  // token. The filter passes the token only when the text is a token's
  // record (handler::IsAccountTokenRecord) and keeps it in the request
  // (handler::KeepTokenRecord), so a handler that reads the record of the
  // same token asks Redis no more.
  std::function<std::optional<std::string>(const std::string& token)> token_record;
  std::function<bool(const std::string& session_id)> valid_session;
  // Whether a source address may use the internal group of the boxes and
  // platform services; unset: the "internalNetworks" setting decides.
  std::function<bool(std::string_view ip)> internal_source = {};
  // Called for every request the filter lets through, before the rest of the
  // chain runs; unset in the service. Tests use it to tell a handler's answer
  // from the filter's refusal with the same code.
  std::function<void(platform::http::Context&)> on_pass = {};
  // Whether the holder of a live token (given its stored text) or of a live
  // session may still act, asked right after the live check: 0 when it may,
  // else the code the filter refuses with. They read the rows behind the
  // holder (ServiceAccessChecks: for a token only when it is a login token);
  // unset, every live token and session passes.
  std::function<std::int64_t(const boost::json::object& record)> token_holder = {};
  std::function<std::int64_t(platform::http::Context&, const std::string& session_id)> session_holder = {};
};

// The checks of the running service: liveness from the session and token
// store (the tokens of deleted sites and apps are gone from it), and the
// standing of the holders from the handler kit (login tokens of gone users,
// and the sessions of users who no longer stand, are refused). Start-up sets
// them; the handler tests serve the engine with them.
AccessChecks ServiceAccessChecks();

// Sets the checks that filter() and Router() use from now on. Start-up only.
void SetAccessChecks(AccessChecks checks);
const AccessChecks& CurrentAccessChecks();

// The filter's decision on the stored text of a live token, with the current
// checks, for the endpoints that answer for a token outside the filter: 0
// when it passes; 40003 when it is no token record, or when its holder no
// longer stands; the holder check's own code (41002 when the database cannot
// tell) otherwise. Without a holder check among the current checks, the
// service's own (handler::TokenHolderRefusal) judges the holder.
std::int64_t TokenRefusal(const std::string& stored);

// The filter's decisions, read once off a route table:
//  - a path that is a row's full path gets the row's access, whatever the
//    method (a method the row does not take is checked alike, then finds no
//    route);
//  - a path that names no row gets the check of the first group it names,
//    wherever the name stands in it: first the groups below the root
//    ("sdkapi" of "/kelmoadmin/sdkapi/v2"), in table order, then the subtrees
//    of the root group ("app" of "/kelmoadmin/app/create"). A group's check
//    is the one its checked rows share; a group whose rows are exempt or open
//    only names no check. A group below the root whose rows take a token lets
//    its exempt rows' paths (the token issue path) through anywhere in such a
//    path, so the token is issued whatever stands in front of it;
//  - any other path is open.
// A group whose rows ask for two different checks, or a path given two
// different accesses, is a fault of the table: the constructor throws
// std::logic_error.
class AccessRules {
 public:
  explicit AccessRules(const std::vector<Route>& table);
  AccessRules(const AccessRules&) = delete;
  AccessRules& operator=(const AccessRules&) = delete;

  // One hash lookup for a row's path; the names of the checked groups
  // otherwise. Allocates nothing.
  Access Decide(std::string_view path) const;

 private:
  struct Named {
    std::string name;
    Access check;
    std::vector<std::string> passes;
  };
  std::vector<std::string> full_paths_;  // the keys of rows_ point into them
  std::unordered_map<std::string_view, Access> rows_;
  std::vector<Named> named_;
};

// The rules of RouteTable(), the ones the filter uses.
const AccessRules& TableAccessRules();

// The filter's decision for a decoded, cleaned path.
inline Access Decide(std::string_view path) { return TableAccessRules().Decide(path); }

// The filter step with the current checks, or with the given ones. Before
// any of the rules, the group of the boxes and platform services
// (kKelmoInternalGroup) is answered only for sources inside
// "internalNetworks"; any other source is refused with 40003.
platform::http::HandlerFunc filter();
platform::http::HandlerFunc filter(AccessChecks checks);

}  // namespace kelmoadmin::controller::router
