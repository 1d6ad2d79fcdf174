#include "platform/http/engine.h"

#include <stdexcept>

namespace kelmoadmin::platform::http {

std::string JoinPaths(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  std::string joined = CleanPath(std::string(base) + "/" + std::string(rel));
  if (rel.back() == '/' && joined.back() != '/') joined.push_back('/');
  return joined;
}

void RouterGroup::Handle(std::string_view method, std::string_view rel, HandlerFunc handler, RunOn on) {
  engine_->Handle(method, JoinPaths(base_, rel), std::move(handler), on);
}

RouterGroup RouterGroup::Group(std::string_view rel) const { return RouterGroup(engine_, JoinPaths(base_, rel)); }

void Engine::Use(HandlerFunc step) {
  middleware_.push_back(step);
  no_route_.push_back(std::move(step));
}

void Engine::Handle(std::string_view method, std::string_view path, HandlerFunc handler, RunOn on) {
  if (path.empty() || path.front() != '/') throw std::logic_error("route path must begin with '/'");
  auto& entries = table_[std::string(path)];
  for (const auto& e : entries)
    if (e.method == method)
      throw std::logic_error("route " + std::string(method) + " " + std::string(path) + " registered twice");
  HandlerChain chain = middleware_;
  chain.push_back(std::move(handler));
  entries.push_back(Entry{std::string(method), std::move(chain), on});
  routes_.push_back(RouteInfo{std::string(method), std::string(path)});
}

const Engine::Entry* Engine::Find(std::string_view method, const std::string& path) const {
  auto it = table_.find(path);
  if (it == table_.end()) return nullptr;
  for (const auto& e : it->second)
    if (e.method == method) return &e;
  return nullptr;
}

RunOn Engine::Placement(const Context& c) const {
  const Entry* e = Find(c.Method(), c.Path());
  return e != nullptr ? e->on : kDefaultPlacement;
}

bool Engine::HasRoute(std::string_view method, const std::string& path) const { return Find(method, path) != nullptr; }

void Engine::Serve(Context& c) {
  const std::string& path = c.Path();
  if (const Entry* e = Find(c.Method(), path)) {
    c.Run(e->chain);
    return;
  }
  if (c.Method() != "CONNECT" && path != "/" && !path.empty()) {
    std::string variant = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    if (Find(c.Method(), variant)) {
      std::string location = PathEscape(variant);
      if (!c.RawQuery().empty()) location.append("?").append(c.RawQuery());
      c.Redirect(c.Method() == "GET" ? 301 : 307, location);
      return;
    }
  }
  c.PresetStatus(404);
  c.Run(no_route_);
  if (!c.Written() && c.ResponseStatus() == 404) c.Data(404, "text/plain", "404 page not found");
}

}  // namespace kelmoadmin::platform::http
