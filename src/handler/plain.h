// The four endpoints served beside the router: exact paths, any method, no
// access filter. The two "/rpc/" look-ups serve the platform's other services
// and answer only sources inside "internalNetworks".
#pragma once

#include <memory>
#include <string_view>

#include "common/networks.h"
#include "platform/http/context.h"
#include "platform/http/mux.h"

namespace kelmoadmin::handler {

inline constexpr std::string_view kGetRoomPath = "/rpc/get_room";
inline constexpr std::string_view kCheckAuthPath = "/rpc/check_auth";
inline constexpr std::string_view kUploadFilePath = "/kelmoadmin/uploadfile";
inline constexpr std::string_view kAttachmentPath = "/kelmoadmin/attachment";

// handler for sources (the connection's peer address) inside networks; any
// other source gets 403 with an empty body.
platform::http::HandlerFunc InternalOnly(std::shared_ptr<const common::NetworkList> networks,
                                         platform::http::HandlerFunc handler);

// Mounts GetRoomInfo, CheckAuth, UploadFile and Attachment on their paths.
void MountPlainEndpoints(platform::http::Mux& mux);

}  // namespace kelmoadmin::handler
