// Every server that scripts/servers.sh starts answers at the address it wrote
// into servers.env, in the shape the other integration tests rely on: a
// MariaDB user that may create databases, Redis alone, a Sentinel group that
// names a live master, a cluster whose three masters share the slots and
// redirect with MOVED, and etcd's JSON gateway.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <mysql.h>
#include <openssl/evp.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace kelmoadmin::testsupport {
namespace {

// ------------------------------------------------------------------ MariaDB

struct MysqlCloser {
  // Also releases a handle whose connect failed, since mysql_init allocated it; unique_ptr skips
  // the call for a null pointer.
  void operator()(MYSQL* db) const { mysql_close(db); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

TEST(ServersTest, MariaDbAcceptsTheTestUserAndLetsItCreateDatabases) {
  MysqlPtr db(mysql_init(nullptr));
  ASSERT_TRUE(db);
  // Seconds. The option has to be set between mysql_init and mysql_real_connect to have any effect
  // on this connection.
  unsigned timeout = 5;
  mysql_options(db.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  ASSERT_NE(mysql_real_connect(db.get(), MysqlHost().c_str(), MysqlUser().c_str(), MysqlPassword().c_str(), nullptr,
                               MysqlPort(), nullptr, 0),
            nullptr)
      << mysql_error(db.get());

  ASSERT_EQ(mysql_query(db.get(), "SELECT 6 * 7, @@character_set_server"), 0) << mysql_error(db.get());
  // Pulls the whole result to the client, which leaves the connection free for the next statement.
  // The cells come back as text, hence the comparison with "42".
  MYSQL_RES* res = mysql_store_result(db.get());
  ASSERT_NE(res, nullptr) << mysql_error(db.get());
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "42");
  EXPECT_STREQ(row[1], "utf8mb4");
  mysql_free_result(res);

  const std::string name = UniqueName("servers_test_");
  // The three statements build on one another: the table shows that the user's rights reach into
  // the database it has just made. They are checked with EXPECT, so a failed CREATE TABLE does not
  // keep the DROP from running.
  for (const std::string& sql : {"CREATE DATABASE `" + name + "`", "CREATE TABLE `" + name + "`.t (id INT PRIMARY KEY)",
                                 "DROP DATABASE `" + name + "`"}) {
    EXPECT_EQ(mysql_query(db.get(), sql.c_str()), 0) << sql << ": " << mysql_error(db.get());
  }
}

// ------------------------------------------------------------------ Redis

struct RedisCloser {
  void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFreer {
  // Frees nested elements too, so the members of an array reply must not be freed on their own and
  // do not outlive it.
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using RedisPtr = std::unique_ptr<redisContext, RedisCloser>;
using ReplyPtr = std::unique_ptr<redisReply, ReplyFreer>;

// Returns null only after recording a failure, so callers just need to stop and need not explain
// why.
RedisPtr ConnectRedis(const std::string& addr) {
  HostPort hp = SplitHostPort(addr);
  timeval tv{2, 0};
  RedisPtr c(redisConnectWithTimeout(hp.host.c_str(), hp.port, tv));
  // A failed connect normally still yields a context, with err and errstr set; null means that not
  // even the context could be allocated. Both are checked before anything is read from it.
  if (!c || c->err) {
    ADD_FAILURE() << "cannot connect to Redis at " << addr << ": " << (c ? c->errstr : "out of memory");
    return nullptr;
  }
  // The timeout given at connect covers the connecting; this one bounds the later reads and
  // writes, so a silent server cannot hang the test.
  redisSetTimeout(c.get(), tv);
  return c;
}

// Sends one command given as separate arguments (no formatting, so keys and
// values are sent exactly).
ReplyPtr Call(redisContext* c, const std::vector<std::string>& args) {
  // Holds pointers into the strings of args, which stay alive until the call returns. The lengths
  // travel beside them, so spaces or zero bytes in a value need no quoting.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  // A null reply means that the connection failed. An error sent by the server arrives as a normal
  // reply of type REDIS_REPLY_ERROR and is left for the caller to judge, which the MOVED check
  // relies on.
  ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data())));
  if (!r) ADD_FAILURE() << args[0] << " failed: " << c->errstr;
  return r;
}

std::string Text(const redisReply* r) { return r ? std::string(r->str, r->len) : std::string(); }

// The ASSERTs here end this helper only; the calling test runs on with the failure recorded.
void ExpectPong(const std::string& addr) {
  RedisPtr c = ConnectRedis(addr);
  ASSERT_TRUE(c);
  ReplyPtr r = Call(c.get(), {"PING"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, REDIS_REPLY_STATUS) << addr;
  EXPECT_EQ(Text(r.get()), "PONG") << addr;
}

TEST(ServersTest, RedisAloneAnswersPingAndKeepsAValue) {
  ExpectPong(RedisAddr());
  RedisPtr c = ConnectRedis(RedisAddr());
  ASSERT_TRUE(c);
  const std::string key = UniqueName("servers_test:");
  // The expiry removes the key after a minute, so the test has no cleanup step.
  ReplyPtr set = Call(c.get(), {"SET", key, "value", "EX", "60"});
  ASSERT_TRUE(set);
  EXPECT_EQ(Text(set.get()), "OK");
  ReplyPtr get = Call(c.get(), {"GET", key});
  ASSERT_TRUE(get);
  EXPECT_EQ(Text(get.get()), "value");
}

// The master's address as one sentinel sees it, or "" with a failure.
std::string MasterFromSentinel(const std::string& sentinel) {
  RedisPtr c = ConnectRedis(sentinel);
  if (!c) return {};
  ReplyPtr r = Call(c.get(), {"SENTINEL", "get-master-addr-by-name", SentinelMaster()});
  // An unknown master name gives a nil reply rather than an error, so anything but a two-element
  // array counts as failure; the message shows the server's text when there is one.
  if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
    ADD_FAILURE() << "sentinel " << sentinel << " does not know " << SentinelMaster() << ": "
                  << (r && r->type == REDIS_REPLY_ERROR ? Text(r.get()) : "no address");
    return {};
  }
  return Text(r->element[0]) + ":" + Text(r->element[1]);
}

TEST(ServersTest, EverySentinelNamesAMasterThatAnswers) {
  const std::vector<std::string> sentinels = SentinelAddrs();
  ASSERT_GE(sentinels.size(), 1u);
  for (const std::string& s : sentinels) {
    EXPECT_FALSE(MasterFromSentinel(s).empty()) << s;
  }

  // Another test may be running a failover just now; the named master must
  // report itself as master once the sentinels have settled.
  std::string role;
  std::string master;
  // Polls every 200 ms for up to 15 seconds and asks the sentinel again each time, because the
  // named address can change meanwhile. Only a role other than master is retried; a missing
  // address or a failed connection ends the test at once.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    master = MasterFromSentinel(sentinels.front());
    ASSERT_FALSE(master.empty());
    RedisPtr c = ConnectRedis(master);
    ASSERT_TRUE(c);
    ReplyPtr r = Call(c.get(), {"ROLE"});
    ASSERT_TRUE(r);
    // ROLE answers an array that starts with the role's name. For any other reply its text is
    // kept, so the check after the loop can show an error message in place of a role.
    role = r->type == REDIS_REPLY_ARRAY && r->elements > 0 ? Text(r->element[0]) : Text(r.get());
    if (role == "master") break;
  }
  EXPECT_EQ(role, "master") << master;
  ExpectPong(master);
}

// Slot ranges of the masters, read from CLUSTER NODES.
struct SlotRange {
  // Both ends are inclusive: 0 to 5460 is 5461 slots, and a single slot has first equal to last.
  int first = 0;
  int last = 0;
  std::string addr;
};

std::vector<SlotRange> ClusterSlots(const std::string& via) {
  RedisPtr c = ConnectRedis(via);
  if (!c) return {};
  ReplyPtr r = Call(c.get(), {"CLUSTER", "NODES"});
  if (!r || r->type != REDIS_REPLY_STRING) {
    ADD_FAILURE() << "CLUSTER NODES at " << via << ": " << Text(r.get());
    return {};
  }
  std::vector<SlotRange> ranges;
  std::istringstream lines(Text(r.get()));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string id, addr, flags, master, ping, pong, epoch, link;
    // Eight fixed fields come before the slots, so whatever is left in the stream afterwards is
    // slot entries. A master without slots adds no range.
    f >> id >> addr >> flags >> master >> ping >> pong >> epoch >> link;
    // Searched for rather than compared, because flags are a comma-separated list: the node that
    // answers calls itself "myself,master".
    if (flags.find("master") == std::string::npos) continue;
    addr = addr.substr(0, addr.find('@'));
    if (addr.front() == ':') addr = SplitHostPort(via).host + addr;  // a node may not know its own IP
    for (std::string slots; f >> slots;) {
      if (slots.front() == '[') continue;  // a slot being migrated
      // "0-5460" gives 0 and 5460; an entry without a dash, such as "5461", is one slot and gives
      // 5461 twice.
      size_t dash = slots.find('-');
      int first = std::stoi(slots.substr(0, dash));
      int last = dash == std::string::npos ? first : std::stoi(slots.substr(dash + 1));
      ranges.push_back({first, last, addr});
    }
  }
  return ranges;
}

