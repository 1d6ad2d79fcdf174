// Request helpers shared by the client, SDK and console handlers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/decimal.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler {

// The request's parameters as name -> first value, without the excluded
// names. GET: the query string. POST: the posted body's fields only (URL-encoded
// or multipart), never the query; a body that cannot be parsed logs
// "error ParseForm:" and fails. Any other method fails with
// "Unsupport request method.".
Result<std::map<std::string, std::string>> ParseRequestParams(platform::http::Context& c,
                                                              const std::vector<std::string>& excluded);

// One parameter, the way every handler reads its fields: GET reads the query
// string, POST the posted form (URL-encoded or multipart; a body that cannot
// be parsed has no fields), any other method nothing. The first value of the
// name, or "" when it is absent.
std::string Param(platform::http::Context& c, std::string_view name);
// The same, telling an absent parameter (nullopt) from an empty one.
std::optional<std::string> GetParam(platform::http::Context& c, std::string_view name);

// Numbers in parameters: the one decimal reading (common/decimal.h).
using common::DecimalOf;
using common::DecimalOrZero;

// True when an element equals s exactly.
bool ArrayContains(const std::vector<std::string>& list, std::string_view s);

}  // namespace kelmoadmin::controller::handler
