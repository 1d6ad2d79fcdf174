#include "platform/orm/mysql_driver.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::platform::orm {

namespace {

std::atomic<MysqlAllocation> failing_allocation{MysqlAllocation::kNone};

// The test seam: true once, for the allocation named.
bool AllocationFails(MysqlAllocation which) {
  if (failing_allocation.load(std::memory_order_relaxed) != which) return false;
  MysqlAllocation expected = which;
  return failing_allocation.compare_exchange_strong(expected, MysqlAllocation::kNone);
}

// The character set spoken on a session. The tables hold utf8mb4, so the
// three-byte "utf8" of the connection string (and no charset at all) is
// widened to utf8mb4, its superset: four-byte characters then reach the
// columns unchanged instead of as "?", and compare with them without a mix
// of collations. Any other named charset is spoken as named.
std::string SessionCharset(const std::string& named) {
  std::string lower = named;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "utf8" || lower == "utf8mb3") return "utf8mb4";
  return named;
}

bool IsLost(unsigned code) { return code == 2006 || code == 2013 || code == 2055; }

// The calls that wait on the server go through the client library's
// non-blocking interface: start(&result, on, args...) begins a call, and
// each time it would block, the session's socket (or its time limit) is
// waited on the way the calling thread of execution waits (a fiber is
// suspended, any other thread polls), then cont(&result, on, what happened)
// goes on with it. So a request waiting on the database holds no thread,
// and the library's own read and write time limits still apply.
// Waits for what a start or cont call of the library asked for (its
// status) and tells what happened, for the next cont call.
int AwaitSession(MYSQL* m, int status) {
  int events = 0;
  if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) events |= fiber::kReadable;
  if (status & MYSQL_WAIT_WRITE) events |= fiber::kWritable;
  auto deadline = fiber::Clock::time_point::max();
  if (status & MYSQL_WAIT_TIMEOUT)
    deadline = fiber::Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
  if (events == 0) {
    fiber::SleepUntil(deadline);
    return MYSQL_WAIT_TIMEOUT;
  }
  if (fiber::WaitFd(mysql_get_socket(m), events, deadline) == fiber::Ready::kTimedOut) return MYSQL_WAIT_TIMEOUT;
  // What was ready is a hint: the library tries, and asks again if need be.
  return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
}

template <class R, class On, class... Args>
R Complete(MYSQL* m, int (*start)(R*, On*, Args...), int (*cont)(R*, On*, int), On* on,
           std::type_identity_t<Args>... args) {
  R result{};
  int status = start(&result, on, args...);
  while (status != 0) status = cont(&result, on, AwaitSession(m, status));
  return result;
}

// Closing a session says goodbye to the server (a write that can wait like
// any other), so it goes the same way; the handle is freed at the end.
void CloseSession(MYSQL* m) {
  int status = mysql_close_start(m);
  while (status != 0) status = mysql_close_cont(m, AwaitSession(m, status));
}

// Closing a statement tells the server to drop it.
void CloseStatement(MYSQL* m, MYSQL_STMT* stmt) {
  (void)Complete(m, mysql_stmt_close_start, mysql_stmt_close_cont, stmt);
}

int RealQuery(MYSQL* m, const char* sql, size_t len) {
  return Complete(m, mysql_real_query_start, mysql_real_query_cont, m, sql, len);
}

MYSQL_RES* StoreResult(MYSQL* m) { return Complete(m, mysql_store_result_start, mysql_store_result_cont, m); }

// Errors of a kept statement that the server no longer runs as it was
// prepared: it forgot the statement, or a table changed under it.
bool IsStale(unsigned code) {
  return code == ER_UNKNOWN_STMT_HANDLER || code == ER_NEED_REPREPARE || code == CR_NEW_STMT_METADATA;
}

// The client library's own errors (2000 to 2999) quote only addresses and
// names; the server's quote the values of the statement.
std::string ErrorText(unsigned code, const char* state, const char* text) {
  const bool client = code >= 2000 && code < 3000;
  return fmt::format("Error {} ({}): {}", code, state, client ? std::string(text) : WithoutQuotedValues(text));
}

std::string ErrorOf(MYSQL* m) { return ErrorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }

