/*
 * Turns each lease or key operation into one JSON POST and reads the answer back into plain
 * values. A request body is built by Body, sent by Call, and its answer parsed by ParseObject,
 * with IntField and ReadKv picking out the fields. Call tries the addresses in order over one
 * connection pool shared by the process, and folds the server's message into its error text. The
 * lease methods search that text for "lease not found" to tell a lease that is gone from a failed
 * call, so its wording matters.
 */
#include "platform/micro/etcd.h"

#include <charconv>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "common/util.h"
#include "platform/httpclient/client.h"
#include "platform/json/writer.h"

namespace kelmoadmin::platform::micro {

namespace bj = boost::json;

namespace {

// Keys and values come Base64-encoded; one that does not decode reads as empty.
std::string DecodedOrEmpty(std::string_view text) {
  auto raw = common::Base64Decode(text);
  return raw.ok() ? std::move(raw.value()) : std::string();
}

// The gateway writes 64-bit integers as JSON texts.
int64_t IntField(const bj::object& o, std::string_view name) {
  // Accepts a number or a text. Absent fields, other types and texts that do not start with a
  // number or do not fit in 64 bits all give 0, so a caller that must tell absent from zero has to
  // look for the field itself.
  auto it = o.find(name);
  if (it == o.end()) return 0;
  if (it->value().is_int64()) return it->value().as_int64();
  if (it->value().is_uint64()) return static_cast<int64_t>(it->value().as_uint64());
  if (it->value().is_string()) {
    const auto& s = it->value().as_string();
    int64_t v = 0;
    // A failed conversion leaves v untouched, hence the 0 it starts with; "12" gives 12.
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }
  return 0;
}

// The exclusive upper bound of the keys starting with prefix: the last byte below 0xff is raised
// by one and what follows is cut. "ab" gives "ac"; "a" followed by 0xff gives "b", since 0xff
// cannot be raised.
std::string PrefixEnd(const std::string& prefix) {
  std::string end = prefix;
  for (int i = static_cast<int>(end.size()) - 1; i >= 0; --i) {
    auto c = static_cast<unsigned char>(end[i]);
    if (c < 0xff) {
      end[i] = static_cast<char>(c + 1);
      end.resize(i + 1);
      return end;
    }
  }
  // An empty prefix, or one of 0xff bytes only, has no such bound; etcd reads a single zero byte
  // as "up to the last key".
  return std::string(1, '\0');  // every key
}

// The connections of every etcd client of the process: a few kept ones,
// whatever the number of threads that ask at once.
httpclient::Pool& EtcdConnections() {
  // Allocated once and never deleted, so calls made while static objects are being destroyed still
  // find a live pool.
  static httpclient::Pool* pool = new httpclient::Pool(
      httpclient::PoolOptions{kEtcdConnections, kEtcdConnections, std::chrono::milliseconds(30000)});
  return *pool;
}

// Anything but an object at the top level, such as an array, is an error like broken JSON, so
// callers can look up fields at once.
Result<bj::object> ParseObject(const std::string& text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return Result<bj::object>::Error("etcd: unreadable answer");
  return std::move(v.as_object());
}

// Builds a flat request object, text fields first: Body({}, {{"ID", 7}}) gives {"ID":7}.
std::string Body(std::initializer_list<std::pair<std::string_view, std::string>> strings,
                 std::initializer_list<std::pair<std::string_view, int64_t>> ints) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [k, v] : strings) {
    w.Key(k);
    w.String(v);
  }
  for (const auto& [k, v] : ints) {
    w.Key(k);
    w.Int(v);
  }
  w.EndObject();
  return out;
}

// Missing or non-text members leave key and value empty; a missing lease reads as 0, the same
// value that means "no lease" in Put.
KeyValue ReadKv(const bj::object& o) {
  KeyValue kv;
  if (auto it = o.find("key"); it != o.end() && it->value().is_string())
    kv.key = DecodedOrEmpty(it->value().as_string());
  if (auto it = o.find("value"); it != o.end() && it->value().is_string())
    kv.value = DecodedOrEmpty(it->value().as_string());
  kv.lease = IntField(o, "lease");
  kv.mod_revision = IntField(o, "mod_revision");
  return kv;
}

}  // namespace

EtcdClient::EtcdClient(std::vector<std::string> addresses, std::chrono::milliseconds timeout) : timeout_(timeout) {
  for (auto& a : addresses) {
    if (a.empty()) continue;
    endpoints_.push_back(a.find("://") == std::string::npos ? "http://" + a : a);
  }
  if (endpoints_.empty()) endpoints_.push_back("http://127.0.0.1:2379");
}

// Only a failed exchange moves on to the next address. An HTTP answer of whatever status ends the
// loop, and if no address answers, the error names the last one tried.
Result<std::string> EtcdClient::Call(const std::string& path, const std::string& body) {
  std::string last = "etcd: no address";
  for (const auto& ep : endpoints_) {
    httpclient::Request req;
    req.method = "POST";
    req.url = ep + path;
    req.body = body;
    req.headers.emplace_back("Content-Type", "application/json");
    req.timeout = timeout_;
    auto res = EtcdConnections().Do(req);
    if (!res.ok()) {
      last = "etcd " + ep + ": " + res.error();
      continue;
    }
    // Prefers the answer's "message", then its "error"; an answer with neither as text is quoted
    // whole.
    if (res->status != 200) {
      std::string msg = res->body;
      if (auto obj = ParseObject(res->body); obj.ok()) {
        if (auto it = obj->find("message"); it != obj->end() && it->value().is_string())
          msg = std::string(it->value().as_string());
        else if (auto e = obj->find("error"); e != obj->end() && e->value().is_string())
          msg = std::string(e->value().as_string());
      }
      return Result<std::string>::Error("etcd " + path + ": " + std::to_string(res->status) + " " + msg);
    }
    return std::move(res->body);
  }
  return Result<std::string>::Error(last);
}

