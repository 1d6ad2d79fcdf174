// The top of the request road: a path that is not in its clean form (a "//",
// "." or ".." step) is answered 301 to the clean form, query kept; the plain
// endpoints match exact paths, for any method and without middleware; every
// other path goes to the engine. A plain endpoint runs where it was
// registered to (in a fiber unless said otherwise, as every route), an
// engine route where the engine says.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/http/context.h"
#include "platform/http/engine.h"

namespace kelmoadmin::platform::http {

// Whether CleanPath(p) == p, told without building the clean form: p starts
// with "/" and has no empty, "." or ".." step (a trailing "/" excepted).
bool IsCleanPath(std::string_view p);

class Mux {
 public:
  // An exact path served by handler alone.
  void Handle(std::string path, HandlerFunc handler, RunOn on = kDefaultPlacement) {
    exact_[std::move(path)] = Exact{std::move(handler), on};
  }
  // The engine that serves every other path (the one mounted on "/").
  void Mount(Engine* engine) { engine_ = engine; }

  void Serve(Context& c) const;
  // Where Serve() runs the request: its plain endpoint's or engine route's
  // place; a redirect to the clean path in a fiber.
  RunOn Placement(const Context& c) const;
  // Serve as a handler for the server, with Placement to tell the server
  // where each request runs.
  HandlerFunc Handler() const {
    return PlacedHandler{[this](Context& c) { Serve(c); }, [this](const Context& c) { return Placement(c); }};
  }

 private:
  struct Exact {
    HandlerFunc handler;
    RunOn on;
  };
  std::unordered_map<std::string, Exact> exact_;
  Engine* engine_ = nullptr;
};

}  // namespace kelmoadmin::platform::http
