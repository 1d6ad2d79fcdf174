#include "handler/plain.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "handler/attachment.h"
#include "handler/rpc.h"
#include "handler/upload.h"
#include "log/log.h"

namespace kelmoadmin::handler {

platform::http::HandlerFunc InternalOnly(std::shared_ptr<const common::NetworkList> networks,
                                         platform::http::HandlerFunc handler) {
  return [networks = std::move(networks), handler = std::move(handler)](platform::http::Context& c) {
    if (!networks->Contains(c.ClientIP())) {
      c.SetStatus(403);
      return;
    }
    handler(c);
  };
}

void MountPlainEndpoints(platform::http::Mux& mux) {
  auto internal = config::InternalNetworks(config::Conf.InternalNetworks);
  using platform::http::RunOn;
  // The two reads wait on the database and Redis only, in a fiber as every
  // request unless it says otherwise; the upload writes and copies whole
  // files and the attachment opens one, on a worker.
  mux.Handle(std::string(kGetRoomPath), InternalOnly(internal, GetRoomInfo));
  mux.Handle(std::string(kCheckAuthPath), InternalOnly(internal, CheckAuth));
  mux.Handle(
      std::string(kUploadFilePath), [internal](platform::http::Context& c) { UploadFile(c, *internal); },
      RunOn::kWorker);
  mux.Handle(std::string(kAttachmentPath), Attachment, RunOn::kWorker);
}

}  // namespace kelmoadmin::handler
