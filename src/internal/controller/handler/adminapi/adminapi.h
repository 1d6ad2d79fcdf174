// What the console's handlers share: the code table of their answers (the
// client table) and the codes they answer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/model/model.h"
#include "internal/pkg/ecode/ecode.h"
#include "platform/http/context.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::adminapi {

extern const ecode::Ecode Errcode;

using Params = std::map<std::string, std::string>;

// The request's parameters without "session_id" when every required name is
// present (an empty value counts as present); otherwise answers 10001 "args
// required" and gives nothing.
std::optional<Params> RequiredParams(platform::http::Context& c, std::initializer_list<const char*> required);

// A query or form value that must not be empty, or nothing with 10001
// "args required" answered.
std::optional<std::string> RequiredText(platform::http::Context& c, std::string_view name);

// Whether the console user may act on the box with this code: with bit 8
// always; otherwise the box must exist and belong to a site the user may act
// on (GuardSite). Answers 10302 (refused or no such box) or 10007 (database
// error) itself.
bool GuardBox(platform::http::Context& c, const ConsoleUser& user, const std::string& box_code);

// Checks of the rows a handler is about to write (platform::orm::FitsColumns),
// made before the first write: the first failed one is logged and answered
// 10001 "args required".
bool RowsFit(platform::http::Context& c, std::initializer_list<Status> checks);

// A member of a flat answer holding the records in their field order; []
// when they could not be read. The rows must outlive the answer's sending.
template <class R>
void SetRecords(Flat& f, std::string_view key, const Result<std::vector<R>>& rows) {
  f.SetWriter(key, [rows = &rows](platform::json::Writer& w) {
    platform::orm::WriteRecords(w, rows->ok() ? rows->value() : std::vector<R>{});
  });
}

// The rows a new site starts with (the root site of the first-run setup and
// the sites the console creates), before their ids are known.
// The site's root department, named after the site.
model::RtcDepart NewRootDepart(const std::string& name, std::int64_t site, std::int64_t group);
// The site's administrator with its stored password (HashPassword of the digest).
model::RtcUser NewAdministrator(const std::string& name, const std::string& email, const std::string& stored_password,
                                std::int64_t roles, const std::string& room_id, std::int64_t site);
// The administrator's own room; its owner and host follow once the user has its id.
model::RtcRoom NewAdministratorRoom(const std::string& admin_name, const std::string& room_id, std::int64_t site);

}  // namespace kelmoadmin::controller::handler::adminapi
