#include "internal/controller/handler/request_params.h"

#include "log/log.h"

namespace kelmoadmin::controller::handler {

namespace {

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
    if (auto st = c.ParseForm(); !st.ok()) {
      log::Error("error ParseForm:", st.message());
      return st;
    }
    return Collect(c.PostFormValues(), excluded);
  }
  return Result<std::map<std::string, std::string>>::Error("Unsupport request method.");
}

bool ArrayContains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list)
    if (e == s) return true;
  return false;
}

}  // namespace kelmoadmin::controller::handler
