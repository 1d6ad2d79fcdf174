#include "platform/orm/named_lock.h"

#include <algorithm>

namespace kelmoadmin::platform::orm {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A MySQL session that waits longer than its read time limit (30 s) in one
// statement is cut off by the client, so a long wait is asked for in turns.
constexpr milliseconds kMysqlTurn{10'000};

// The server's name of the lock: the name, ":" and the digest of the current
// database, which keeps a lock name within 64 characters for any database.
constexpr const char* kMysqlAcquire = "SELECT GET_LOCK(CONCAT(?, ':', MD5(IFNULL(DATABASE(), ''))), ?)";
constexpr const char* kMysqlRelease = "SELECT RELEASE_LOCK(CONCAT(?, ':', MD5(IFNULL(DATABASE(), ''))))";
// User locks of DBMS_LOCK are numbered 0 to 1073741823; the number is the hash
// of the name and the current schema. REQUEST answers 0 when granted, RELEASE
// 0 when released; anything else raises, so the statement fails.
constexpr const char* kOracleAcquire =
    "BEGIN IF DBMS_LOCK.REQUEST(ORA_HASH(? || ':' || SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA'), 1073741823), "
    "DBMS_LOCK.X_MODE, ?, FALSE) <> 0 THEN RAISE_APPLICATION_ERROR(-20001, 'lock not granted'); END IF; END;";
constexpr const char* kOracleRelease =
    "BEGIN IF DBMS_LOCK.RELEASE(ORA_HASH(? || ':' || SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA'), 1073741823)) <> 0 "
    "THEN RAISE_APPLICATION_ERROR(-20002, 'lock not held'); END IF; END;";

// The number a one-cell answer holds; nothing for NULL, no row or no number.
std::optional<int64_t> Answer(const Rows& rows) {
  if (rows.rows.empty() || rows.rows[0].empty()) return std::nullopt;
  const Datum& d = rows.rows[0][0];
  if (const auto* i = std::get_if<int64_t>(&d)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&d)) return static_cast<int64_t>(*u);
  if (const auto* f = std::get_if<double>(&d)) return static_cast<int64_t>(*f);
  if (const auto* s = std::get_if<std::string>(&d)) {
    if (*s == "0") return 0;
    if (*s == "1") return 1;
  }
  return std::nullopt;
}

int64_t WholeSeconds(milliseconds d) { return std::max<int64_t>(0, (d.count() + 999) / 1000); }

}  // namespace

Result<NamedLock> NamedLock::Acquire(DB& db, std::string_view name, milliseconds wait) {
  if (name.empty() || name.size() > kMaxName) {
    return Result<NamedLock>::Error("a lock name has 1 to " + std::to_string(kMaxName) + " characters");
  }
  Result<Session> session = db.KeepSession();
  if (!session.ok()) return session.status();
  const std::string n(name);

  if (db.dialect().kind() == DialectKind::kOracle) {
    Result<Rows> r = session->Raw(kOracleAcquire, n, WholeSeconds(wait)).Fetch();
    if (!r.ok()) return Result<NamedLock>::Error("lock " + n + ": " + r.error());
    return NamedLock(std::move(session.value()), n);
  }

  const auto deadline = steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    Result<Rows> r = session->Raw(kMysqlAcquire, n, WholeSeconds(std::min(left, kMysqlTurn))).Fetch();
    if (!r.ok()) return Result<NamedLock>::Error("lock " + n + ": " + r.error());
    const std::optional<int64_t> got = Answer(r.value());
    if (got == 1) return NamedLock(std::move(session.value()), n);
    if (got != 0) {
      // NULL: the server refused the lock (an error of its own, or a kill).
      session->Discard();
      return Result<NamedLock>::Error("lock " + n + ": the database did not grant it");
    }
    if (steady_clock::now() >= deadline) {
      return Result<NamedLock>::Error("lock " + n + ": still held elsewhere after " +
                                      std::to_string(WholeSeconds(wait)) + " s");
    }
  }
}

void NamedLock::Release() {
  if (!session_) return;
  Session& s = *session_;
  if (s.dialect().kind() == DialectKind::kOracle) {
    if (!s.Raw(kOracleRelease, name_).Fetch().ok()) s.Discard();
  } else {
    Result<Rows> r = s.Raw(kMysqlRelease, name_).Fetch();
    if (!r.ok() || Answer(r.value()) != 1) s.Discard();
  }
  session_.reset();
}

}  // namespace kelmoadmin::platform::orm
