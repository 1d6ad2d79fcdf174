// What the three deployment modes have in common: they lend connections.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/status.h"
#include "redislib/connection.h"

namespace kelmoadmin::redislib {

// Data links get a read and write time-out, so a server that stops
// answering turns into an error instead of a request thread that hangs.
inline constexpr std::chrono::milliseconds kDataTimeout{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{500};
// A command that finds every link of a limited pool lent waits this long for
// one, no longer than it would wait for its own reply: a burst of requests
// queues for the links instead of failing, and only a server that keeps the
// links busy that long (stalled, or far too slow) fails the commands behind.
inline constexpr std::chrono::milliseconds kPoolWait = kDataTimeout;
// A link given back less than this long ago is lent without the PING (the
// ROLE check of the mode "sentinel" is still run on every link lent): under
// load links come back and go out again within milliseconds, and a test of
// each would double the round trips of a command. Such a link that turns out
// broken on its first command is replaced at once, as after a failed PING.
inline constexpr std::chrono::milliseconds kFreshLink{1000};
// Links above the resident idle ones stay in the pool while they are used
// and are closed after this long idle: a steady load keeps its links and
// opens none, and what a burst opened is closed soon after it.
inline constexpr std::chrono::milliseconds kSurplusIdle{30000};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::unique_ptr<Conn>> GetConn() = 0;
  // Runs fn on a link to each master that holds keys, one after the other,
  // and stops at its first error: here the one server that GetConn reaches
  // (in the mode "sentinel" the master, as the link's ROLE check makes sure).
  virtual Status EachMaster(const std::function<Status(Conn&)>& fn) {
    auto conn = GetConn();
    if (!conn.ok()) return conn.status();
    return fn(**conn);
  }
};

}  // namespace kelmoadmin::redislib
