// The etcd client, the registry record and the web service's registration
// life cycle against a real etcd (KELMO_ETCD_ADDR).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <boost/json/parse.hpp>

#include "common/util.h"
#include "support/proc_net.h"
#include "support/test_env.h"
#include "platform/micro/registry.h"
#include "platform/micro/service.h"

namespace kelmoadmin::platform::micro {
namespace {

using namespace std::chrono_literals;

// Every run works on the same etcd, so the random part keeps its keys and service names apart from
// those of other runs. The exact counts asserted below depend on that.
std::string Unique(const std::string& prefix) { return prefix + common::GetUUID().substr(0, 12); }

TEST(EtcdClientTest, KeysAndLeases) {
  EtcdClient etcd({"127.0.0.1:1", testsupport::EtcdAddr()});  // the first address refuses; the second answers
  const std::string base = "/kelmo-test/" + Unique("kv") + "/";
  ASSERT_TRUE(etcd.Put(base + "a", "1").ok());
  // The length is given because the value holds a NUL: 3 + 1 + 5 = 9 bytes. Built from the literal
  // alone, the string would end at "two" and binary values would go untested.
  ASSERT_TRUE(etcd.Put(base + "b", std::string("two\0bytes", 9)).ok());
  ASSERT_TRUE(etcd.Put(base + "c/deep", "3").ok());

  auto all = etcd.GetPrefix(base);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 3u);
  // The index checks rely on results in ascending key order: a, b, c/deep.
  EXPECT_EQ((*all)[0].key, base + "a");
  EXPECT_EQ((*all)[1].value, std::string("two\0bytes", 9));

  auto one = etcd.Get(base + "a");
  // Two layers: the outer result says whether the call worked, the inner optional whether the key
  // exists. A missing key is therefore a success with an empty optional, as the read after the
  // delete shows.
  ASSERT_TRUE(one.ok() && one->has_value());
  EXPECT_EQ((*one)->value, "1");
  ASSERT_TRUE(etcd.Delete(base + "a").ok());
  one = etcd.Get(base + "a");
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(one->has_value());

  auto lease = etcd.Grant(5);
  ASSERT_TRUE(lease.ok()) << lease.error();
  // The third argument ties the key to the lease, so the key lives only as long as the lease does.
  ASSERT_TRUE(etcd.Put(base + "leased", "x", *lease).ok());
  auto got = etcd.Get(base + "leased");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->lease, *lease);
  auto ttl = etcd.KeepAliveOnce(*lease);
  ASSERT_TRUE(ttl.ok()) << ttl.error();
  EXPECT_GT(*ttl, 0);
  EXPECT_LE(*ttl, 5);
  ASSERT_TRUE(etcd.Revoke(*lease).ok());
  got = etcd.Get(base + "leased");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value()) << "revoking the lease removes its keys";
  // A lease that no longer exists is not a failed call. Renewal reports 0 seconds and TimeToLive
  // reports -1, so callers must look at the value as well as at ok().
  auto gone = etcd.KeepAliveOnce(*lease);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, 0);
  auto left = etcd.TimeToLive(*lease);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, -1);

  // Only b and c/deep are left here. They have no lease, so etcd would keep them after the test.
  auto rest = etcd.GetPrefix(base);
  ASSERT_TRUE(rest.ok());
  for (const auto& kv : *rest) EXPECT_TRUE(etcd.Delete(kv.key).ok()) << kv.key;
}

TEST(EtcdClientTest, NoReachableAddressIsAnError) {
  EtcdClient etcd({"127.0.0.1:1"}, 500ms);
  EXPECT_FALSE(etcd.Put("/k", "v").ok());
}

// Many threads asking at once share the few connections of the process
// instead of opening one each, and the connections stay open for the next
// calls.
TEST(EtcdClientTest, ThreadsShareAFewKeptConnections) {
  const std::string base = "/kelmo-test/" + Unique("conns") + "/";
  const int port = testsupport::SplitHostPort(testsupport::EtcdAddr()).port;
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  // Only this thread writes the peak, so the separate load and store cannot lose an update.
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most.load(), testsupport::TcpConnectionsTo(getpid(), port));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i) {
    callers.emplace_back([&, i] {
      // Each thread builds its own client, so the bound checked below has to hold across all 64
      // clients together and not for each one.
      EtcdClient etcd({testsupport::EtcdAddr()});
      for (int n = 0; n < 20; ++n) failures += !etcd.Put(base + std::to_string(i), std::to_string(n)).ok();
    });
  }
  for (auto& t : callers) t.join();
  // Set after the callers have ended, so the whole load is sampled, and before the join, which
  // would otherwise wait forever.
  done = true;
  sampler.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(most.load(), 0);
  EXPECT_LE(most.load(), kEtcdConnections);
  // The callers' clients are destroyed by now, so the connections still open belong to the process
  // and not to a client object.
  const int kept = testsupport::TcpConnectionsTo(getpid(), port);
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, kEtcdConnections);
}

