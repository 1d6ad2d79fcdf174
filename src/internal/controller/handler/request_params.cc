/*
 * Reads request fields from the one source the method selects, the query string for GET and the
 * parsed form for POST. ParseRequestParams collects the whole set and can report a failure, while
 * GetParam and Param look up a single name and can only show it as missing.
 */
#include "internal/controller/handler/request_params.h"

#include "log/log.h"

namespace kelmoadmin::controller::handler {

namespace {

// The map sorts by name, so arrival order is lost: b=2&a=1&b=3 gives a=1, then b=2.
std::map<std::string, std::string> Collect(const platform::http::Values& values,
                                           const std::vector<std::string>& excluded) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : values) {
    if (ArrayContains(excluded, name)) continue;
    out.try_emplace(name, value);  // the first value wins
  }
  return out;
}

}  // namespace

Result<std::map<std::string, std::string>> ParseRequestParams(platform::http::Context& c,
                                                              const std::vector<std::string>& excluded) {
  if (c.Method() == "GET") return Collect(c.QueryValues(), excluded);
  if (c.Method() == "POST") {
    // Parsed before the fields are read, so that a broken body returns its status and does not
    // pass for an empty form.
    if (auto st = c.ParseForm(); !st.ok()) {
      log::Error("error ParseForm:", st.message());
      return st;
    }
    return Collect(c.PostFormValues(), excluded);
  }
  return Result<std::map<std::string, std::string>>::Error("Unsupport request method.");
}

std::optional<std::string> GetParam(platform::http::Context& c, std::string_view name) {
  if (c.Method() == "GET") return c.GetQuery(name);
  if (c.Method() == "POST") return c.GetPostForm(name);
  return std::nullopt;
}

std::string Param(platform::http::Context& c, std::string_view name) { return GetParam(c, name).value_or(""); }

bool ArrayContains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list)
    if (e == s) return true;
  return false;
}

}  // namespace kelmoadmin::controller::handler
