// Primary-key SELECTs per second through the layer with the service's pool
// (100 open, 10 idle, a connection lifetime of 100 ns, so nearly every
// statement opens a connection), against the same SELECT on one reused
// Connector/C connection with one prepared statement, in the same run.
//
//   bench_db_bench HOST PORT USER PASSWORD [SECONDS] [THREADS]
//
// No target: the ratio shows what the specified connection lifetime costs.
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "platform/orm/db.h"
#include "platform/orm/migrate.h"
#include "platform/orm/mysql_driver.h"

namespace orm = kelmoadmin::platform::orm;
namespace model = kelmoadmin::model;
namespace dao = kelmoadmin::dao;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSelect = "SELECT * FROM `rtc_room` WHERE id = ? LIMIT 1";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_db_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs fn on `threads` threads for `seconds`; returns calls per second.
template <class Fn>
double Rate(int threads, double seconds, Fn fn) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        fn(t);
        ++n;
      }
      calls += n;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  return static_cast<double>(calls.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// One connection and one prepared statement per thread, reused for every call.
struct RawSession {
  MYSQL* m = nullptr;
  MYSQL_STMT* stmt = nullptr;
  int64_t id = 0;
  char topic[512];
  unsigned long len = 0;

  RawSession(const orm::MysqlDsn& d, int64_t row_id) : id(row_id) {
    m = mysql_init(nullptr);
    if (!mysql_real_connect(m, d.host.c_str(), d.user.c_str(), d.password.c_str(), d.database.c_str(), d.port,
                            nullptr, 0))
      Die(mysql_error(m));
    stmt = mysql_stmt_init(m);
    if (mysql_stmt_prepare(stmt, kSelect, std::strlen(kSelect))) Die(mysql_stmt_error(stmt));
  }
  ~RawSession() {
    mysql_stmt_close(stmt);
    mysql_close(m);
  }
  void Select() {
    MYSQL_BIND p{};
    p.buffer_type = MYSQL_TYPE_LONGLONG;
    p.buffer = &id;
    mysql_stmt_bind_param(stmt, &p);
    if (mysql_stmt_execute(stmt)) Die(mysql_stmt_error(stmt));
    // Read every column as text, as the layer reads a whole row.
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    const unsigned n = mysql_num_fields(meta);
    std::vector<MYSQL_BIND> out(n);
    std::vector<std::string> bufs(n, std::string(256, '\0'));
    std::vector<unsigned long> lens(n);
    for (unsigned i = 0; i < n; ++i) {
      out[i] = MYSQL_BIND{};
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = bufs[i].data();
      out[i].buffer_length = bufs[i].size();
      out[i].length = &lens[i];
    }
    mysql_stmt_bind_result(stmt, out.data());
    while (mysql_stmt_fetch(stmt) == 0) {
    }
    mysql_stmt_free_result(stmt);
    mysql_free_result(meta);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) Die("usage: bench_db_bench HOST PORT USER PASSWORD [SECONDS] [THREADS]");
  const double seconds = argc > 5 ? std::atof(argv[5]) : 5.0;
  const int threads = argc > 6 ? std::atoi(argv[6]) : 1;
  const std::string database = "kelmo_bench_db_" + std::to_string(getpid());
  const std::string base = std::string(argv[3]) + ":" + argv[4] + "@(" + argv[1] + ":" + argv[2] + ")/";

  auto admin_dsn = orm::ParseMysqlDsn(base + "?charset=utf8");
  if (!admin_dsn.ok()) Die(admin_dsn.error());
  auto admin = orm::DB::Open(orm::Dialect::Mysql(), orm::NewMysqlDriver(admin_dsn.value()), nullptr);
  if (!admin.ok()) Die(admin.error());
  if (auto r = (*admin)->Exec("CREATE DATABASE `" + database + "`"); !r.ok()) Die(r.error());

  auto dsn = orm::ParseMysqlDsn(base + database + "?charset=utf8&parseTime=true&loc=Local");
  auto db = orm::DB::Open(orm::Dialect::Mysql(), orm::NewMysqlDriver(dsn.value()), nullptr);
  if (!db.ok()) Die(db.error());
  if (auto st = orm::AutoMigrate<model::RtcRoom>(**db); !st.ok()) Die(st.message());
  model::RtcRoom room;
  room.RoomID = room.RoomExtendID = "12345678901";
  room.Topic = "bench room";
  auto id = (*db)->Create(room);
  if (!id.ok()) Die(id.error());
  (*db)->pool().SetMaxOpenConns(dao::kMaxOpenConns);
  (*db)->pool().SetMaxIdleConns(dao::kMaxIdleConns);
  (*db)->pool().SetConnMaxLifetime(dao::kConnMaxLifetime);

  const int64_t opened_before = (*db)->pool().stats().opened;
  const double layer = Rate(threads, seconds, [&](int) {
    auto r = (*db)->Table("rtc_room").Where("id = ?", *id).First<model::RtcRoom>();
    if (!r.ok() || r->ID != *id) Die(r.ok() ? "row not found" : r.error());
  });
  const int64_t opened = (*db)->pool().stats().opened - opened_before;

  // The same layer with connections kept: what the layer itself costs.
  (*db)->pool().SetConnMaxLifetime(std::chrono::nanoseconds(0));
  const double kept = Rate(threads, seconds, [&](int) {
    auto r = (*db)->Table("rtc_room").Where("id = ?", *id).First<model::RtcRoom>();
    if (!r.ok() || r->ID != *id) Die(r.ok() ? "row not found" : r.error());
  });

  std::vector<std::unique_ptr<RawSession>> sessions;
  for (int t = 0; t < threads; ++t) sessions.push_back(std::make_unique<RawSession>(dsn.value(), *id));
  const double raw = Rate(threads, seconds, [&](int t) { sessions[t]->Select(); });
  sessions.clear();

  (void)(*admin)->Exec("DROP DATABASE `" + database + "`");
  std::printf("threads %d, %.1f s per run\n", threads, seconds);
  std::printf("layer_selects_per_sec %.0f (service pool; %lld connections opened)\n", layer,
              static_cast<long long>(opened));
  std::printf("layer_kept_selects_per_sec %.0f (same pool with connections kept, for comparison)\n", kept);
  std::printf("raw_selects_per_sec %.0f (one reused connection and prepared statement per thread)\n", raw);
  std::printf("ratio layer/raw %.3f (no target)\n", layer / raw);
  return 0;
}
