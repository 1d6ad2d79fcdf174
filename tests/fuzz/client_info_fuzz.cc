// The client information of the SDK's server-information route, read from a
// raw request target. Besides "never crash": information that was read,
// written again as Base64 of a JSON object and escaped into a target, reads
// back as the same members.
#include <map>
#include <string>

#include <boost/json/object.hpp>

#include "common/util.h"
#include "fuzz_check.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "platform/http/url.h"
#include "platform/json/writer.h"

using kelmoadmin::controller::handler::kelmoapi::ClientInfoOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kelmoadmin::fuzz::Text(data, size);
  const std::map<std::string, std::string> info = ClientInfoOf(in);

  boost::json::object obj;
  for (const auto& [k, v] : info) obj[k] = v;
  const std::string piece =
      kelmoadmin::platform::http::QueryEscape(kelmoadmin::common::Base64Encode(kelmoadmin::platform::json::Dump(obj)));
  const std::string target = "/kelmoadmin/sdk/config/serverinfo?uri_encode=yes&client_info=" + piece;
  FUZZ_CHECK(ClientInfoOf(target) == info, "written client information reads back");
  return 0;
}
