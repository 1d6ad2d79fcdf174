// The HTTP/1.1 server: asynchronous I/O threads that read and write, and
// that run each request in a fiber of its own, whose waits on a database,
// Redis, the cluster service or a box suspend that fiber only and never stall
// another connection; a worker pool for the requests that must have a thread.
//
// Per connection: keep-alive, one request at a time; header limit and body
// limit (413 beyond it; the request is not read further); "Expect:
// 100-continue" answered before the body is read. The time limit
// (idle_timeout) runs from the last byte received while a connection waits
// for or reads a request, however long the request takes as a whole, and
// from the start of an answer's write while the client does not take it; a
// connection past it is closed. A client that sends requests but reads no
// answers is read no further once a few dozen of them wait unsent, so the
// write time limit closes it. Bodies of the spill paths may be larger and go to a
// temporary file once they pass the body limit (or have no declared length);
// the context maps that file when the handler reads the body and removes it
// afterwards. A target with a bad percent escape is answered 400 before any
// handler runs.
//
// Framing is strict, since a proxy in front may read it otherwise: a
// Transfer-Encoding whose last coding is not chunked (or that names chunked
// twice), a Content-Length beside a Transfer-Encoding, or two Host headers
// are answered 400 and the connection is closed.
//
// Where a request runs, a PlacedHandler (Mux::Handler()) says (RunOn): in a
// fiber on the I/O thread that read it, on the I/O thread itself for one that
// waits on nothing, or on the worker pool, whose `workers` threads grow
// while every worker is busy up to `max_workers` and shrink back when idle.
// The worker pool also runs what fibers hand off (fiber::Blocking) and sends
// answer files. Any other handler runs every request in a fiber. When no
// fiber can be had (the cap of live fibers, `max_fibers`, or no memory for a
// stack) the request is answered 503 and its connection closed.
//
// The I/O threads (named "kelmo-io") are one per core the process may use,
// its CPU affinity (fiber::UsableCores), unless `io_threads` sets them.
// Every I/O thread accepts on the one listening socket and sweeps its own
// connections, so a thread held up by a request never keeps a new
// connection from the others. The threads fill up in order, 16 connections
// each, before the connections spread over all of them: a thread with a few
// busy connections would pay a wake-up for nearly every request, and the
// threads a light load leaves idle cost nothing. Open connections are capped, one count for
// all threads: one accepted over the cap is closed at once. After a failed
// accept (no descriptors left, no memory) that thread waits, from 5 ms
// doubling up to 1 s, before it tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/http/context.h"

namespace kelmoadmin::platform::http {

// The most handler threads at once, while every resident one is busy.
inline constexpr size_t kDefaultMaxWorkers = 4096;
// The most open connections.
inline constexpr size_t kDefaultMaxConnections = 10000;
// Whatever the cap, connections take at most this share (in percent) of the
// process's descriptor limit; the rest stays for the database, Redis, the
// cluster service, the boxes and files.
inline constexpr size_t kConnectionShareOfDescriptors = 75;

struct ServerOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 9050;                             // 0: any free port (see Server::Port)
  size_t io_threads = 0;                            // 0: one per core the process may use
  size_t workers = 256;                             // resident handler threads
  size_t max_workers = kDefaultMaxWorkers;          // handler threads at most (at least workers)
  size_t max_connections = kDefaultMaxConnections;  // see kConnectionShareOfDescriptors
  size_t header_limit = 64 << 10;
  uint64_t body_limit = 32 << 20;
  std::vector<std::string> spill_paths;  // exact request paths whose large bodies spill to a file
  uint64_t spill_body_limit = 4ull << 30;
  std::string spill_dir;  // "" : $TMPDIR, else /tmp
  std::chrono::seconds idle_timeout{60};
  size_t max_fibers = 0;  // live fibers of the process at most; 0: fiber::DefaultMaxFibers()
};

class Server {
 public:
  Server(ServerOptions options, HandlerFunc serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error names the address ("listen tcp 0.0.0.0:9050: ...").
  kelmoadmin::Status Listen();
  // The bound port (after Listen).
  uint16_t Port() const;
  // Starts the I/O threads, the worker pool and accepting.
  void Start();
  // The graceful part of a stop: stops accepting (connections the kernel
  // has taken already are still served), answers every request that
  // reaches it (each answer from now on with "Connection: close"), closes a
  // connection that waits for a request once it has waited a grace of two
  // seconds without one, ends the waits of the requests still running a
  // little before the bound (their answers then carry the error of the
  // wait), and waits up to `bound` for the connections to end. False when
  // some were still open at the bound.
  bool Drain(std::chrono::milliseconds bound);
  // Stops accepting, drops the open connections, waits for running handlers.
  void Stop();

  struct Impl;  // shared with the connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelmoadmin::platform::http