TEST(ServersTest, ClusterMastersShareTheSlotsAndRedirectWritesToTheOwner) {
  const std::vector<std::string> nodes = ClusterAddrs();
  ASSERT_EQ(nodes.size(), 3u);
  for (const std::string& n : nodes) ExpectPong(n);

  const std::vector<SlotRange> ranges = ClusterSlots(nodes.front());
  std::set<std::string> owners;
  int covered = 0;
  for (const SlotRange& r : ranges) {
    owners.insert(r.addr);
    covered += r.last - r.first + 1;
  }
  // Compared as text, so the nodes must announce themselves exactly as the configured addresses
  // spell them. Equality also means that each configured node owns slots and no other node does.
  EXPECT_EQ(owners, std::set<std::string>(nodes.begin(), nodes.end()));
  // Redis Cluster has 16384 hash slots; an even split over three masters is 5461 + 5462 + 5461.
  EXPECT_EQ(covered, 16384);

  // One key per master, found by asking the cluster for each key's slot.
  RedisPtr any = ConnectRedis(nodes.front());
  ASSERT_TRUE(any);
  const std::string prefix = UniqueName("servers_test:");
  std::map<std::string, std::pair<std::string, long long>> key_of_owner;  // owner -> key, slot
  // Stops once each owner has a key; the limit of 1000 keeps the loop finite if some owner is
  // never hit.
  for (int i = 0; key_of_owner.size() < owners.size() && i < 1000; ++i) {
    std::string key = prefix + ":" + std::to_string(i);
    ReplyPtr slot = Call(any.get(), {"CLUSTER", "KEYSLOT", key});
    ASSERT_TRUE(slot);
    ASSERT_EQ(slot->type, REDIS_REPLY_INTEGER);
    for (const SlotRange& r : ranges) {
      // try_emplace keeps the first key found for an owner and ignores later ones.
      if (slot->integer >= r.first && slot->integer <= r.last) key_of_owner.try_emplace(r.addr, key, slot->integer);
    }
  }
  ASSERT_EQ(key_of_owner.size(), owners.size());

  for (const auto& [owner, key_slot] : key_of_owner) {
    const auto& [key, slot] = key_slot;
    const std::string& wrong = owner == nodes[0] ? nodes[1] : nodes[0];
    RedisPtr c = ConnectRedis(wrong);
    ASSERT_TRUE(c);
    ReplyPtr moved = Call(c.get(), {"SET", key, "v", "EX", "60"});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->type, REDIS_REPLY_ERROR);
    EXPECT_EQ(Text(moved.get()), "MOVED " + std::to_string(slot) + " " + owner);

    c = ConnectRedis(owner);
    ASSERT_TRUE(c);
    // The stored value is the owner's own address, so each master has a different text to give
    // back.
    ReplyPtr set = Call(c.get(), {"SET", key, owner, "EX", "60"});
    ASSERT_TRUE(set);
    EXPECT_EQ(Text(set.get()), "OK") << owner;
    ReplyPtr get = Call(c.get(), {"GET", key});
    ASSERT_TRUE(get);
    EXPECT_EQ(Text(get.get()), owner);
  }
}

