// The routing engine: route groups, a middleware chain and exact matching of
// (method, decoded path).
//
//  - A matched route runs the global middleware registered before it, then its
//    handler.
//  - A path that matches no route (a wrong method included: never a 405) still
//    runs the global middleware; when nothing has answered by then, the answer
//    is 404 "404 page not found" (text/plain).
//  - When the path with or without a trailing "/" is a route of the request's
//    method, the answer is a redirect to that variant, query kept: 301 for
//    GET, 307 otherwise. No middleware runs.
//  - A route runs where it was registered to (RunOn, see Placement): by
//    default in a fiber of its own, on the I/O thread that read it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/context.h"

namespace kelmoadmin::platform::http {

class Engine;

// A prefix under which routes are registered.
class RouterGroup {
 public:
  RouterGroup(Engine* engine, std::string base) : engine_(engine), base_(std::move(base)) {}

  // Registers method + base joined with rel ("/kelmoadmin/" and "/a" give
  // "/kelmoadmin/a"). A second registration of the same method and path is a
  // programming error and throws std::logic_error.
  void Handle(std::string_view method, std::string_view rel, HandlerFunc handler, RunOn on = kDefaultPlacement);
  void GET(std::string_view rel, HandlerFunc handler, RunOn on = kDefaultPlacement) {
    Handle("GET", rel, std::move(handler), on);
  }
  void POST(std::string_view rel, HandlerFunc handler, RunOn on = kDefaultPlacement) {
    Handle("POST", rel, std::move(handler), on);
  }

  RouterGroup Group(std::string_view rel) const;
  const std::string& BasePath() const { return base_; }

 private:
  Engine* engine_;
  std::string base_;
};

// "a" joined with "b" by one "/", a trailing "/" of b kept.
std::string JoinPaths(std::string_view base, std::string_view rel);

class Engine {
 public:
  struct RouteInfo {
    std::string method;
    std::string path;
  };

  // Adds a global middleware step. It applies to the routes registered after
  // it and to requests that match no route.
  void Use(HandlerFunc step);
  RouterGroup Group(std::string_view prefix) { return RouterGroup(this, JoinPaths("/", prefix)); }
  void Handle(std::string_view method, std::string_view path, HandlerFunc handler, RunOn on = kDefaultPlacement);

  // Answers one request (the context holds the decoded, cleaned path).
  void Serve(Context& c);
  // Where the request's route runs; a request that matches no route runs
  // the middleware in a fiber.
  RunOn Placement(const Context& c) const;
  // True when the request matches a route registered with RunOn::kIoThread.
  bool RunsInline(const Context& c) const { return Placement(c) == RunOn::kIoThread; }

  // Registered routes in registration order.
  const std::vector<RouteInfo>& Routes() const { return routes_; }
  bool HasRoute(std::string_view method, const std::string& path) const;

 private:
  struct Entry {
    std::string method;
    HandlerChain chain;
    RunOn on = kDefaultPlacement;
  };

  const Entry* Find(std::string_view method, const std::string& path) const;

  HandlerChain middleware_;
  HandlerChain no_route_;
  std::unordered_map<std::string, std::vector<Entry>> table_;
  std::vector<RouteInfo> routes_;
};

}  // namespace kelmoadmin::platform::http
