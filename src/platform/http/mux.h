// The top of the request road: a path that is not in its clean form (a "//",
// "." or ".." step) is answered 301 to the clean form, query kept; the plain
// endpoints match exact paths, for any method and without middleware; every
// other path goes to the engine. Only a request for an engine route marked
// RunOn::kIoThread runs inline; the plain endpoints run on a worker.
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
  void Handle(std::string path, HandlerFunc handler) { exact_[std::move(path)] = std::move(handler); }
  // The engine that serves every other path (the one mounted on "/").
  void Mount(Engine* engine) { engine_ = engine; }

  void Serve(Context& c) const;
  // Whether Serve() would answer the request from an engine route marked
  // RunOn::kIoThread.
  bool RunsInline(const Context& c) const;
  // Serve as a handler for the server, with RunsInline to tell the server
  // which requests need no worker.
  HandlerFunc Handler() const {
    return InlineAwareHandler{[this](Context& c) { Serve(c); }, [this](const Context& c) { return RunsInline(c); }};
  }

 private:
  std::unordered_map<std::string, HandlerFunc> exact_;
  Engine* engine_ = nullptr;
};

}  // namespace kelmoadmin::platform::http