std::string ErrorOf(MYSQL_STMT* s) {
  return ErrorText(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// Words after which a quoted text names something rather than holding a
// value ("for key 'k'", "Unknown column 'c' in 'field list'").
bool NamesSomething(std::string_view text_before) {
  static constexpr std::string_view kNameWords[] = {
      "key",    "column",    "table",     "database",  "schema",  "index",  "constraint", "user",
      "in",     "on",        "procedure", "function",  "trigger", "view",   "field",      "variable",
      "engine", "operation", "charset",   "collation", "server",  "plugin", "event",      "savepoint"};
  if (!text_before.empty() && text_before.back() == '@') return true;  // 'user'@'host'
  while (!text_before.empty() && text_before.back() == ' ') text_before.remove_suffix(1);
  size_t start = text_before.size();
  while (start > 0 && std::isalpha(static_cast<unsigned char>(text_before[start - 1]))) --start;
  std::string word(text_before.substr(start));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view w : kNameWords)
    if (word == w) return true;
  return false;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar. A day
// beyond its month counts on into the next one, day 0 is the last of the
// month before and month 0 the December before, as mktime reads them.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  if (m < 1) {
    y -= 1;
    m += 12;
  }
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long OffsetAt(std::time_t when) {
  std::tm tm{};
  return localtime_r(&when, &tm) == nullptr ? 0 : tm.tm_gmtoff;
}

// The local zone's offset from UTC at a local wall time (given as seconds,
// read as if it were UTC): the offset with which that wall time is an
// instant. Where the clocks went back, one of the two; where they skipped
// the wall time, one of the offsets around the gap. localtime_r, unlike
// mktime, does not read the zone file again on each call (which, with TZ
// unset, glibc does under its one zone lock).
long LocalOffset(int64_t wall) {
  // Rows mostly repeat the times of rows before them: the last answer of
  // each thread is kept (the zone does not change while the process runs).
  thread_local int64_t last_wall = INT64_MIN;
  thread_local long last_off = 0;
  if (wall == last_wall) return last_off;
  long off = OffsetAt(static_cast<std::time_t>(wall));
  for (int i = 0; i < 2; ++i) {
    const long next = OffsetAt(static_cast<std::time_t>(wall - off));
    if (next == off) break;
    off = next;
  }
  last_wall = wall;
  last_off = off;
  return off;
}

// Appends n in decimal, zero-padded to `width` digits.
void AppendPadded(std::string& out, unsigned long n, int width) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  for (auto len = end - buf; len < width; ++len) out.push_back('0');
  out.append(buf, end);
}

// Local date and time as RFC 3339 text with the local zone offset
// ("2024-05-01T10:20:30+02:00"); the zero date reads as the year 1 in UTC.
std::string TimeText(const MYSQL_TIME& t) {
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    return fmt::format("{}{:02d}:{:02d}:{:02d}", t.neg ? "-" : "", t.hour, t.minute, t.second);
  }
  if (t.year == 0 && t.month == 0 && t.day == 0) return "0001-01-01T00:00:00Z";
  const int64_t wall = DaysFromCivil(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 +
                       int64_t{t.second};
  std::string out;
  out.reserve(32);
  AppendPadded(out, t.year, 4);
  out.push_back('-');
  AppendPadded(out, t.month, 2);
  out.push_back('-');
  AppendPadded(out, t.day, 2);
  out.push_back('T');
  AppendPadded(out, t.hour, 2);
  out.push_back(':');
  AppendPadded(out, t.minute, 2);
  out.push_back(':');
  AppendPadded(out, t.second, 2);
  if (t.second_part > 0) {
    std::string frac;
    AppendPadded(frac, t.second_part, 6);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.append(1, '.').append(frac);
  }
  long off = LocalOffset(wall);
  if (off == 0) return out.append(1, 'Z');
  out.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  AppendPadded(out, static_cast<unsigned long>(off / 3600), 2);
  out.push_back(':');
  AppendPadded(out, static_cast<unsigned long>(off % 3600 / 60), 2);
  return out;
}

bool IsIntegerType(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool IsTimeType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_TIME ||
         t == MYSQL_TYPE_NEWDATE;
}

