// A MariaDB server that one test starts for itself on a free loopback port,
// for cases that change the server's state (freezing it with SIGSTOP) and
// must not disturb the tests that share the servers of scripts/servers.sh.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/redis_procs.h"

namespace kelmoadmin::testsupport {

class PrivateMariaDb {
 public:
  // Creates a data directory and starts the server with a TCP user
  // "kelmo"/password(); throws when it does not come up.
  PrivateMariaDb();
  // Continues a frozen server, then ends it.
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string user() const { return "kelmo"; }
  std::string password() const { return password_; }
  pid_t pid() const { return pid_; }

  // SIGSTOP and SIGCONT: the server keeps its connections but answers nothing.
  void Freeze();
  void Thaw();

  // SIGTERM and a wait for the end: a server that was stopped. Start brings
  // it back on the same port with the same data; false when it does not come up.
  void Stop();
  bool Start();
  bool running() const { return pid_ > 0; }

 private:
  // Starts mariadbd on port_ and waits until it takes a session.
  bool Launch();

  TempDir dir_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool frozen_ = false;
};

// Thaws a frozen server when it goes out of scope, however the scope is left.
class ThawGuard {
 public:
  explicit ThawGuard(PrivateMariaDb& db) : db_(db) { db_.Freeze(); }
  ~ThawGuard() { db_.Thaw(); }
  ThawGuard(const ThawGuard&) = delete;
  ThawGuard& operator=(const ThawGuard&) = delete;

 private:
  PrivateMariaDb& db_;
};

}  // namespace kelmoadmin::testsupport
