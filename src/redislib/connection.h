// One TCP link to a Redis server (hiredis underneath) and the replies it reads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::redislib {

// A reply of the server, copied out of hiredis so it can outlive the link.
struct Reply {
  enum class Type { kNil, kStatus, kError, kInteger, kString, kArray };
  Type type = Type::kNil;
  std::string str;              // kStatus, kError, kString
  long long integer = 0;        // kInteger
  std::vector<Reply> elements;  // kArray

  bool is_error() const { return type == Type::kError; }
  static Reply Status(std::string s) { return Reply{Type::kStatus, std::move(s), 0, {}}; }
  static Reply Error(std::string s) { return Reply{Type::kError, std::move(s), 0, {}}; }
  static Reply Integer(long long n) { return Reply{Type::kInteger, {}, n, {}}; }
  static Reply String(std::string s) { return Reply{Type::kString, std::move(s), 0, {}}; }
};

// How a new link is opened. An absent time-out waits as long as the system does.
struct DialOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> rw_timeout;
  std::string password;  // AUTH right after connecting when not empty
};

// The two directions of a link, for callers that share it (a pool's lane,
// pool.h): commands are queued and leave with Send; replies come in with
// Receive and are taken one by one. Nothing here waits: the caller waits on
// Fd() for what it needs, at most Timeout() each time.
class Pipe {
 public:
  virtual ~Pipe() = default;
  virtual int Fd() const = 0;
  virtual std::optional<std::chrono::milliseconds> Timeout() const = 0;
  // Adds a command to what leaves with the next Send.
  virtual Status Queue(const std::vector<std::string>& argv) = 0;
  virtual bool Unsent() const = 0;
  // Writes as much of what is queued as the socket takes now.
  virtual Status Send() = 0;
  // Reads what has come, if anything.
  virtual Status Receive() = 0;
  // A reply read whole already, if there is one.
  virtual Result<std::optional<Reply>> Take() = 0;
  // The link is of no further use: the error its commands get.
  virtual std::string Fail(bool timed_out) = 0;
};

// A raw link. Not safe for concurrent use; pools hand each one to one caller at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends one command and reads its reply. Transport failures are errors and
  // leave the link broken; error replies of the server are replies of type kError.
  virtual Result<Reply> Do(const std::vector<std::string>& argv) = 0;
  // PING, then the command. *ping tells whether the PING succeeded (an error
  // reply counts as failure); only then is the result the command's. After a
  // failed PING the command may or may not have run and the link is of no
  // further use. Links that can send both in one write do so.
  virtual Result<Reply> DoAfterPing(const std::vector<std::string>& argv, Status* ping);
  // Sends the commands and reads their replies, one per command in order.
  // Links that can send them all in one write and read the replies after
  // do so (a pipeline). A transport failure fails the whole batch and leaves
  // the link broken; which commands ran is then unknown.
  virtual Result<std::vector<Reply>> DoPipeline(std::span<const std::vector<std::string>> cmds);
  virtual bool broken() const = 0;
  // The last transport failure was a read or write time-out.
  virtual bool timed_out() const = 0;
  virtual const std::string& addr() const = 0;
  // Its directions apart, for a link that can be shared; null otherwise.
  virtual Pipe* pipe() { return nullptr; }
};

// A connection lent to one caller for one or more commands. Destroying it
// gives the link back (pooled kinds) or closes it.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<Reply> Do(const std::vector<std::string>& argv) = 0;
  // The commands with one reply each, in order; pooled and cluster
  // connections pipeline them. Here: one Do after the other.
  virtual Result<std::vector<Reply>> DoAll(const std::vector<std::vector<std::string>>& cmds);
};

// Opens a link to "host:port" ("[v6]:port" too) and authenticates when a password is set.
Result<std::unique_ptr<Connection>> Dial(const std::string& addr, const DialOptions& opts);

// A test seam: the next allocations of the kind named (the library's context
// of a new link, the formatting of a command, a reply as it is read), as
// many as `times`, fail as when memory runs out.
enum class RedisAllocation { kNone, kContext, kCommand, kReply };
void FailNextRedisAllocationForTest(RedisAllocation which, int times = 1);

// Splits "host:port" at the last colon; false when there is no usable port.
bool SplitHostPort(const std::string& addr, std::string* host, int* port);

}  // namespace kelmoadmin::redislib
