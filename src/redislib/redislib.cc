/*
 * Runs Redis commands for the service over one process-wide client. InitRedis picks the client by
 * mode and tests it with a ping; after that each command borrows a connection, sends an argument
 * vector and turns the typed reply into a Status or a Result. Single-key commands other than
 * RedisSet go through Send, batches go through SendAll, and RedisScan hands each master to
 * ScanMaster. The globals below carry no lock, so InitRedis and CloseRedis must not overlap with
 * commands.
 */
#include "redislib/redislib.h"

#include "redislib/alone.h"
#include "redislib/cluster.h"
#include "redislib/sentinel.h"

namespace kelmoadmin::redislib {
namespace {

// Written by InitRedis before the service takes requests, read-only afterwards.
std::string redis_type;
std::string redis_password;
std::string redis_addrs;
std::shared_ptr<Client> redisClient;

Status init_Redis_alone(const std::string& password, const std::string& addr) {
  auto client = std::make_shared<redis_alone>(redisAloneConnOpt{5, addr, 64, password});
  // Stored before the ping: a server that is down at start makes this function fail, yet the
  // client stays in place and later commands can still try it.
  redisClient = client;
  auto conn = client->GetConn();
  if (!conn.ok()) return conn.status();
  return Ping(**conn);
}

Status init_redis_sentinel(const std::vector<std::string>& addrs) {
  auto client = std::make_shared<sentinelclient>(addrs);
  redisClient = client;
  auto conn = client->GetConn();
  if (!conn.ok()) return conn.status();
  return Ping(**conn);
}

Status init_redis_cluster(const std::string& password, const std::vector<std::string>& nodes) {
  ClusterOptions opts;
  opts.start_nodes = nodes;
  // The commands of all request threads borrow from these pools: at most 64
  // links to a node, and a command beyond them waits for one.
  opts.create_pool = [password](const std::string& addr) {
    // The password is captured by value because the options, and this closure with them, move into
    // the cluster and outlive the function's arguments.
    return new_redis_alone_pool(redisAloneConnOpt{5, addr, 64, password});
  };
  auto cluster = Cluster::Create(std::move(opts));
  redisClient = std::make_shared<ClusterClient>(cluster);
  // The slot map is loaded before a connection is asked for, so a cluster that cannot be reached
  // fails here with the error of the load. The client is already stored by then, as in the other
  // modes.
  if (Status st = cluster->Refresh(); !st.ok()) return st;
  auto conn = cluster->Get();
  if (!conn.ok()) return conn.status();
  return Ping(**conn);
}

// The server's error replies become errors; everything else is handed on.
Result<Reply> Send(const std::vector<std::string>& argv) {
  // The connection is borrowed for this one command and given up when Send returns.
  auto conn = getConn();
  if (!conn.ok()) return conn.status();
  auto reply = (*conn)->Do(argv);
  // A failed Result holds no reply to look into, so this test has to come before is_error.
  if (!reply.ok()) return reply;
  if (reply->is_error()) return Result<Reply>::Error(reply->str);
  return reply;
}

std::string TypeName(Reply::Type t) {
  switch (t) {
    case Reply::Type::kNil:
      return "nil";
    case Reply::Type::kStatus:
      return "status";
    case Reply::Type::kError:
      return "error";
    case Reply::Type::kInteger:
      return "integer";
    case Reply::Type::kString:
      return "string";
    case Reply::Type::kArray:
      return "array";
  }
  return "unknown";
}

// Status replies count as text because SET answers with the status OK, which RedisSet passes
// through here. Nil becomes kErrNil, so callers can tell a missing key from a reply of the wrong
// type.
Result<std::string> AsString(const Reply& r) {
  switch (r.type) {
    case Reply::Type::kString:
    case Reply::Type::kStatus:
      return r.str;
    case Reply::Type::kNil:
      return Result<std::string>::Error(kErrNil);
    default:
      return Result<std::string>::Error("redislib: unexpected reply of type " + TypeName(r.type) + " for a text");
  }
}

// Looks at the type alone and drops the number. That is why HSET succeeds with 1 for a new field
// and with 0 for a replaced one.
Status AsInteger(const Reply& r) {
  if (r.type == Reply::Type::kInteger) return Status::Ok();
  if (r.type == Reply::Type::kNil) return Status::Error(kErrNil);
  return Status::Error("redislib: unexpected reply of type " + TypeName(r.type) + " for an integer");
}

// Sends the commands through one connection of getConn, pipelined.
Result<std::vector<Reply>> SendAll(const std::vector<std::vector<std::string>>& cmds) {
  auto conn = getConn();
  if (!conn.ok()) return conn.status();
  // Error replies stay inside the vector here, unlike in Send, so each caller decides which of
  // them fail the batch.
  return (*conn)->DoAll(cmds);
}

// One SCAN over a master's keyspace, from cursor 0 until it gives 0 again.
Status ScanMaster(Conn& conn, const std::string& type, int count,
                  const std::function<Status(const std::vector<std::string>&)>& on_keys) {
  const std::string step_count = std::to_string(count);
  // The cursor stays text and goes back exactly as the server gave it. As "0" means both start and
  // end, the loop tests it only after a step: replies with cursors "17" and then "0" make two
  // steps.
  std::string cursor = "0";
  do {
    auto reply = conn.Do({"SCAN", cursor, "COUNT", step_count, "TYPE", type});
    if (!reply.ok()) return reply.status();
    if (reply->is_error()) return Status::Error(reply->str);
    // The size is tested before the elements are indexed; the order of these conditions keeps a
    // short array from being read past its end.
    if (reply->type != Reply::Type::kArray || reply->elements.size() != 2 ||
        reply->elements[0].type != Reply::Type::kString || reply->elements[1].type != Reply::Type::kArray) {
      return Status::Error("redislib: unexpected reply of type " + TypeName(reply->type) + " for a SCAN step");
    }
    cursor = reply->elements[0].str;
    // The step's keys are gathered and checked before on_keys sees them, so a bad key withholds
    // its whole step, while earlier steps have already been handed over.
    std::vector<std::string> keys;
    keys.reserve(reply->elements[1].elements.size());
    for (Reply& key : reply->elements[1].elements) {
      if (key.type != Reply::Type::kString) return Status::Error("redislib: a SCAN step gave a key that is not a text");
      keys.push_back(std::move(key.str));
    }
    // An empty step does not end the scan: with a TYPE filter a step may match nothing while the
    // cursor still points further.
    if (!keys.empty()) {
      if (Status st = on_keys(keys); !st.ok()) return st;
    }
  } while (cursor != "0");
  return Status::Ok();
}

// The cast cuts toward zero: 90.7 s gives 90, and 900 ms gives 0.
long long WholeSeconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

// Gives one piece more than there are commas, so the result is never empty: "a:1,b:2" gives "a:1"
// and "b:2", "a:1," gives "a:1" and an empty piece, and an empty text gives one empty piece.
std::vector<std::string> SplitAddrs(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

Status InitRedis(const std::string& mode, const std::string& password, const std::string& addrs) {
  redis_type = mode;
  redis_password = password;
  redis_addrs = addrs;
  // The old client goes before the mode is looked at, so an unknown mode leaves none behind and
  // ActiveClient answers with kErrNotInitialized.
  redisClient.reset();
  if (mode == "alone") return init_Redis_alone(password, addrs);
  if (mode == "sentinel") return init_redis_sentinel(SplitAddrs(addrs));
  if (mode == "cluster") return init_redis_cluster(password, SplitAddrs(addrs));
  return Status::Ok();
}

void CloseRedis() { redisClient.reset(); }

// The client that getConn lends from, or the error getConn gives.
Result<Client*> ActiveClient() {
  if (!redisClient) return Result<Client*>::Error(kErrNotInitialized);
  if (redis_type == "alone" || redis_type == "sentinel" || redis_type == "cluster") return redisClient.get();
  return Result<Client*>::Error(kErrUnknownType);
}

Result<std::unique_ptr<Conn>> getConn() {
  auto client = ActiveClient();
  if (!client.ok()) return client.status();
  return (*client)->GetConn();
}

long long SlotMapLoads() {
  // The cast of a null pointer gives null, so this also returns 0 when there is no client.
  auto* cluster = dynamic_cast<ClusterClient*>(redisClient.get());
  return cluster ? cluster->cluster().LoadCount() : 0;
}

Status RedisSet(const std::string& key, const std::vector<SetArg>& values) {
  // Borrowed before the values are checked, so without a client that error comes first, even for
  // wrong arguments.
  auto conn = getConn();
  if (!conn.ok()) return conn.status();
  std::vector<std::string> argv;
  // The number of values picks the form: one text sends SET key value, and a text followed by 90 s
  // adds EX 90. The order is fixed, and no value or more than two give kErrArgsNumber.
  if (values.size() == 1) {
    const auto* value = std::get_if<std::string>(&values[0]);
    if (value == nullptr) return Status::Error("redislib: the value of SET must be a text");
    argv = {"SET", key, *value};
  } else if (values.size() == 2) {
    const auto* value = std::get_if<std::string>(&values[0]);
    const auto* ttl = std::get_if<Duration>(&values[1]);
    if (value == nullptr || ttl == nullptr) {
      return Status::Error("redislib: SET takes a text value and a time-to-live");
    }
    argv = {"SET", key, *value, "EX", std::to_string(WholeSeconds(*ttl))};
  } else {
    return Status::Error(kErrArgsNumber);
  }
  auto reply = (*conn)->Do(argv);
  if (!reply.ok()) return reply.status();
  if (reply->is_error()) return Status::Error(reply->str);
  auto text = AsString(*reply);
  return text.ok() ? Status::Ok() : text.status();
}

Result<std::string> RedisGet(const std::string& key) {
  auto reply = Send({"GET", key});
  if (!reply.ok()) return reply.status();
  return AsString(*reply);
}

Status RedisHset(const std::string& key, const std::string& field, std::string_view value) {
  auto reply = Send({"HSET", key, field, std::string(value)});
  if (!reply.ok()) return reply.status();
  return AsInteger(*reply);
}

Result<std::string> RedisHget(const std::string& key, const std::string& field) {
  auto reply = Send({"HGET", key, field});
  if (!reply.ok()) return reply.status();
  return AsString(*reply);
}

Result<std::map<std::string, std::string>> RedisGetAll(const std::string& key) {
  using R = Result<std::map<std::string, std::string>>;
  auto reply = Send({"HGETALL", key});
  if (!reply.ok()) return reply.status();
  if (reply->type == Reply::Type::kNil) return R::Error(kErrNil);
  if (reply->type != Reply::Type::kArray) {
    return R::Error("redislib: unexpected reply of type " + TypeName(reply->type) + " for a map");
  }
  // The reply lists fields and values in turn, so a, 1, b, 2 becomes a=1 and b=2. The even count
  // is what makes reading element i + 1 below valid.
  if (reply->elements.size() % 2 != 0) return R::Error("redislib: a map reply needs an even number of values");
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < reply->elements.size(); i += 2) {
    const Reply& k = reply->elements[i];
    const Reply& v = reply->elements[i + 1];
    if (k.type != Reply::Type::kString || v.type != Reply::Type::kString) {
      return R::Error("redislib: a map reply holds a value that is not a text");
    }
    out.emplace(k.str, v.str);
  }
  return out;
}

Status RedisHdel(const std::string& key, const std::string& field) {
  auto reply = Send({"HDEL", key, field});
  if (!reply.ok()) return reply.status();
  return AsInteger(*reply);
}

// A ttl under one second is sent as 0, and EXPIRE with 0 removes the key at once.
Status RedisExpire(const std::string& key, Duration ttl) {
  auto reply = Send({"EXPIRE", key, std::to_string(WholeSeconds(ttl))});
  if (!reply.ok()) return reply.status();
  return AsInteger(*reply);
}

Status RedisScan(const std::string& type, int count,
                 const std::function<Status(const std::vector<std::string>& keys)>& on_keys) {
  auto client = ActiveClient();
  if (!client.ok()) return client.status();
  // The lambda borrows type and on_keys by reference, for the length of this call. It runs once
  // per master, so on_keys sees the keys of one master after those of another, with no mark
  // between them.
  return (*client)->EachMaster([&](Conn& conn) { return ScanMaster(conn, type, count, on_keys); });
}

Result<std::vector<std::optional<std::string>>> RedisHgets(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  using R = Result<std::vector<std::optional<std::string>>>;
  std::vector<std::optional<std::string>> out;
  if (pairs.empty()) return out;
  std::vector<std::vector<std::string>> cmds;
  cmds.reserve(pairs.size());
  for (const auto& [key, field] : pairs) cmds.push_back({"HGET", key, field});
  auto replies = SendAll(cmds);
  if (!replies.ok()) return replies.status();
  out.reserve(pairs.size());
  // Replies are matched to pairs by position alone, so each case must add exactly one entry or
  // leave the function.
  for (Reply& r : *replies) {
    switch (r.type) {
      case Reply::Type::kString:
        out.emplace_back(std::move(r.str));
        break;
      case Reply::Type::kNil:
        out.emplace_back();
        break;
      case Reply::Type::kError:
        // The key was written anew as another type since it was found.
        if (r.str.rfind("WRONGTYPE", 0) == 0) {
          out.emplace_back();
          break;
        }
        return R::Error(r.str);
      default:
        return R::Error("redislib: unexpected reply of type " + TypeName(r.type) + " for a text");
    }
  }
  return out;
}

Status RedisDel(const std::vector<std::string>& keys) {
  if (keys.empty()) return Status::Ok();
  std::vector<std::vector<std::string>> cmds;
  cmds.reserve(keys.size());
  // One DEL per key rather than one DEL with many, because a cluster refuses a command whose keys
  // lie in different slots.
  for (const std::string& key : keys) cmds.push_back({"DEL", key});
  auto replies = SendAll(cmds);
  if (!replies.ok()) return replies.status();
  // All commands have been sent by now, so an error returned here does not mean that the other
  // keys still exist.
  for (const Reply& r : *replies) {
    if (r.is_error()) return Status::Error(r.str);
    if (Status st = AsInteger(r); !st.ok()) return st;
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::redislib
