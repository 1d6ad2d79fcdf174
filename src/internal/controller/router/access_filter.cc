#include "internal/controller/router/access_filter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/networks.h"
#include "config/config.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/token.h"
#include "internal/pkg/app/gin.h"
#include "internal/pkg/ecode/ecode.h"
#include "internal/redis/session_store.h"
#include "log/log.h"

namespace kelmoadmin::controller::router {

namespace {

using platform::http::Context;

AccessChecks& Checks() {
  static AccessChecks checks{[](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                             [](const std::string&) { return false; }};
  return checks;
}

bool Contains(std::string_view path, std::string_view part) { return path.find(part) != std::string_view::npos; }

// Contains for the names the rules look for, which are short: the first
// byte found by memchr, the rest compared in line rather than by a call for
// every candidate.
bool HasName(std::string_view path, std::string_view name) {
  if (name.empty()) return true;
  if (name.size() > path.size()) return false;
  const char* at = path.data();
  const char* const last = path.data() + (path.size() - name.size());
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, name[0], static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return false;
    size_t i = 1;
    while (i < name.size() && at[i] == name[i]) ++i;
    if (i == name.size()) return true;
    ++at;
  }
  return false;
}

void Refuse(Context& c, int family, std::int64_t code) {
  app::Result res = app::GetResult();
  res.Code = code;
  res.Msg = std::string(ecode::NewEcode(family).GetErrorMsg(code));
  app::Gin{&c}.Response(200, &res);
  c.Abort();
}

// What a live token's stored text gets: live is not enough, what is stored
// under the name must be a token's record, and its holder must stand.
std::int64_t StoredTokenRefusal(const AccessChecks& checks, const std::string& stored) {
  std::optional<boost::json::object> decoded = redis::DecodeTokenRecord(stored);
  if (!decoded || !handler::IsAccountTokenRecord(*decoded)) return 40003;
  return checks.token_holder ? checks.token_holder(*decoded) : 0;
}

// Reads the token (GET: query, POST: posted form) and checks it; true when
// the request may go on.
bool CheckToken(Context& c, const AccessChecks& checks) {
  std::string token;
  if (c.Method() == "GET") {
    token = c.Query("token");
  } else if (c.Method() == "POST") {
    if (auto st = c.ParseForm(); !st.ok()) {
      log::Release("error ParseForm:%v", st.message());
      Refuse(c, ecode::kApiSdk, 40002);
      return false;
    }
    token = c.PostForm("token");
  }
  if (token.empty()) {
    Refuse(c, ecode::kApiSdk, 40002);
    return false;
  }
  std::optional<std::string> record = checks.token_record ? checks.token_record(token) : std::nullopt;
  if (std::int64_t code = record ? StoredTokenRefusal(checks, *record) : 40003; code != 0) {
    Refuse(c, ecode::kApiSdk, code);
    return false;
  }
  handler::KeepTokenRecord(c, token, std::move(*record));
  return true;
}

bool CheckSession(Context& c, const AccessChecks& checks) {
  if (c.Method() == "POST") {
    // The client and console routes take GET only.
    Refuse(c, ecode::kApiKelmo, c.ParseForm().ok() ? 10004 : 10001);
    return false;
  }
  if (c.Method() != "GET") {
    Refuse(c, ecode::kApiKelmo, 10004);
    return false;
  }
  std::string session = c.Query("session_id");
  if (session.empty() || !checks.valid_session || !checks.valid_session(session)) {
    Refuse(c, ecode::kApiKelmo, 10004);
    return false;
  }
  if (checks.session_holder) {
    if (std::int64_t code = checks.session_holder(c, session); code != 0) {
      Refuse(c, ecode::kApiKelmo, code);
      return false;
    }
  }
  return true;
}

// The first element of a path ("/sdkapi/v2" gives "sdkapi").
std::string_view FirstElement(std::string_view path) {
  const size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return {};
  path.remove_prefix(start);
  return path.substr(0, path.find('/'));
}

bool Checked(Access a) { return a == Access::kToken || a == Access::kSession; }

}  // namespace

void SetAccessChecks(AccessChecks checks) { Checks() = std::move(checks); }

AccessChecks ServiceAccessChecks() {
  AccessChecks checks{redis::LiveTokenRecord, redis::ValidSession};
  checks.token_holder = handler::TokenHolderRefusal;
  checks.session_holder = handler::SessionHolderRefusal;
  return checks;
}

const AccessChecks& CurrentAccessChecks() { return Checks(); }

std::int64_t TokenRefusal(const std::string& stored) {
  const AccessChecks& current = CurrentAccessChecks();
  if (current.token_holder) return StoredTokenRefusal(current, stored);
  // Before start-up wires the checks, and beside an engine given its own,
  // the holder is judged as the service judges it.
  AccessChecks service;
  service.token_holder = handler::TokenHolderRefusal;
  return StoredTokenRefusal(service, stored);
}

AccessRules::AccessRules(const std::vector<Route>& table) {
  // What each group, and each subtree of the root group, names and asks.
  struct Unit {
    std::string_view group;
    std::string name;
    bool subtree = false;
    std::optional<Access> check;
    std::vector<std::string> exempt;
  };
  std::vector<Unit> units;
  full_paths_.reserve(table.size());
  for (const Route& r : table) {
    full_paths_.push_back(FullPath(r));
    // A group below the root is named by its first element there, a subtree
    // of the root group by the first element of its rows' paths.
    const bool subtree = r.group == kKelmoAdminGroup;
    std::string_view below = r.group;
    if (below.starts_with(kKelmoAdminGroup)) below.remove_prefix(kKelmoAdminGroup.size());
    const std::string name(FirstElement(subtree ? r.path : below));
    auto unit =
        std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.group == r.group && u.name == name; });
    if (unit == units.end()) unit = units.insert(units.end(), Unit{r.group, name, subtree, std::nullopt, {}});
    if (Checked(r.access)) {
      if (unit->check && *unit->check != r.access)
        throw std::logic_error("route group " + std::string(r.group) + " (" + name + ") asks for two checks");
      unit->check = r.access;
    } else if (r.access == Access::kExempt) {
      unit->exempt.emplace_back(r.path);
    }
  }
  // The keys point into full_paths_, complete by now.
  for (size_t i = 0; i < table.size(); ++i) {
    auto [it, added] = rows_.emplace(full_paths_[i], table[i].access);
    if (!added && it->second != table[i].access)
      throw std::logic_error("route " + full_paths_[i] + " given two accesses");
  }
  for (const bool subtrees : {false, true}) {
    for (Unit& u : units) {
      if (u.subtree != subtrees || !u.check || u.name.empty()) continue;
      Named named{u.name, *u.check, {}};
      if (!u.subtree && *u.check == Access::kToken) named.passes = std::move(u.exempt);
      named_.push_back(std::move(named));
    }
  }
}

