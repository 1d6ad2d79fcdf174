#include "platform/http/mux.h"

namespace kelmoadmin::platform::http {

void Mux::Serve(Context& c) const {
  if (c.Method() != "CONNECT") {
    std::string clean = CleanPath(c.Path());
    if (clean != c.Path()) {
      std::string location = PathEscape(clean);
      if (!c.RawQuery().empty()) location.append("?").append(c.RawQuery());
      c.Redirect(301, location);
      return;
    }
  }
  if (!exact_.empty()) {
    auto it = exact_.find(c.Path());
    if (it != exact_.end()) {
      it->second(c);
      return;
    }
  }
  if (engine_) {
    engine_->Serve(c);
    return;
  }
  c.Data(404, "text/plain; charset=utf-8", "404 page not found\n");
}

bool Mux::RunsInline(const Context& c) const {
  return engine_ != nullptr && c.Method() != "CONNECT" && engine_->RunsInline(c) && !exact_.count(c.Path()) &&
         CleanPath(c.Path()) == c.Path();
}

}  // namespace kelmoadmin::platform::http
