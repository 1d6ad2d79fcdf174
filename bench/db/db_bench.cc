// Primary-key SELECTs per second through the layer with the service's pool
// (the limits of internal/dao: open, idle and lifetime), against the same
// SELECT on one reused Connector/C connection with one prepared statement,
// in the same run. A statement of the layer that fails is counted, not
// fatal: a pool that opens a connection per statement runs out of local
// ports against a database on another host, and the count shows it. The
// TCP sockets in TIME-WAIT after the layer's run show how many ports the
// run left blocked.
//
//   bench_db_bench HOST PORT USER PASSWORD [SECONDS] [THREADS] [both|raw] [THINK_US]
//
// No target: the ratio shows what the pool costs against a kept connection.
// With "raw" only the kept connections run (bench/db/route.sh compares the
// service's database route with them). THINK_US (default 0): each thread
// pauses that long after each statement, as a request does its other work
// between its statements; then fewer sessions are in use than threads run,
// and the number in use swings, which is when a pool that closes what comes
// back beyond its idle limit opens sessions again and again.
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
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

struct Tally {
  double ok_per_sec = 0;
  long failed = 0;
};

// Runs fn on `threads` threads for `seconds`; fn returns false for a failed
// call. Successful calls per second and the number of failed ones.
template <class Fn>
Tally Rate(int threads, double seconds, std::chrono::microseconds think, Fn fn) {
  std::atomic<bool> stop{false};
  std::atomic<long> ok{0}, failed{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      long n = 0, bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (fn(t)) {
          ++n;
        } else {
          ++bad;
        }
        if (think.count() > 0) std::this_thread::sleep_for(think);
      }
      ok += n;
      failed += bad;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(ok.load()) / elapsed, failed.load()};
}

// TCP sockets of this network namespace in TIME-WAIT (state 06 of /proc/net/tcp*).
long TimeWaitSockets() {
  long n = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      char local[64], remote[64], state[8];
      if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) == 3 && std::strcmp(state, "06") == 0)
        ++n;
    }
  }
  return n;
}

std::string Duration(std::chrono::nanoseconds d) {
  if (d.count() >= 1000000000) return std::to_string(d.count() / 1000000000) + " s";
  return std::to_string(d.count()) + " ns";
}

// One connection and one prepared statement per thread, reused for every call.
struct RawSession {
  MYSQL* m = nullptr;
  MYSQL_STMT* stmt = nullptr;
  int64_t id = 0;

  RawSession(const orm::MysqlDsn& d, int64_t row_id) : id(row_id) {
    m = mysql_init(nullptr);
    if (!mysql_real_connect(m, d.host.c_str(), d.user.c_str(), d.password.c_str(), d.database.c_str(), d.port, nullptr,
                            0))
      Die(mysql_error(m));
    stmt = mysql_stmt_init(m);
    if (mysql_stmt_prepare(stmt, kSelect, std::strlen(kSelect))) Die(mysql_stmt_error(stmt));
  }
  ~RawSession() {
    mysql_stmt_close(stmt);
    mysql_close(m);
  }
  bool Select() {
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
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) Die("usage: bench_db_bench HOST PORT USER PASSWORD [SECONDS] [THREADS] [both|raw] [THINK_US]");
  const double seconds = argc > 5 ? std::atof(argv[5]) : 5.0;
  const int threads = argc > 6 ? std::atoi(argv[6]) : 1;
  const bool raw_only = argc > 7 && std::strcmp(argv[7], "raw") == 0;
  const std::chrono::microseconds think(argc > 8 ? std::atol(argv[8]) : 0);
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

  // The kept connections first: the layer's run may leave no local port free.
  std::vector<std::unique_ptr<RawSession>> sessions;
  for (int t = 0; t < threads; ++t) sessions.push_back(std::make_unique<RawSession>(dsn.value(), *id));
  const Tally raw = Rate(threads, seconds, think, [&](int t) { return sessions[t]->Select(); });
  sessions.clear();
  if (raw_only) {
    (void)(*admin)->Exec("DROP DATABASE `" + database + "`");
    std::printf("raw_selects_per_sec %.0f (%d threads, one reused connection and prepared statement each)\n",
                raw.ok_per_sec, threads);
    return 0;
  }

  dao::SetPoolLimits((*db)->pool());
  std::mutex first_mu;
  std::string first_error;
  double first_error_at = 0;
  const auto layer_start = Clock::now();
  const long time_wait_before = TimeWaitSockets();
  const int64_t opened_before = (*db)->pool().stats().opened;
  const Tally layer = Rate(threads, seconds, think, [&](int) {
    auto r = (*db)->Table("rtc_room").Where("id = ?", *id).First<model::RtcRoom>();
    if (r.ok() && r->ID == *id) return true;
    std::lock_guard<std::mutex> lock(first_mu);
    if (first_error.empty()) {
      first_error = r.ok() ? "row not found" : r.error();
      first_error_at = std::chrono::duration<double>(Clock::now() - layer_start).count();
    }
    return false;
  });
  const int64_t opened = (*db)->pool().stats().opened - opened_before;
  const long time_wait = TimeWaitSockets();

  (void)(*admin)->Exec("DROP DATABASE `" + database + "`");
  std::printf(
      "threads %d, %.1f s per run, %lld us between statements; pool: %d open, %d idle, lifetime %s, "
      "idle time above the idle %s\n",
      threads, seconds, static_cast<long long>(think.count()), dao::kMaxOpenConns, dao::kMaxIdleConns,
      Duration(dao::kConnMaxLifetime).c_str(), Duration(dao::kConnMaxIdleTime).c_str());
  std::printf("layer_selects_per_sec %.0f (service pool; %lld connections opened, %.1f per second)\n", layer.ok_per_sec,
              static_cast<long long>(opened), static_cast<double>(opened) / seconds);
  if (first_error.empty()) {
    std::printf("layer_failed_statements 0\n");
  } else {
    std::printf("layer_failed_statements %ld, the first after %.1f s: %s\n", layer.failed, first_error_at,
                first_error.c_str());
  }
  std::printf("time_wait_sockets %ld after the layer's run (%ld before it)\n", time_wait, time_wait_before);
  std::printf("raw_selects_per_sec %.0f (one reused connection and prepared statement per thread)\n", raw.ok_per_sec);
  std::printf("ratio layer/raw %.3f (no target)\n", layer.ok_per_sec / raw.ok_per_sec);
  return 0;
}