Access AccessRules::Decide(std::string_view path) const {
  if (auto row = rows_.find(path); row != rows_.end()) return row->second;
  for (const Named& n : named_) {
    if (!HasName(path, n.name)) continue;
    for (const std::string& pass : n.passes)
      if (HasName(path, pass)) return Access::kExempt;
    return n.check;
  }
  return Access::kOpen;
}

const AccessRules& TableAccessRules() {
  static const AccessRules rules(RouteTable());
  return rules;
}

platform::http::HandlerFunc filter() { return filter(CurrentAccessChecks()); }

platform::http::HandlerFunc filter(AccessChecks checks) {
  if (!checks.internal_source) {
    checks.internal_source = [nets = config::InternalNetworks(config::Conf.InternalNetworks)](std::string_view ip) {
      return nets->Contains(ip);
    };
  }
  return [checks = std::move(checks), &rules = TableAccessRules()](Context& c) {
    const std::string& path = c.Path();
    // The logger escapes control characters inside the values.
    if (!Contains(path, "get_service_record")) {
      log::Release("[Router]: Origin-%s, Host-%s, Client-%s, UserAgent-%s, Request-%s", c.Header("Originscheme"),
                   c.Host(), c.RemoteAddr(), c.Header("User-Agent"), c.RawPath());
    }
    if (path.starts_with(kKelmoInternalGroup) && !checks.internal_source(c.ClientIP())) {
      Refuse(c, ecode::kApiSdk, 40003);
      return;
    }
    bool pass = true;
    switch (rules.Decide(path)) {
      case Access::kExempt:
      case Access::kOpen:
        break;
      case Access::kToken:
        pass = CheckToken(c, checks);
        break;
      case Access::kSession:
        pass = CheckSession(c, checks);
        break;
    }
    if (!pass) return;
    if (checks.on_pass) checks.on_pass(c);
    c.Next();
  };
}

}  // namespace kelmoadmin::controller::router
