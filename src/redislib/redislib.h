// The Redis client of the service: set up once at start in one of three
// modes, then one connection per command through seven command functions,
// and three more for sweeps over many keys.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/status.h"
#include "redislib/connection.h"

namespace kelmoadmin::redislib {

inline constexpr char kErrNotInitialized[] = "redisClient Not initialized";
inline constexpr char kErrUnknownType[] = "Redis Unknown type";
inline constexpr char kErrArgsNumber[] = "args number faiid";
inline constexpr char kErrNil[] = "redislib: nil returned";

using Duration = std::chrono::nanoseconds;
// One element of RedisSet's value list: the value, or a time-to-live.
using SetArg = std::variant<std::string, Duration>;

// Connects in the mode "alone", "sentinel" or "cluster" (compared exactly).
// For "alone" addrs is "host:port"; for the other two a comma-separated list,
// split at every comma with nothing trimmed. Any other mode creates no client
// and is no error: every later command fails with "redisClient Not initialized".
// Meant to run once at start, before any command; a later call replaces the client.
Status InitRedis(const std::string& mode, const std::string& password, const std::string& addrs);

// Drops the client, for the stop of the process once nothing sends commands
// any more: the pooled connections close, and every later command fails with
// "redisClient Not initialized" until InitRedis runs again.
void CloseRedis();

// A connection for one command: pooled in "alone" and "sentinel"; in
// "cluster" one that borrows from the pool of the node of the command's key
// and follows the cluster's redirections.
Result<std::unique_ptr<Conn>> getConn();

// The loads of the slot map in the mode "cluster" since InitRedis (the one
// at start included); 0 in the other modes.
long long SlotMapLoads();

// SET key value, or with a time-to-live SET key value EX seconds.
Status RedisSet(const std::string& key, const std::vector<SetArg>& values);
// GET key; a missing key is an error.
Result<std::string> RedisGet(const std::string& key);
// HSET key field value; a new or a replaced field both succeed.
Status RedisHset(const std::string& key, const std::string& field, std::string_view value);
// HGET key field; a missing key or field is an error.
Result<std::string> RedisHget(const std::string& key, const std::string& field);
// HGETALL key; a missing key gives an empty map.
Result<std::map<std::string, std::string>> RedisGetAll(const std::string& key);
// HDEL key field; removing nothing succeeds.
Status RedisHdel(const std::string& key, const std::string& field);
// EXPIRE key seconds (the duration cut toward zero); a missing key succeeds.
Status RedisExpire(const std::string& key, Duration ttl);

// Commands over many keys, for the rare sweeps of the keyspace (never on
// the path of a request that only reads its own keys). Each sends one
// command per key, pipelined: in the modes "alone" and "sentinel" on one
// link, in the mode "cluster" on one link per node of the keys' slots.

// Every key of the given type over the whole keyspace of every master: the
// server of the mode "alone", the master the Sentinels name, each master of
// the cluster (its slot map loaded anew first). Each step sends SCAN cursor
// COUNT count TYPE type to one master and hands the keys of its reply to
// on_keys (none for a step that gave none); SCAN may give a key twice, and a
// key written or moved to another master during the scan may be missed. An
// error of a step or of on_keys ends the scan with that error.
Status RedisScan(const std::string& type, int count,
                 const std::function<Status(const std::vector<std::string>& keys)>& on_keys);
// HGET key field of each pair: one value per pair, in order; nothing where
// the key or field is missing or the key holds no hash (any longer). Any
// other error reply fails the call.
Result<std::vector<std::optional<std::string>>> RedisHgets(
    const std::vector<std::pair<std::string, std::string>>& pairs);
// DEL of each key; a key already gone is no error. No keys: nothing sent.
Status RedisDel(const std::vector<std::string>& keys);

// The comma split of the address setting: pieces kept as they stand.
std::vector<std::string> SplitAddrs(const std::string& text);

}  // namespace kelmoadmin::redislib