TEST(RegistryTest, RecordLayoutRenewalAndRemoval) {
  EtcdRegistry reg({testsupport::EtcdAddr()});
  Service s;
  s.name = Unique("test.api.") + ".svc";
  s.nodes.push_back(
      Node{s.name + "-" + common::GetUUID(), "10.1.2.3:9050", {{"protocol", "http"}, {"transport", "http"}}});
  ASSERT_TRUE(reg.Register(s, 5s).ok());

  auto kv = reg.client().Get(NodeKey(s.name, s.nodes[0].id));
  ASSERT_TRUE(kv.ok() && kv->has_value());
  EXPECT_EQ((*kv)->key, "/micro/registry/" + s.name + "/" + s.nodes[0].id);
  // Both sides are parsed before they are compared, so member order and spacing in the stored text
  // do not matter.
  EXPECT_EQ(boost::json::parse((*kv)->value),
            boost::json::parse(R"({"name":")" + s.name + R"(","version":"latest","metadata":{},"endpoints":[],)" +
                               R"("nodes":[{"id":")" + s.nodes[0].id +
                               R"(","address":"10.1.2.3:9050","metadata":{"protocol":"http","transport":"http"}}]})"));
  int64_t lease = reg.LeaseOf(s.nodes[0].id);
  auto ttl = reg.client().TimeToLive(lease);
  ASSERT_TRUE(ttl.ok());
  EXPECT_LE(*ttl, 5);

  // Renewal keeps the lease; a lease that is gone is granted anew.
  ASSERT_TRUE(reg.Register(s, 5s).ok());
  EXPECT_EQ(reg.LeaseOf(s.nodes[0].id), lease);
  // Revoked behind the registry's back, which also removes the record. The next Register has to
  // notice that the remembered lease is dead, take a new one and write the record again.
  ASSERT_TRUE(reg.client().Revoke(lease).ok());
  ASSERT_TRUE(reg.Register(s, 5s).ok());
  EXPECT_NE(reg.LeaseOf(s.nodes[0].id), lease);
  auto found = reg.GetService(s.name);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].nodes[0].address, "10.1.2.3:9050");

  // Read before Deregister, because the id is needed afterwards to show that the lease itself
  // ended and not just the key.
  int64_t second = reg.LeaseOf(s.nodes[0].id);
  ASSERT_TRUE(reg.Deregister(s).ok());
  found = reg.GetService(s.name);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(*reg.client().TimeToLive(second), -1);
}

