// Codes of the client table (Errcode) by name, for the client and console
// handlers of package kelmoapi.
#pragma once

#include <cstdint>

namespace kelmoadmin::controller::handler::kelmoapi::code {

inline constexpr std::int64_t kArgsRequired = 10001;      // "args required"
inline constexpr std::int64_t kSessionInvalid = 10004;    // "session_id invalid or timeout"
inline constexpr std::int64_t kDatabaseFailed = 10007;    // "mysql operation failed"
inline constexpr std::int64_t kNoSuchUser = 10101;        // "no such user"
inline constexpr std::int64_t kNoSuchClientType = 10202;  // "no such client type"
inline constexpr std::int64_t kNoSuchSite = 10203;        // "no such site_id"
inline constexpr std::int64_t kNoBranding = 10206;        // "no relate infomation for this site"
inline constexpr std::int64_t kNoAccess = 10302;          // "no  access rights"
inline constexpr std::int64_t kNoVersionInfo = 10303;     // "no version info"
inline constexpr std::int64_t kDepartExists = 10306;      // "depart exist"
inline constexpr std::int64_t kRoomExists = 10403;        // "room_id exist"
inline constexpr std::int64_t kEmailExists = 10409;       // "the email already exists"
inline constexpr std::int64_t kNoSuchCompany = 10506;     // "no such company site_id"
inline constexpr std::int64_t kNoLiverServer = 10806;     // "this site have no liver server set"
inline constexpr std::int64_t kNameExists = 10807;        // "name already exists"
inline constexpr std::int64_t kAssertionFailed = 11006;   // "assertion failed"
inline constexpr std::int64_t kAccessKeyExists = 12100;   // "access_key exists"

}  // namespace kelmoadmin::controller::handler::kelmoapi::code
