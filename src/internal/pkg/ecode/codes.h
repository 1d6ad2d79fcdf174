// The codes the handlers answer, by name, table by table. A name says what
// its code means, after the text the table gives it; the handlers write these
// names, never the numbers. ecode_test holds every name to its table and its
// text.
//
// Each list is X(name, code, text); the names are the constants below.
#pragma once

#include <cstdint>

// The client table (KelmoErrCodeMap): client and console APIs.
#define KELMO_CLIENT_CODES(X)                                                 \
  X(kNoAccount, 401, "Unauthored no account")                                 \
  X(kNoClientInfo, 402, "reconnect err, no client info")                      \
  X(kRoomNotFound, 404, "room not found")                                     \
  X(kApiParamsError, 407, "error api params")                                 \
  X(kNoHost, 445, "error no have host")                                       \
  X(kAvcNotStarted, 1010, "room not start avc")                               \
  X(kArgsRequired, 10001, "args required")                                    \
  X(kRedisSetFailed, 10003, "redis set failed")                               \
  X(kSessionInvalid, 10004, "session_id invalid or timeout")                  \
  X(kRpcNoResponse, 10005, "service rpc no response")                         \
  X(kMysqlFailed, 10007, "mysql operation failed")                            \
  X(kRpcCallDataError, 10008, "rpc call_data error")                          \
  X(kNoCapability, 10009, "box have no this capability")                      \
  X(kNoSuchUser, 10101, "no such user")                                       \
  X(kPasswordError, 10102, "password error")                                  \
  X(kRoomIdNotExist, 10103, "room_id not exist")                              \
  X(kTokenInvalid, 10106, "error token invalid")                              \
  X(kNoSuchClientType, 10202, "no such client type")                          \
  X(kNoSuchSiteId, 10203, "no such site_id")                                  \
  X(kNoSiteInformation, 10206, "no relate infomation for this site")          \
  X(kNoAccessRights, 10302, "no  access rights")                              \
  X(kNoVersionInfo, 10303, "no version info")                                 \
  X(kNoSuchRoomId, 10304, "no such room_id")                                  \
  X(kDepartExists, 10306, "depart exist")                                     \
  X(kOnlyAdmin, 10401, "only admin do")                                       \
  X(kNoPermissionToDelete, 10402, "no permission to delete")                  \
  X(kRoomIdExists, 10403, "room_id exist")                                    \
  X(kEmailExists, 10409, "the email already exists")                          \
  X(kUserNotInRoom, 10502, "user isn't in the room")                          \
  X(kRoomPasswordError, 10505, "error room password")                         \
  X(kNoSuchCompanySite, 10506, "no such company site_id")                     \
  X(kCompanyUserFull, 10508, "company user full")                             \
  X(kRoomIdAlreadyExists, 10510, "room id already exists")                    \
  X(kMapToStructFailed, 10601, "map to strcut failed")                        \
  X(kNoLiverServer, 10806, "this site have no liver server set")              \
  X(kNameExists, 10807, "name already exists")                                \
  X(kNoLive, 10809, "no live in this room")                                   \
  X(kNoUsableBox, 11003, "get no successfull or online box to use")           \
  X(kBoxesFull, 11004, "each box user number is bigger than max user number") \
  X(kNoConfigData, 11005, "no config data")                                   \
  X(kAssertionFailed, 11006, "assertion failed")                              \
  X(kCompanyNameExists, 11103, "company name exist")                          \
  X(kNoSuchCompanyId, 11401, "no such company id")                            \
  X(kUnmarshalFailed, 11402, "error unmarsha1 result")                        \
  X(kAccessKeyExists, 12100, "access_key exists")

// The SDK table (SdkErrCodeMap): SDK and customer-application APIs.
#define KELMO_SDK_CODES(X)                                                             \
  X(kParamsParseError, 31001, "request params parse error")                            \
  X(kAuthenticateFailed, 40001, "Authenticate failed, access_key or secret_key error") \
  X(kParamsRequired, 40002, "request params required")                                 \
  X(kAccessTokenInvalid, 40003, "access token invalid")                                \
  X(kNoSuchRoomId, 40004, "no such room_id")                                           \
  X(kRoomIdExists, 40005, "room_id exist")                                             \
  X(kUserNotInRoom, 40008, "user not in room")                                         \
  X(kRoomNotOpen, 40009, "room not open or exist")                                     \
  X(kUserInRoom, 40031, "user is in room")                                             \
  X(kInvalidInviteAddress, 40032, "invalid invite address")                            \
  X(kServiceShutDown, 40035, "service connect shut down")                              \
  X(kInviteTypeNotSupported, 40036, "not support invite type")                         \
  X(kNoSuchCallRecord, 40037, "no such call record")                                   \
  X(kMixRunning, 40040, "room already has mix_record or mix_live")                     \
  X(kNoMix, 40041, "room hasn't mix_record or mix_live")                               \
  X(kDesktopRecordRunning, 40044, "room already has desktop_record")                   \
  X(kLiveServiceShutDown, 40063, "live service connect shut down")                     \
  X(kNoMediaPlayer, 40081, "room doesn't have media player or ")                       \
  X(kInternalOrSetError, 40082, "Internal error or set error")                         \
  X(kConnectShutDown, 40083, "connect shut down, check service status")                \
  X(kNoSuchRecordId, 40090, "no such record_id")                                       \
  X(kRedisError, 41001, "redis error")                                                 \
  X(kMysqlError, 41002, "mysql error")                                                 \
  X(kInternalServerError, 41005, "Internal server error")                              \
  X(kCompanyNameExists, 41006, "company name exist")                                   \
  X(kNoSuchCompanyId, 41007, "no such company id")

namespace kelmoadmin::ecode {

// Success: "success" in every table (the tables hold failures only).
inline constexpr std::int64_t kSuccess = 0;

#define KELMO_CODE_CONSTANT(name, code, text) inline constexpr std::int64_t name = code;

namespace kelmo {
KELMO_CLIENT_CODES(KELMO_CODE_CONSTANT)

// Codes outside the table: their answers carry a text of the handler's own.
inline constexpr std::int64_t kNotDispatchedYet = 10609;  // "this room id is not dispatch yet"
}  // namespace kelmo

namespace sdk {
KELMO_SDK_CODES(KELMO_CODE_CONSTANT)

// Codes outside the table: their answers carry a text of the handler's own.
inline constexpr std::int64_t kNotDispatchedYet = 10609;    // "this room id is not dispatch yet"
inline constexpr std::int64_t kBoxCodeNotExist = 11303;     // "box_code doesn't exist"
inline constexpr std::int64_t kVideosOrOsdsNeeded = 40046;  // "update videos or osds at least"
}  // namespace sdk

#undef KELMO_CODE_CONSTANT

}  // namespace kelmoadmin::ecode