// A text-protocol cell in the kind the binary protocol would have given.
Datum TextCell(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  if (data == nullptr) return std::monostate{};
  std::string s(data, len);
  if (IsIntegerType(f.type)) {
    try {
      if (f.flags & UNSIGNED_FLAG) return static_cast<uint64_t>(std::stoull(s));
      return static_cast<int64_t>(std::stoll(s));
    } catch (...) {
      return s;
    }
  }
  if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
    try {
      return std::stod(s);
    } catch (...) {
      return s;
    }
  }
  if (IsTimeType(f.type) && f.type != MYSQL_TYPE_TIME) {
    MYSQL_TIME t{};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(s.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se) >= 3) {
      t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = se;
      t.time_type = MYSQL_TIMESTAMP_DATETIME;
      return TimeText(t);
    }
  }
  return s;
}

// The bind arrays of a statement's values and result columns, kept with the
// statement: its next run binds the same arrays again instead of making them
// anew, unless its columns changed. A column's text buffer keeps the size of
// its longest value so far, up to kKeptBufferBytes.
struct StatementBinds {
  static constexpr size_t kKeptBufferBytes = 64 << 10;

  std::vector<MYSQL_BIND> params;
  std::vector<unsigned long> param_lengths;
  std::vector<my_bool> param_nulls;

  std::vector<enum_field_types> types;
  std::vector<bool> unsigned_;
  std::vector<std::string> names;
  std::vector<MYSQL_BIND> rb;
  std::vector<unsigned long> rlen;
  std::vector<my_bool> rnull, rerr;
  std::vector<int64_t> ints;
  std::vector<double> dbls;
  std::vector<MYSQL_TIME> times;
  std::vector<std::string> bufs;

  // The result columns are those bound already (their names, types and signs).
  bool Fits(const MYSQL_FIELD* fields, unsigned n) const {
    if (n != types.size()) return false;
    for (unsigned i = 0; i < n; ++i) {
      if (fields[i].type != types[i] || ((fields[i].flags & UNSIGNED_FLAG) != 0) != unsigned_[i]) return false;
      if (names[i].size() != fields[i].name_length || names[i].compare(0, names[i].size(), fields[i].name) != 0)
        return false;
    }
    return true;
  }

  void Shape(const MYSQL_FIELD* fields, unsigned n) {
    types.assign(n, MYSQL_TYPE_NULL);
    unsigned_.assign(n, false);
    names.clear();
    rb.assign(n, MYSQL_BIND{});
    rlen.assign(n, 0);
    rnull.assign(n, 0);
    rerr.assign(n, 0);
    ints.assign(n, 0);
    dbls.assign(n, 0);
    times.assign(n, MYSQL_TIME{});
    bufs.assign(n, std::string());
    for (unsigned i = 0; i < n; ++i) {
      names.emplace_back(fields[i].name, fields[i].name_length);
      types[i] = fields[i].type;
      unsigned_[i] = (fields[i].flags & UNSIGNED_FLAG) != 0;
      MYSQL_BIND& b = rb[i];
      std::memset(&b, 0, sizeof b);
      b.length = &rlen[i];
      b.is_null = &rnull[i];
      b.error = &rerr[i];
      const enum_field_types t = fields[i].type;
      if (IsIntegerType(t)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        b.is_unsigned = unsigned_[i];
      } else if (t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &dbls[i];
      } else if (IsTimeType(t)) {
        b.buffer_type = t == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : t;
        b.buffer = &times[i];
      } else {
        b.buffer_type = MYSQL_TYPE_STRING;
        SizeBuffer(i, 1);
      }
    }
  }

  // Every text buffer holds the longest value of this result (the stored
  // maximum of each column).
  void Grow(const MYSQL_FIELD* fields) {
    for (size_t i = 0; i < rb.size(); ++i) {
      if (rb[i].buffer_type == MYSQL_TYPE_STRING && fields[i].max_length > bufs[i].size()) {
        SizeBuffer(i, fields[i].max_length);
      }
    }
  }

  // A buffer grown past what is kept goes back to a small one after its run.
  void Trim() {
    for (size_t i = 0; i < rb.size(); ++i) {
      if (rb[i].buffer_type == MYSQL_TYPE_STRING && bufs[i].size() > kKeptBufferBytes) {
        bufs[i] = std::string();
        SizeBuffer(i, 1);
      }
    }
  }

 private:
  void SizeBuffer(size_t i, size_t n) {
    bufs[i].resize(n);
    bufs[i].shrink_to_fit();
    rb[i].buffer = bufs[i].data();
    rb[i].buffer_length = bufs[i].size();
  }
};

