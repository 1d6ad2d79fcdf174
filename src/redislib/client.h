// What the three deployment modes have in common: they lend connections.
#pragma once

#include <chrono>
#include <memory>

#include "common/status.h"
#include "redislib/connection.h"

namespace kelmoadmin::redislib {

// Data links get a read and write time-out, so a server that stops
// answering turns into an error instead of a request thread that hangs.
inline constexpr std::chrono::milliseconds kDataTimeout{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{500};
// Every idle link is tested with a PING before it is lent (0: no link counts
// as fresh). Raising this lends links that answered within that time without
// the PING, which halves the round trips of a command but hands a caller a
// link that may have broken since.
inline constexpr std::chrono::milliseconds kFreshLink{0};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::unique_ptr<Conn>> GetConn() = 0;
};

}  // namespace kelmoadmin::redislib
