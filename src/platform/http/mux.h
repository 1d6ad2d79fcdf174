// The top of the request road: a path that is not in its clean form (a "//",
// "." or ".." step) is answered 301 to the clean form, query kept; the plain
// endpoints match exact paths, for any method and without middleware; every
// other path goes to the engine.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/http/context.h"
#include "platform/http/engine.h"

namespace kelmoadmin::platform::http {

class Mux {
 public:
  // An exact path served by handler alone.
  void Handle(std::string path, HandlerFunc handler) { exact_[std::move(path)] = std::move(handler); }
  // The engine that serves every other path (the one mounted on "/").
  void Mount(Engine* engine) { engine_ = engine; }

  void Serve(Context& c) const;
  // Serve as a handler for the server.
  HandlerFunc Handler() const {
    return [this](Context& c) { Serve(c); };
  }

 private:
  std::unordered_map<std::string, HandlerFunc> exact_;
  Engine* engine_ = nullptr;
};

}  // namespace kelmoadmin::platform::http