class MysqlConn : public Conn {
 public:
  explicit MysqlConn(MYSQL* m) : m_(m) {}
  ~MysqlConn() override {
    // The statements first, while their session is there to hear it.
    for (CachedStatement& c : cache_) CloseStatement(m_, c.stmt);
    CloseSession(m_);
  }

  bool broken() const override { return broken_; }

  Result<Rows> Run(const std::string& sql, const std::vector<Datum>& args) override {
    stmt_code_ = 0;
    Result<Rows> r = Result<Rows>::Error("out of memory running a statement");
    try {
      r = RunPrepared(sql, args);
    } catch (const std::bad_alloc&) {
      // The buffers of a result (or the result itself) could not be had.
      // Where the statement was left is unknown: the session goes, with the
      // statements it keeps, and the caller gets an error, not a crash.
      broken_ = true;
      return r;
    }
    // A lost server shows in the statement's error, not in the session's.
    if (!r.ok() && (IsLost(mysql_errno(m_)) || IsLost(stmt_code_))) broken_ = true;
    return r;
  }

 private:
  struct CachedStatement {
    std::string sql;
    MYSQL_STMT* stmt;
    StatementBinds binds;
  };

  Result<Rows> StmtError(MYSQL_STMT* stmt) {
    stmt_code_ = mysql_stmt_errno(stmt);
    return Result<Rows>::Error(ErrorOf(stmt));
  }

  // The kept statement of this text, now the most recently used; null when
  // none is kept.
  CachedStatement* Lookup(const std::string& sql) {
    auto it = by_sql_.find(sql);
    if (it == by_sql_.end()) return nullptr;
    cache_.splice(cache_.begin(), cache_, it->second);
    return &*it->second;
  }

  void Keep(const std::string& sql, MYSQL_STMT* stmt, StatementBinds binds) {
    cache_.push_front({sql, stmt, std::move(binds)});
    by_sql_.emplace(cache_.front().sql, cache_.begin());
  }

  void Forget(std::list<CachedStatement>::iterator it) {
    by_sql_.erase(it->sql);
    CloseStatement(m_, it->stmt);
    cache_.erase(it);
  }

  void ForgetAll() {
    while (!cache_.empty()) Forget(cache_.begin());
  }

  Result<Rows> RunPrepared(const std::string& sql, const std::vector<Datum>& args) {
    if (CachedStatement* kept = Lookup(sql)) {
      Result<Rows> r = Execute(kept->stmt, args, kept->binds);
      if (r.ok()) return r;
      // A statement that failed is not kept: whatever state it was left in
      // goes with it.
      Forget(by_sql_.find(sql)->second);
      // The server no longer runs it as prepared (it forgot it, or a table it
      // reads changed its columns, which the bound results no longer match):
      // prepared afresh, it runs once more. Otherwise the error stands.
      if (!IsStale(stmt_code_)) return r;
      stmt_code_ = 0;
    }
    // Room for one more first: the server never holds more than the bound
    // for this session.
    if (cache_.size() >= kMysqlStatementCacheSize) Forget(std::prev(cache_.end()));
    MYSQL_STMT* stmt = AllocationFails(MysqlAllocation::kStatement) ? nullptr : mysql_stmt_init(m_);
    if (stmt == nullptr) return Result<Rows>::Error("out of memory preparing a statement");
    int rc = Complete(m_, mysql_stmt_prepare_start, mysql_stmt_prepare_cont, stmt, sql.data(), sql.size());
    if (rc != 0 && mysql_stmt_errno(stmt) == ER_MAX_PREPARED_STMT_COUNT_REACHED && !cache_.empty()) {
      // The server's limit of prepared statements over all sessions is
      // reached: this session gives back the ones it keeps and tries again.
      ForgetAll();
      rc = Complete(m_, mysql_stmt_prepare_start, mysql_stmt_prepare_cont, stmt, sql.data(), sql.size());
    }
    if (rc != 0) {
      // A few statements (some in schema scripts) cannot be prepared; without
      // values they run as plain text instead.
      if (mysql_stmt_errno(stmt) == ER_UNSUPPORTED_PS && args.empty()) {
        CloseStatement(m_, stmt);
        return RunText(sql);
      }
      Result<Rows> r = StmtError(stmt);
      CloseStatement(m_, stmt);
      return r;
    }
    my_bool update_max = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    StatementBinds binds;
    try {
      Result<Rows> r = Execute(stmt, args, binds);
      // One with further result sets pending (a procedure's) is not kept.
      if (r.ok() && !mysql_stmt_more_results(stmt)) {
        Keep(sql, stmt, std::move(binds));
      } else {
        CloseStatement(m_, stmt);
      }
      return r;
    } catch (const std::bad_alloc&) {
      CloseStatement(m_, stmt);  // kept by no one
      throw;
    }
  }

