#include "internal/controller/handler/adminapi/box.h"

#include "config/config.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::adminapi {

void GetMasterPort(platform::http::Context& c) {
  std::string_view host = c.Host();
  host = host.substr(0, host.find(':'));
  const std::string& port = config::Conf.MasterPort;
  std::string body;
  body.reserve(48 + host.size() + port.size());
  platform::json::Writer w(body);
  w.BeginObject();
  w.Key("master_port");
  std::string master;
  master.reserve(host.size() + 1 + port.size());
  master.append(host).append(":").append(port);
  w.String(master);
  w.Key("msg");
  w.String("success");
  w.Key("ret");
  w.Int(0);
  w.EndObject();
  c.JSON(200, std::move(body));
}

}  // namespace kelmoadmin::controller::handler::adminapi