TEST(WebServiceTest, RegistersWhileRunningAndLeavesOnShutdown) {
  ServiceOptions o;
  o.name = Unique("test.") + ".api.kelmoadmin";
  // Port 0 lets the system pick a free port; Port() stays 0 until it is known.
  o.address = "127.0.0.1:0";
  // Short enough that the 2.5 s pause below spans two renewals.
  o.register_interval = 1s;
  o.registry = {testsupport::EtcdAddr()};
  o.workers = 4;
  WebService svc(o);
  svc.Handle([](http::Context& c) { c.String(200, "up"); });
  // Starts as an error so that only a real return from Run can make it ok. The runner thread
  // writes it, so it is read only after the join.
  Status result = Status::Error("not run");
  std::thread runner([&] { result = svc.Run(); });
  // Waits at most 100 x 50 ms = 5 s.
  for (int i = 0; i < 100 && svc.Port() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(svc.Port(), 0);
  EXPECT_EQ(svc.record().nodes[0].address, "127.0.0.1:" + std::to_string(svc.Port()));

  EtcdRegistry reader({testsupport::EtcdAddr()});
  // There is no wait before this lookup: the test counts on the record being in etcd once Port()
  // is nonzero.
  auto found = reader.GetService(o.name);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  std::this_thread::sleep_for(2500ms);  // renewals go on
  found = reader.GetService(o.name);
  ASSERT_EQ(found->size(), 1u);

  svc.Shutdown();
  runner.join();
  EXPECT_TRUE(result.ok()) << result.message();
  // Read right after the join, so the record must be gone by the time Run returns.
  found = reader.GetService(o.name);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
}

// With the shipped settings (TTL and interval both 5 s) the record stays
// put: a watcher of its key sees PUTs only, for three TTLs.
TEST(WebServiceTest, RecordIsNeverDeletedWhileRunning) {
  ServiceOptions o;
  o.name = Unique("test.") + ".api.kelmoadmin";
  o.address = "127.0.0.1:0";
  o.registry = {testsupport::EtcdAddr()};
  o.workers = 2;
  // The watch below lasts 16 s to cover three TTLs of 5 s. If these defaults change, its length
  // has to change too.
  ASSERT_EQ(o.register_ttl, 5s);
  ASSERT_EQ(o.register_interval, 5s);
  WebService svc(o);
  Status result = Status::Error("not run");
  std::thread runner([&] { result = svc.Run(); });
  for (int i = 0; i < 100 && svc.Port() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(svc.Port(), 0);

  const std::string key = NodeKey(o.name, svc.record().nodes[0].id);
  // A watch does not end by itself, so timeout stops it and thereby ends the read loop below.
  const std::string watch = "timeout 16 etcdctl --endpoints=http://" + testsupport::EtcdAddr() + " watch '" + key + "'";
  std::string events;
  if (FILE* p = popen(watch.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) events.append(buf, n);
    pclose(p);
  }
  // Only after the watch has ended, since leaving the registry deletes the record and would show
  // up as a DELETE.
  svc.Shutdown();
  runner.join();
  EXPECT_TRUE(result.ok()) << result.message();

  std::vector<std::string> kinds;
  std::istringstream lines(events);
  // etcdctl prints the event type on a line of its own, before the key and the value. Matching
  // whole lines keeps text inside the record from being counted.
  for (std::string line; std::getline(lines, line);)
    if (line == "PUT" || line == "DELETE") kinds.push_back(line);
  // About three writes fall into 16 s at a 5 s interval; asking for two leaves room for timing. It
  // also fails the test when the watch printed nothing, where the DELETE check alone would pass.
  EXPECT_GE(kinds.size(), 2u) << events;  // the record is written again every interval
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "DELETE"), 0) << events;
}

TEST(WebServiceTest, FlagsAndAdvertisedAddress) {
  ServiceOptions o;
  o.name = "nimbo.kelmo.api.kelmoadmin";
  o.name_suffix = ".api.kelmoadmin";
  // Mixes the accepted forms: one or two dashes, and the value after "=" or as the next argument.
  const char* argv1[] = {"svc",
                         "--namespace",
                         "acme",
                         "-register_ttl=7",
                         "--register_interval",
                         "3",
                         "--server_workers=16",
                         "--server_advertise",
                         "10.9.8.7:80",
                         "--server_max_workers=64",
                         "--server_max_connections",
                         "500"};
  EXPECT_EQ(o.max_workers, 4096u);
  EXPECT_EQ(o.max_connections, 10000u);
  ASSERT_TRUE(ParseFlags(12, const_cast<char**>(argv1), o).ok());
  EXPECT_EQ(o.max_workers, 64u);
  EXPECT_EQ(o.max_connections, 500u);
  // The namespace is put before name_suffix: "acme" + ".api.kelmoadmin".
  EXPECT_EQ(o.name, "acme.api.kelmoadmin");
  EXPECT_EQ(o.register_ttl, 7s);
  EXPECT_EQ(o.register_interval, 3s);
  EXPECT_EQ(o.workers, 16u);
  // An explicit advertised address wins over the port passed in, here 1234.
  EXPECT_EQ(AdvertiseAddress(o, 1234), "10.9.8.7:80");

  const char* argv2[] = {"svc", "--server_name", "x.y", "--namespace", "ignored"};
  ASSERT_TRUE(ParseFlags(5, const_cast<char**>(argv2), o).ok());
  // A full server name wins even though the namespace flag comes after it.
  EXPECT_EQ(o.name, "x.y");

  // An unknown flag, a value that is no number, and zero where a positive number is needed.
  const char* bad[][3] = {{"svc", "--nope", "1"},
                          {"svc", "--register_ttl", "abc"},
                          {"svc", "--register_ttl", "0"},
                          {"svc", "--server_max_connections", "0"}};
  for (auto& b : bad) {
    ServiceOptions x;
    EXPECT_FALSE(ParseFlags(3, const_cast<char**>(b), x).ok()) << b[1];
  }
  ServiceOptions y;
  y.address = "0.0.0.0:9050";
  // Other hosts cannot call a wildcard address, so a real one must take its place. Which one
  // depends on the machine, so only the port, the last five characters, is compared.
  std::string a = AdvertiseAddress(y, 9050);
  EXPECT_EQ(a.substr(a.size() - 5), ":9050");
  EXPECT_EQ(a.find("0.0.0.0"), std::string::npos);
}

}  // namespace
}  // namespace kelmoadmin::platform::micro