  // Runs a prepared statement with its values bound in order and reads its
  // result set completely.
  Result<Rows> Execute(MYSQL_STMT* stmt, const std::vector<Datum>& args, StatementBinds& sb) {
    const unsigned long params = mysql_stmt_param_count(stmt);
    if (params != args.size()) {
      return Result<Rows>::Error(
          fmt::format("the statement has {} placeholders but {} values were given", params, args.size()));
    }
    sb.params.resize(args.size());
    sb.param_lengths.resize(args.size());
    sb.param_nulls.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      MYSQL_BIND& b = sb.params[i];
      std::memset(&b, 0, sizeof b);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
              sb.param_nulls[i] = 1;
              b.is_null = &sb.param_nulls[i];
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = const_cast<T*>(&v);
              b.is_unsigned = std::is_same_v<T, uint64_t>;
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&v);
            } else if constexpr (std::is_same_v<T, std::string>) {
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = const_cast<char*>(v.data());
              sb.param_lengths[i] = v.size();
              b.buffer_length = v.size();
              b.length = &sb.param_lengths[i];
            } else {
              b.buffer_type = MYSQL_TYPE_BLOB;
              b.buffer = const_cast<char*>(v.data.data());
              sb.param_lengths[i] = v.data.size();
              b.buffer_length = v.data.size();
              b.length = &sb.param_lengths[i];
            }
          },
          args[i]);
    }
    if (!sb.params.empty() && mysql_stmt_bind_param(stmt, sb.params.data()) != 0) return StmtError(stmt);
    if (Complete(m_, mysql_stmt_execute_start, mysql_stmt_execute_cont, stmt) != 0) return StmtError(stmt);

    Rows out;
    if (mysql_stmt_field_count(stmt) > 0) {
      out.has_result = true;
      if (Complete(m_, mysql_stmt_store_result_start, mysql_stmt_store_result_cont, stmt) != 0) return StmtError(stmt);
      const unsigned n = mysql_stmt_field_count(stmt);
      // The columns as the server sent them, with the maxima of this result.
      const MYSQL_FIELD* fields = stmt->fields;
      if (AllocationFails(MysqlAllocation::kResultBuffer)) throw std::bad_alloc();
      if (!sb.Fits(fields, n)) sb.Shape(fields, n);
      sb.Grow(fields);
      out.columns = sb.names;
      struct Trimmed {
        StatementBinds& sb;
        ~Trimmed() { sb.Trim(); }
      } trimmed{sb};
      if (mysql_stmt_bind_result(stmt, sb.rb.data()) != 0) return StmtError(stmt);
      while (true) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) return StmtError(stmt);
        std::vector<Datum> row(n);
        for (unsigned i = 0; i < n; ++i) {
          if (sb.rnull[i]) continue;
          const MYSQL_BIND& b = sb.rb[i];
          if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
            if (b.is_unsigned) {
              row[i] = static_cast<uint64_t>(sb.ints[i]);
            } else {
              row[i] = sb.ints[i];
            }
          } else if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
            row[i] = sb.dbls[i];
          } else if (b.buffer_type == MYSQL_TYPE_STRING) {
            if (sb.rlen[i] > sb.bufs[i].size()) {
              // Longer than the stored maximum: fetch the column again whole.
              std::string whole(sb.rlen[i], '\0');
              MYSQL_BIND again;
              std::memset(&again, 0, sizeof again);
              unsigned long got = 0;
              again.buffer_type = MYSQL_TYPE_STRING;
              again.buffer = whole.data();
              again.buffer_length = whole.size();
              again.length = &got;
              if (mysql_stmt_fetch_column(stmt, &again, i, 0) != 0) return StmtError(stmt);
              row[i] = std::move(whole);
            } else {
              row[i] = std::string(sb.bufs[i].data(), sb.rlen[i]);
            }
          } else {
            row[i] = TimeText(sb.times[i]);
          }
        }
        out.rows.push_back(std::move(row));
      }
    }
    const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
    out.affected = affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
    out.insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    if (out.has_result && Complete(m_, mysql_stmt_free_result_start, mysql_stmt_free_result_cont, stmt) != 0)
      return StmtError(stmt);
    return out;
  }

  Status Simple(const char* sql) {
    if (RealQuery(m_, sql, std::strlen(sql)) != 0) {
      if (IsLost(mysql_errno(m_))) broken_ = true;
      return Status::Error(ErrorOf(m_));
    }
    return Status::Ok();
  }

  Result<Rows> RunText(const std::string& sql) {
    if (RealQuery(m_, sql.data(), sql.size()) != 0) return Result<Rows>::Error(ErrorOf(m_));
    Rows out;
    // A stored result holds its rows in memory: freeing it sends nothing.
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> res(StoreResult(m_), mysql_free_result);
    if (res != nullptr) {
      out.has_result = true;
      const unsigned n = mysql_num_fields(res.get());
      MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
      for (unsigned i = 0; i < n; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);
      while (MYSQL_ROW r = mysql_fetch_row(res.get())) {
        unsigned long* lens = mysql_fetch_lengths(res.get());
        std::vector<Datum> row(n);
        for (unsigned i = 0; i < n; ++i) row[i] = TextCell(fields[i], r[i], lens[i]);
        out.rows.push_back(std::move(row));
      }
    } else if (mysql_field_count(m_) != 0) {
      return Result<Rows>::Error(ErrorOf(m_));
    } else {
      out.affected = static_cast<int64_t>(mysql_affected_rows(m_));
      out.insert_id = static_cast<int64_t>(mysql_insert_id(m_));
    }
    // Drain any further results so the session stays usable.
    while (Complete(m_, mysql_next_result_start, mysql_next_result_cont, m_) == 0) {
      if (MYSQL_RES* more = StoreResult(m_)) mysql_free_result(more);
    }
    return out;
  }

  MYSQL* m_;
  bool broken_ = false;
  unsigned stmt_code_ = 0;  // the error code of the last statement that failed
  // Prepared statements kept for reuse, the most recently used first; they
  // live and die with the session.
  std::list<CachedStatement> cache_;
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> by_sql_;

 public:
  Status Begin() override { return Simple("START TRANSACTION"); }
  Status Commit() override { return Simple("COMMIT"); }
  Status Rollback() override { return Simple("ROLLBACK"); }
};