Result<int64_t> EtcdClient::Grant(int64_t ttl_seconds) {
  auto text = Call("/v3/lease/grant", Body({}, {{"TTL", ttl_seconds}}));
  if (!text.ok()) return text.status();
  auto obj = ParseObject(*text);
  if (!obj.ok()) return obj.status();
  // An answer with status 200 can still carry an error member, so it is checked before the id is
  // read.
  if (auto it = obj->find("error"); it != obj->end())
    return Result<int64_t>::Error("etcd lease grant: " + bj::serialize(it->value()));
  // Zero stands for "no lease" everywhere here, so it cannot be handed out as an id.
  int64_t id = IntField(*obj, "ID");
  if (id == 0) return Result<int64_t>::Error("etcd lease grant: no lease in the answer");
  return id;
}

Result<int64_t> EtcdClient::KeepAliveOnce(int64_t lease) {
  auto text = Call("/v3/lease/keepalive", Body({}, {{"ID", lease}}));
  if (!text.ok()) {
    // A lease that is gone is a normal result, 0, which lets the caller grant a new one; other
    // failures stay errors.
    if (text.error().find("lease not found") != std::string::npos) return int64_t{0};
    return text.status();
  }
  // The gateway streams: the first (only) message is {"result":{...}}.
  auto nl = text->find('\n');
  // The parser refuses a second value after the first, so the text is cut at the first line end.
  auto obj = ParseObject(nl == std::string::npos ? *text : text->substr(0, nl));
  if (!obj.ok()) return obj.status();
  if (auto it = obj->find("error"); it != obj->end()) {
    std::string e = bj::serialize(it->value());
    if (e.find("lease not found") != std::string::npos) return int64_t{0};
    return Result<int64_t>::Error("etcd lease keepalive: " + e);
  }
  auto r = obj->find("result");
  // Without a result object, or without a TTL in it, the lease counts as gone.
  if (r == obj->end() || !r->value().is_object()) return int64_t{0};
  return IntField(r->value().as_object(), "TTL");
}

Result<int64_t> EtcdClient::TimeToLive(int64_t lease) {
  auto text = Call("/v3/lease/timetolive", Body({}, {{"ID", lease}}));
  if (!text.ok()) return text.status();
  auto obj = ParseObject(*text);
  if (!obj.ok()) return obj.status();
  int64_t ttl = IntField(*obj, "TTL");
  // IntField gives 0 for an absent TTL too; the lookup separates that case, reported as -1, from a
  // real 0.
  if (obj->find("TTL") == obj->end()) return int64_t{-1};
  return ttl;
}

Status EtcdClient::Revoke(int64_t lease) {
  auto text = Call("/v3/lease/revoke", Body({}, {{"ID", lease}}));
  // A lease that is already gone holds nothing any more.
  if (!text.ok() && text.error().find("lease not found") == std::string::npos) return text.status();
  return Status::Ok();
}

Status EtcdClient::Put(const std::string& key, const std::string& value, int64_t lease) {
  std::string body =
      lease ? Body({{"key", common::Base64Encode(key)}, {"value", common::Base64Encode(value)}}, {{"lease", lease}})
            : Body({{"key", common::Base64Encode(key)}, {"value", common::Base64Encode(value)}}, {});
  auto text = Call("/v3/kv/put", body);
  if (!text.ok()) return text.status();
  return Status::Ok();
}

// Without range_end the request matches this exact key. A missing key is a successful result
// holding no value, not an error.
Result<std::optional<KeyValue>> EtcdClient::Get(const std::string& key) {
  auto text = Call("/v3/kv/range", Body({{"key", common::Base64Encode(key)}}, {}));
  if (!text.ok()) return text.status();
  auto obj = ParseObject(*text);
  if (!obj.ok()) return obj.status();
  auto it = obj->find("kvs");
  if (it == obj->end() || !it->value().is_array() || it->value().as_array().empty()) return std::optional<KeyValue>();
  const auto& first = it->value().as_array()[0];
  if (!first.is_object()) return std::optional<KeyValue>();
  return std::optional<KeyValue>(ReadKv(first.as_object()));
}

// The range runs from prefix itself up to, but not including, PrefixEnd(prefix).
Result<std::vector<KeyValue>> EtcdClient::GetPrefix(const std::string& prefix) {
  auto text =
      Call("/v3/kv/range",
           Body({{"key", common::Base64Encode(prefix)}, {"range_end", common::Base64Encode(PrefixEnd(prefix))}}, {}));
  if (!text.ok()) return text.status();
  auto obj = ParseObject(*text);
  if (!obj.ok()) return obj.status();
  std::vector<KeyValue> out;
  auto it = obj->find("kvs");
  if (it == obj->end() || !it->value().is_array()) return out;
  for (const auto& v : it->value().as_array())
    if (v.is_object()) out.push_back(ReadKv(v.as_object()));
  return out;
}

// The number of deleted keys in the answer is not read, so success does not tell whether the key
// existed.
Status EtcdClient::Delete(const std::string& key) {
  auto text = Call("/v3/kv/deleterange", Body({{"key", common::Base64Encode(key)}}, {}));
  if (!text.ok()) return text.status();
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::micro
