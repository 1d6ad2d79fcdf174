// Which box serves a room, at which addresses a client reaches it, and the
// small discovery answers an SDK asks for beside it.
//
// A room goes to the box it is pinned to while that box is usable (status 1
// and online 1); otherwise the site rules choose: the site's pinned box, the
// site's only box, else the box with the fewest live users (then the best
// priority) among the boxes of the site whose boxes the room's site uses.
// Every choice by the site rules pins the room anew; every answer naming a box
// adds a row to the dispatch log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// GET /kelmoadmin/sdk/get_mcu?room_id=|device_addr=&access_token=|token=[&is_use_cascade=true]
// {"access_token":...,"addr":"host:port/gate","cluster_rest_addr":"host:port","msg":"success","ret":0}
void GetMcu(platform::http::Context& c);
// GET /kelmoadmin/sdk/config/serverinfo?uri_encode=yes&client_info=<Base64 JSON with "access_tocken">
void GetServerInfo(platform::http::Context& c);
// The text members of the client information in a raw request target: the
// query piece "client_info" taken as sent, percent-unescaped, then Base64 of
// a JSON object (white space skipped, the part before a fault kept). Members
// of another type are skipped; text that gives no JSON object gives none.
std::map<std::string, std::string> ClientInfoOf(std::string_view target);
// GET /kelmoadmin/sdk/mqtt/serverinfo: {"data":{"mqtt_tcp_addr","mqtt_ws_addr"},"msg":"success","ret":0}
void GetMqttServerInfo(platform::http::Context& c);
// GET /kelmoadmin/get_site_id: {"site_id":1}
void GetSiteId(platform::http::Context& c);

// The two addresses of a box for the client of a request.
struct ServerAddr {
  std::string cluster_rest_addr;  // the box's REST address, "domain:port"
  std::string addr;               // what the client connects to
};
// Built from the box's configuration rows, the request's "Originscheme"
// (exactly "https" selects the HTTPS ports) and "User-Agent" (exactly "SDK":
// the binary port, without "/gate").
ServerAddr getMcuServerAddr(platform::http::Context& c, const std::string& box_code);

// The live users of a box (site id, box code); GetBoxUserNum by default.
using BoxUserCounter = std::function<std::int64_t(std::int64_t site_id, const std::string& box_code)>;
// The boxes with no live users, in list order; when there are none, the boxes
// with the fewest users up to 10000, in list order. Boxes above 10000 users
// are never kept, so the result can be empty.
std::vector<model::RtcClusterBox> getLeaseUserNumBox(const std::vector<model::RtcClusterBox>& boxes,
                                                     const BoxUserCounter& count = {});
// A list of one box: the first of priority 0, else the first of the smallest
// priority. Empty for an empty list.
std::vector<model::RtcClusterBox> getHighestPriorityBox(const std::vector<model::RtcClusterBox>& boxes);

// One box of the cascade proxy list.
struct ProxyBox {
  std::string name;
  std::string boxCode;
  std::string cascadeServer;  // handed to SDK clients as "addr"
  std::string nodeDomain;
  std::string nodeHttpPort;
  std::string nodeHttpsPort;
  std::int64_t status = 0;  // 1: in service
};
// Where the installation keeps the cascade proxy list, relative to the
// working directory of the process.
inline constexpr char kProxyBoxFile[] = "../internal/controller/handler/kelmoapi/proxy.json";
// The list as the file holds it (a JSON array of objects; keys matched
// without regard to letter case, other keys ignored). A file that cannot be
// read, is not such a list, or has a member of another type is an error.
Result<std::vector<ProxyBox>> ReadProxyBoxes(const std::string& path = kProxyBoxFile);

}  // namespace kelmoadmin::controller::handler::kelmoapi