class MysqlDriver : public Driver {
 public:
  explicit MysqlDriver(MysqlDsn dsn) : dsn_(std::move(dsn)) {}

  std::string Address() const override { return dsn_.host + ":" + std::to_string(dsn_.port); }

  Result<std::unique_ptr<Conn>> Connect() override {
    using R = Result<std::unique_ptr<Conn>>;
    MYSQL* m = AllocationFails(MysqlAllocation::kHandle) ? nullptr : mysql_init(nullptr);
    if (m == nullptr) return R::Error("out of memory opening a MySQL session");
    const std::string charset = SessionCharset(dsn_.charset);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned connect_timeout = static_cast<unsigned>(kMysqlConnectTimeout.count());
    const unsigned read_timeout = static_cast<unsigned>(kMysqlReadTimeout.count());
    const unsigned write_timeout = static_cast<unsigned>(kMysqlWriteTimeout.count());
    // Each option can fail for want of memory; without the non-blocking one
    // above all, every later call would find no context to run in.
    const bool set = !AllocationFails(MysqlAllocation::kOption) &&
                     mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str()) == 0 &&
                     mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol) == 0 &&
                     mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout) == 0 &&
                     mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout) == 0 &&
                     mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout) == 0 &&
                     // Every call that waits on the server goes through Complete.
                     mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) == 0;
    if (!set) {
      // Not connected yet: closing sends nothing.
      mysql_close(m);
      return R::Error("out of memory setting up a MySQL session");
    }
    MYSQL* connected =
        Complete(m, mysql_real_connect_start, mysql_real_connect_cont, m, dsn_.host.c_str(), dsn_.user.c_str(),
                 dsn_.password.c_str(), dsn_.database.empty() ? nullptr : dsn_.database.c_str(), dsn_.port, nullptr, 0);
    if (connected == nullptr) {
      std::string err = ErrorOf(m);
      CloseSession(m);
      return R::Error(std::move(err));
    }
    auto* conn = new (std::nothrow) MysqlConn(m);
    if (conn == nullptr) {
      CloseSession(m);
      return R::Error("out of memory opening a MySQL session");
    }
    return std::unique_ptr<Conn>(conn);
  }

 private:
  MysqlDsn dsn_;
};

}  // namespace

