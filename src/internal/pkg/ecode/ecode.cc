/*
 * Turns numeric error codes into their texts. An Ecode carries a family number, which GetErrorMsg
 * uses as an index into kEcodeMap to choose the client, SDK or room table; the table's find then
 * runs a binary search over rows sorted by code. An unknown family and an unknown code both end in
 * an empty text. The tables are constant and lookups change nothing, so threads can share them
 * without a lock.
 */
#include "internal/pkg/ecode/ecode.h"

#include <algorithm>
#include <array>

namespace kelmoadmin::ecode {
namespace {

// Keep each table sorted by code: lookups are binary searches.
constexpr CodeText kKelmoRows[] = {
    {401, "Unauthored no account"},
    {402, "reconnect err, no client info"},
    {404, "room not found"},
    {407, "error api params"},
    {408, "error http query not support"},
    {409, "error http query timeout"},
    {411, "no such function model"},
    {413, "error room in use"},
    {424, "error user not found"},
    {445, "error no have host"},
    {507, "error room is full"},
    {602, "access token not valid"},
    {1010, "room not start avc"},
    {1011, "room not set avc params"},
    {10001, "args required"},
    {10002, "redis connect failed"},
    {10003, "redis set failed"},
    {10004, "session_id invalid or timeout"},
    {10005, "service rpc no response"},
    {10006, "uri have no auth"},
    {10007, "mysql operation failed"},
    {10008, "rpc call_data error"},
    {10009, "box have no this capability"},
    {10101, "no such user"},
    {10102, "password error"},
    {10103, "room_id not exist"},
    {10104, "error get room_token"},
    {10105, "error access_key or secret_key"},
    {10106, "error token invalid"},
    {10201, "only permit init once"},
    {10202, "no such client type"},
    {10203, "no such site_id"},
    {10206, "no relate infomation for this site"},
    {10207, "mysql not initialized"},
    {10302, "no  access rights"},
    {10303, "no version info"},
    {10304, "no such room_id"},
    {10305, "no such inviting user"},
    {10306, "depart exist"},
    {10401, "only admin do"},
    {10402, "no permission to delete"},
    {10403, "room_id exist"},
    {10407, "no crx info set"},
    {10408, "no permission delete user"},
    {10409, "the email already exists"},
    {10501, "room have no host"},
    {10502, "user isn't in the room"},
    {10504, "no user info"},
    {10505, "error room password"},
    {10506, "no such company site_id"},
    {10507, "company site expire"},
    {10508, "company user full"},
    {10509, "no such owner_id"},
    {10510, "room id already exists"},
    {10601, "map to strcut failed"},
    {10803, "this room's video codec is not h264, can't create live."},
    {10804, "this room id is not dispatch yet"},
    {10806, "this site have no liver server set"},
    {10807, "name already exists"},
    {10809, "no live in this room"},
    {11003, "get no successfull or online box to use"},
    {11004, "each box user number is bigger than max user number"},
    {11005, "no config data"},
    {11006, "assertion failed"},
    {11103, "company name exist"},
    {11401, "no such company id"},
    {11402, "error unmarsha1 result"},
    {12100, "access_key exists"},
};

// The named constants come from the lists in codes.h, but the texts returned at run time come from
// these rows, so a change to a listed code or text must be made in both places. A code may have a
// row and no name, as 40006 does.
constexpr CodeText kSdkRows[] = {
    {31001, "request params parse error"},
    {40001, "Authenticate failed, access_key or secret_key error"},
    {40002, "request params required"},
    {40003, "access token invalid"},
    {40004, "no such room_id"},
    {40005, "room_id exist"},
    {40006, "room already start auto_record"},
    {40007, "room hasn't start auto_record"},
    {40008, "user not in room"},
    {40009, "room not open or exist"},
    {40031, "user is in room"},
    {40032, "invalid invite address"},
    {40033, "no invite info"},
    {40034, "invite service internal error"},
    {40035, "service connect shut down"},
    {40036, "not support invite type"},
    {40037, "no such call record"},
    {40038, "not support such resolution"},
    {40039, "not support such video_rate or frame_rate"},
    {40040, "room already has mix_record or mix_live"},
    {40041, "room hasn't mix_record or mix_live"},
    {40042, "stream_exporter service connect shut down"},
    {40043, "stream_exporter service internal error"},
    {40044, "room already has desktop_record"},
    {40050, "room hasn't set avc mode"},
    {40051, "room already set avc mode"},
    {40052, "avc service internal error"},
    {40053, "site force close avc"},
    {40054, "no site params set"},
    {40060, "room already has live"},
    {40061, "room has no live"},
    {40062, "live service internal error"},
    {40063, "live service connect shut down"},
    {40064, "room live has stopped"},
    {40073, "service not available"},
    {40081, "room doesn't have media player or "},
    {40082, "Internal error or set error"},
    {40083, "connect shut down, check service status"},
    {40084, "have no media info"},
    {40090, "no such record_id"},
    {41001, "redis error"},
    {41002, "mysql error"},
    {41003, "http server request timeout"},
    {41005, "Internal server error"},
    {41006, "company name exist"},
    {41007, "no such company id"},
};

// Compares each row with the one before it. Using >= rejects equal codes as well as descending
// ones: 40004 followed by 40004 gives false. Tables with no row or one row pass, since the loop
// starts at 1.
constexpr bool SortedUnique(std::span<const CodeText> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
// Stops the build when a row is added out of order; otherwise the binary search could miss codes
// that are present.
static_assert(SortedUnique(kKelmoRows), "client codes must be sorted and unique");
static_assert(SortedUnique(kSdkRows), "SDK codes must be sorted and unique");

}  // namespace

// With constinit the maps are ready before any dynamic initialiser runs, so lookups made during
// start-up also work.
constinit const ErrCodeMap KelmoErrCodeMap{kKelmoRows};
constinit const ErrCodeMap SdkErrCodeMap{kSdkRows};
// Has no rows, so every lookup in family 2 finds nothing.
constinit const ErrCodeMap RoomErrCodeMap{std::span<const CodeText>{}};

namespace {

// The tables of every family, by family number.
constexpr std::array<const ErrCodeMap*, 3> kEcodeMap = {&KelmoErrCodeMap, &SdkErrCodeMap, &RoomErrCodeMap};

}  // namespace

const std::string_view* ErrCodeMap::find(std::int64_t code) const noexcept {
  // Finds the first row whose code is not below the one wanted, which need not be a match: 405
  // lands on the client row 407.
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), code, [](const CodeText& r, std::int64_t c) { return r.code < c; });
  // The end test must come first, because a code above the last row, such as 13000 in the client
  // table, leaves no row to read.
  if (it == rows_.end() || it->code != code) return nullptr;
  return &it->text;
}

// The same code can give different results by family: 40004 is "no such room_id" in family 1 but
// empty in family 0, whose last code is 12100.
std::string_view Ecode::GetErrorMsg(std::int64_t code) const noexcept {
  // NewEcode passes the family on unchecked, so the range is enforced here: -1 or 3 gives an empty
  // text instead of an index outside kEcodeMap.
  if (apiType_ < 0 || static_cast<std::size_t>(apiType_) >= kEcodeMap.size()) return {};
  const std::string_view* text = kEcodeMap[static_cast<std::size_t>(apiType_)]->find(code);
  return text != nullptr ? *text : std::string_view{};
}

Ecode NewEcode(int apiType) noexcept { return Ecode(apiType); }

}  // namespace kelmoadmin::ecode
