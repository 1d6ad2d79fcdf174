#include "platform/http/mux.h"

namespace kelmoadmin::platform::http {

bool IsCleanPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  size_t i = 1;
  while (i < p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view el = p.substr(i, slash - i);
    if ((el.empty() && slash < p.size()) || el == "." || el == "..") return false;
    i = slash + 1;
  }
  return true;
}

void Mux::Serve(Context& c) const {
  // Almost every path is clean already: it is told so without a copy.
  if (c.Method() != "CONNECT" && !IsCleanPath(c.Path())) {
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
      it->second.handler(c);
      return;
    }
  }
  if (engine_) {
    engine_->Serve(c);
    return;
  }
  c.Data(404, "text/plain; charset=utf-8", "404 page not found\n");
}

RunOn Mux::Placement(const Context& c) const {
  if (c.Method() != "CONNECT" && !IsCleanPath(c.Path())) return kDefaultPlacement;
  if (!exact_.empty()) {
    auto it = exact_.find(c.Path());
    if (it != exact_.end()) return it->second.on;
  }
  return engine_ != nullptr ? engine_->Placement(c) : kDefaultPlacement;
}

}  // namespace kelmoadmin::platform::http
