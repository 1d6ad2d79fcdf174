// File work of request paths, off the I/O threads: on the file pool
// (fiber::FilePool) when called in a fiber, in place on any other thread.
#pragma once

#include <string>
#include <utility>

#include "platform/fiber/task_pool.h"

namespace kelmoadmin::controller::handler {

// Runs fn, which reads, writes or looks up files, where file work belongs.
template <class F>
auto FileWork(F&& fn) {
  return platform::fiber::FilePool().Run(std::forward<F>(fn));
}

// A whole file as read from disk.
struct FileText {
  enum class Failed { kNone, kOpen, kRead };
  Failed failed = Failed::kNone;
  std::string error;  // the system's text of the failure
  std::string text;
  bool ok() const { return failed == Failed::kNone; }
};

// Reads the regular file at path whole. Anything else there (a FIFO, a
// device) fails at the open without being read, so no request waits on a
// writer that may never come.
FileText ReadWholeFile(const std::string& path);

}  // namespace kelmoadmin::controller::handler