Result<MysqlDsn> ParseMysqlDsn(std::string_view dsn) {
  MysqlDsn out;
  // The database part starts at the last "/"; credentials end at the last "@" before it.
  const size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos)
    return Result<MysqlDsn>::Error("invalid DSN: missing the slash separating the database name");
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);
  const size_t at = head.rfind('@');
  std::string_view addr_part = head;
  if (at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    addr_part = head.substr(at + 1);
    const size_t colon = cred.find(':');
    out.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) out.password = std::string(cred.substr(colon + 1));
  }
  const size_t open = addr_part.find('(');
  std::string_view addr;
  if (open != std::string_view::npos) {
    if (addr_part.empty() || addr_part.back() != ')')
      return Result<MysqlDsn>::Error("invalid DSN: network address not terminated (missing closing brace)");
    std::string_view net = addr_part.substr(0, open);
    if (!net.empty() && net != "tcp") return Result<MysqlDsn>::Error("invalid DSN: only TCP addresses are supported");
    addr = addr_part.substr(open + 1, addr_part.size() - open - 2);
  } else if (!addr_part.empty()) {
    return Result<MysqlDsn>::Error("invalid DSN: the address must be written as (host:port)");
  }
  const size_t colon = addr.rfind(':');
  std::string_view host = colon == std::string_view::npos ? addr : addr.substr(0, colon);
  out.host = host.empty() ? "127.0.0.1" : std::string(host);
  if (colon != std::string_view::npos && colon + 1 < addr.size()) {
    std::string_view port = addr.substr(colon + 1);
    unsigned p = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || p > 65535) return Result<MysqlDsn>::Error("invalid DSN: bad port");
      p = p * 10 + static_cast<unsigned>(c - '0');
    }
    if (p == 0 || p > 65535) return Result<MysqlDsn>::Error("invalid DSN: bad port");
    out.port = p;
  }
  const size_t q = tail.find('?');
  out.database = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view params = tail.substr(q + 1);
    while (!params.empty()) {
      const size_t amp = params.find('&');
      std::string_view kv = params.substr(0, amp);
      const size_t eq = kv.find('=');
      if (eq != std::string_view::npos && kv.substr(0, eq) == "charset") out.charset = std::string(kv.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      params.remove_prefix(amp + 1);
    }
  }
  return out;
}

std::string WithoutQuotedValues(std::string_view text) {
  // A duplicate entry may itself hold quotes: it runs up to the last key.
  constexpr std::string_view kDuplicate = "Duplicate entry '";
  constexpr std::string_view kForKey = "' for key '";
  if (text.starts_with(kDuplicate)) {
    const size_t key = text.rfind(kForKey);
    if (key != std::string_view::npos && key >= kDuplicate.size()) {
      return std::string(kDuplicate) + "?" + std::string(text.substr(key));
    }
  }
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('\'', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open + 1 - i));
    // An apostrophe inside the message's own words ("doesn't") opens nothing.
    if (open > 0 && std::isalnum(static_cast<unsigned char>(text[open - 1]))) {
      i = open + 1;
      continue;
    }
    const bool name = NamesSomething(text.substr(0, open));
    // A value ends at the quote that the message's own text follows: the
    // end, a blank or punctuation. One that never ends takes the rest.
    size_t close = open + 1;
    while (true) {
      close = text.find('\'', close);
      if (close == std::string_view::npos || name) break;
      if (close + 1 == text.size() || std::strchr(" ,.:;)", text[close + 1]) != nullptr) break;
      ++close;
    }
    if (close == std::string_view::npos) {
      out += name ? std::string(text.substr(open + 1)) : "?";
      break;
    }
    out += name ? std::string(text.substr(open + 1, close - open - 1)) : "?";
    out.push_back('\'');
    i = close + 1;
  }
  return out;
}

void FailNextMysqlAllocationForTest(MysqlAllocation which) { failing_allocation.store(which); }

std::unique_ptr<Driver> NewMysqlDriver(MysqlDsn dsn) { return std::make_unique<MysqlDriver>(std::move(dsn)); }

}  // namespace kelmoadmin::platform::orm