// ------------------------------------------------------------------ etcd

std::string Base64(const std::string& in) {
  // Four characters for each started group of three bytes, plus one for the terminator that
  // EVP_EncodeBlock writes. Four input bytes make two groups, so the buffer is 9 long and the
  // resize cuts it to 8.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n);
  return out;
}

// libcurl may call this several times for one answer, so it appends. Returning fewer bytes than it
// was given would abort the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// POSTs a JSON body to etcd's gateway and returns the parsed answer.
boost::json::value PostEtcd(const std::string& path, const boost::json::object& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    ADD_FAILURE() << "curl_easy_init failed";
    return {};
  }
  const std::string url = "http://" + EtcdAddr() + path;
  const std::string text = boost::json::serialize(body);
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer and does not copy the text, so text must live until the
  // transfer is over, as must the header list. Setting this option also makes the request a POST.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl.get());
  // Stays 0 when no HTTP answer arrived, which the check below treats as failure along with any
  // status but 200.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK || status != 200) {
    ADD_FAILURE() << url << ": " << curl_easy_strerror(rc) << ", HTTP " << status << ": " << answer;
    return {};
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(answer, ec);
  if (ec) ADD_FAILURE() << url << " answered no JSON: " << answer;
  return v;
}

// The text member NAME of an object, or "".
std::string JsonText(const boost::json::value& v, const char* name) {
  // Each step passes null on, so a value that is no object, a missing member and a member that is
  // no string all end as "" without an exception.
  const boost::json::object* o = v.if_object();
  const boost::json::value* m = o ? o->if_contains(name) : nullptr;
  const boost::json::string* s = m ? m->if_string() : nullptr;
  return s ? std::string(*s) : std::string();
}

TEST(ServersTest, EtcdStoresAndReturnsAKeyThroughItsJsonGateway) {
  // The JSON gateway carries keys and values as base64, in requests and answers alike, so the
  // value read back is compared in its encoded form.
  const std::string key = Base64("/kelmoadmin-test/" + UniqueName("servers_"));
  const std::string value = Base64("value of the servers test");

  PostEtcd("/v3/kv/put", {{"key", key}, {"value", value}});
  boost::json::value got = PostEtcd("/v3/kv/range", {{"key", key}});
  const boost::json::array* kvs =
      got.is_object() && got.as_object().contains("kvs") ? got.as_object().at("kvs").if_array() : nullptr;
  ASSERT_NE(kvs, nullptr) << got;
  ASSERT_EQ(kvs->size(), 1u) << got;
  EXPECT_EQ(JsonText(kvs->at(0), "value"), value) << got;

  // The gateway writes 64-bit counts as JSON texts.
  boost::json::value deleted = PostEtcd("/v3/kv/deleterange", {{"key", key}});
  EXPECT_EQ(JsonText(deleted, "deleted"), "1") << deleted;
}

}  // namespace
}  // namespace kelmoadmin::testsupport
