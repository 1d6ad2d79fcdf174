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
// A link that answered within the last second is lent without a PING first:
// the PING would double the round trips of every command. Links idle longer
// are tested as usual.
inline constexpr std::chrono::milliseconds kFreshLink{1000};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::unique_ptr<Conn>> GetConn() = 0;
};

}  // namespace kelmoadmin::redislib
