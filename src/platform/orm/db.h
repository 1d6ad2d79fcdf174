// The database handle and its chainable queries.
//
//   orm::DB& db = ...;
//   auto rooms = db.Table("rtc_room")
//                    .Where("site_id = ? AND status = ?", site, 1)
//                    .Order("id desc").Limit(10).Offset(20)
//                    .Find<model::RtcRoom>();            // Result<std::vector<RtcRoom>>
//   auto room = db.Table("rtc_room").Where("room_id = ?", id).First<model::RtcRoom>();  // all zero when no row
//   auto n = db.Table("rtc_room").Where("site_id = ?", site).Count();                   // Result<int64_t>
//   auto id = db.Table("rtc_room").Create(room);                                        // Result<int64_t>
//   db.Table("rtc_room").Where("room_id = ?", id).Updates<model::RtcRoom>({{"topic", t}, {"room_type", 18}});
//   db.Table("rtc_room").Where("room_id = ?", id).Delete();
//   db.Table("rtc_user").Where("id in (?)", ids).Updates<model::RtcUser>({{"depart_id", d}});
//   db.Raw("SELECT max(site_id) AS site_id FROM rtc_company").First<model::RtcCompany>();
//   db.Exec("DELETE FROM rtc_system_info WHERE " + db.QuotedColumn("key") + " = ?", "tar_name");
//   Status st = db.Transaction([&](orm::Tx& tx) -> Status { ...; return Status::Ok(); });
//
// Every value is bound; a list binds one placeholder per element. Each
// statement borrows a pooled session (a transaction keeps one) and is logged
// with the file and line of the data-access code that issued it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/status.h"
#include "platform/orm/dialect.h"
#include "platform/orm/driver.h"
#include "platform/orm/pool.h"
#include "platform/orm/schema.h"
#include "platform/orm/statement_log.h"
#include "platform/orm/value.h"

namespace kelmoadmin::platform::orm {

// A statement text and the place in the data-access code that wrote it.
struct Sql {
  template <class S, class = std::enable_if_t<std::is_convertible_v<const S&, std::string_view>>>
  Sql(const S& text, std::source_location where = std::source_location::current())  // NOLINT
      : text(std::string_view(text)), where(where) {}
  std::string text;
  std::source_location where;
};

// One column set by an update: the plain column name and its value.
struct Assign {
  std::string column;
  Value value;
};

class Handle;

// Whether OFFSET size * (page - 1) of a page lies beyond every int64 value.
bool PageOffsetOverflows(int64_t size, int64_t page);

namespace detail {
// Maps each result column to a field by rule 1 and fills records.
Status FillRecords(const Schema& schema, const Rows& rows, const std::function<void*(size_t)>& at);
}  // namespace detail

// A SELECT, UPDATE or DELETE on one table, built step by step. Conditions are
// joined by AND, each in parentheses when there are several.
class Query {
 public:
  Query(Handle& handle, std::string table) : handle_(&handle), table_(std::move(table)) {}

  template <class... A>
  Query& Where(std::string_view condition, A&&... values) {
    conditions_.push_back({std::string(condition), {Value(std::forward<A>(values))...}});
    return *this;
  }
  // Result columns instead of "*".
  Query& Select(std::string_view columns) {
    select_ = std::string(columns);
    return *this;
  }
  Query& Order(std::string_view order) {
    order_ = std::string(order);
    return *this;
  }
  // 0 or less: no limit.
  Query& Limit(int64_t n) {
    limit_ = n;
    return *this;
  }
  // Below 1: no offset.
  Query& Offset(int64_t n) {
    offset_ = n;
    return *this;
  }
  // One page: LIMIT size and OFFSET size * (page - 1), by the rules above.
  Query& Page(int64_t size, int64_t page);

  template <class R>
  Result<std::vector<R>> Find(std::source_location where = std::source_location::current()) const {
    const Schema& schema = SchemaOf<R>();
    Result<orm::Rows> rows = RunSelect(&schema, limit_, where);
    if (!rows.ok()) return rows.status();
    return ToRecords<R>(schema, rows.value());
  }

  // The first row returned, or an all-zero record when there is none.
  template <class R>
  Result<R> First(std::source_location where = std::source_location::current()) const {
    const Schema& schema = SchemaOf<R>();
    Result<orm::Rows> rows = RunSelect(&schema, 1, where);
    if (!rows.ok()) return rows.status();
    Result<std::vector<R>> list = ToRecords<R>(schema, rows.value());
    if (!list.ok()) return list.status();
    if (list->empty()) return R{};
    return std::move(list->front());
  }

  Result<int64_t> Count(std::source_location where = std::source_location::current()) const;

  // The raw result rows of the SELECT, for results that are no record.
  Result<orm::Rows> Fetch(std::source_location where = std::source_location::current()) const {
    return RunSelect(nullptr, limit_, where);
  }

  // Inserts every stored column of the record but an auto-increment id of 0;
  // the record receives the assigned id, which is returned.
  template <class R>
  Result<int64_t> Create(R& record, std::source_location where = std::source_location::current()) const {
    return CreateRecord(SchemaOf<R>(), &record, where);
  }

  // Sets the named columns of the rows selected by the conditions; returns
  // the number of rows changed. Values follow the column types of R (see
  // ConvertForColumn); quoted columns are spelt by the dialect.
  template <class R>
  Result<int64_t> Updates(std::vector<Assign> sets,
                          std::source_location where = std::source_location::current()) const {
    return Update(&SchemaOf<R>(), std::move(sets), where);
  }

  // Deletes the rows selected by the conditions; returns their number.
  Result<int64_t> Delete(std::source_location where = std::source_location::current()) const;

 private:
  struct Condition {
    std::string text;
    std::vector<Value> values;
  };

  template <class R>
  static Result<std::vector<R>> ToRecords(const Schema& schema, const orm::Rows& rows) {
    std::vector<R> out(rows.rows.size());
    Status st = detail::FillRecords(schema, rows, [&](size_t i) -> void* { return &out[i]; });
    if (!st.ok()) return st;
    return out;
  }

  Status BuildSelect(const Schema* schema, int64_t limit, std::string& sql, std::vector<Datum>& args) const;
  Status BuildWhere(std::string& sql, std::vector<Datum>& args) const;
  Result<orm::Rows> RunSelect(const Schema* schema, int64_t limit, const std::source_location& where) const;
  Result<int64_t> CreateRecord(const Schema& schema, const void* record_in, const std::source_location& where) const;
  Result<int64_t> Update(const Schema* schema, std::vector<Assign> sets, const std::source_location& where) const;

  Handle* handle_;
  std::string table_;
  std::vector<Condition> conditions_;
  std::string select_;
  std::string order_;
  int64_t limit_ = 0;
  int64_t offset_ = 0;
  std::string error_;  // a paging value out of range
};

// A hand-written statement whose rows are read.
class RawQuery {
 public:
  RawQuery(Handle& handle, Sql sql, std::vector<Value> values)
      : handle_(&handle), sql_(std::move(sql)), values_(std::move(values)) {}

  template <class R>
  Result<std::vector<R>> Find() const {
    const Schema& schema = SchemaOf<R>();
    Result<orm::Rows> rows = Run();
    if (!rows.ok()) return rows.status();
    std::vector<R> out(rows->rows.size());
    Status st = detail::FillRecords(schema, rows.value(), [&](size_t i) -> void* { return &out[i]; });
    if (!st.ok()) return st;
    return out;
  }
  // The first row returned, or an all-zero record.
  template <class R>
  Result<R> First() const {
    Result<std::vector<R>> list = Find<R>();
    if (!list.ok()) return list.status();
    if (list->empty()) return R{};
    return std::move(list->front());
  }
  Result<orm::Rows> Fetch() const { return Run(); }

 private:
  Result<orm::Rows> Run() const;
  Handle* handle_;
  Sql sql_;
  std::vector<Value> values_;
};

// What statements run on: the whole pool (DB) or one transaction (Tx).
class Handle {
 public:
  virtual ~Handle() = default;

  Query Table(std::string_view name) { return Query(*this, std::string(name)); }

  template <class R>
  Result<int64_t> Create(R& record, std::source_location where = std::source_location::current()) {
    return Query(*this, SchemaOf<R>().table()).Create(record, where);
  }

  template <class... A>
  RawQuery Raw(Sql sql, A&&... values) {
    return RawQuery(*this, std::move(sql), {Value(std::forward<A>(values))...});
  }

  // Runs a hand-written statement; returns the number of rows it changed.
  template <class... A>
  Result<int64_t> Exec(Sql sql, A&&... values) {
    return ExecValues(sql, {Value(std::forward<A>(values))...});
  }
  Result<int64_t> ExecValues(const Sql& sql, const std::vector<Value>& values);

  // A quoted column (key, group, type, desc, level, size) as this database names it.
  std::string QuotedColumn(std::string_view plain) const { return dialect().QuotedColumn(plain); }

  virtual const Dialect& dialect() const = 0;

  // Runs one statement: "?" placeholders, values already expanded.
  virtual Result<orm::Rows> Run(const std::string& sql, const std::vector<Datum>& args,
                                const std::source_location& where) = 0;
};

class Tx : public Handle {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  Tx(Tx&& o) noexcept
      : own_(std::move(o.own_)),
        borrowed_(std::exchange(o.borrowed_, nullptr)),
        dialect_(o.dialect_),
        logger_(o.logger_),
        done_(o.done_) {}
  // Rolls back when neither Commit nor Rollback ran.
  ~Tx() override;

  Status Commit();
  Status Rollback();

  const Dialect& dialect() const override { return *dialect_; }
  Result<orm::Rows> Run(const std::string& sql, const std::vector<Datum>& args,
                        const std::source_location& where) override;

 private:
  friend class DB;
  friend class Session;
  // A transaction on a session of its own, or on a kept one (`borrowed`).
  Tx(Lease lease, Lease* borrowed, const Dialect* dialect, const StatementLogger* logger)
      : own_(std::move(lease)), borrowed_(borrowed), dialect_(dialect), logger_(logger) {}
  Lease& lease() { return borrowed_ != nullptr ? *borrowed_ : own_; }
  Lease own_;
  Lease* borrowed_;
  const Dialect* dialect_;
  const StatementLogger* logger_;
  bool done_ = false;
};

// One pooled session kept for a run of statements that rely on what the
// session itself holds (user variables, prepared statements): each statement
// and each transaction begun here runs on that same session, one at a time.
// The session goes back to the pool when the Session ends; it must outlive
// the transactions begun on it.
class Session : public Handle {
 public:
  Session(Session&&) = default;

  // A transaction on this session.
  Result<Tx> Begin();
  // Closes the session when the Session ends instead of giving it back to
  // the pool (it may hold what the next borrower must not find).
  void Discard() { lease_->Discard(); }

  const Dialect& dialect() const override { return *dialect_; }
  Result<orm::Rows> Run(const std::string& sql, const std::vector<Datum>& args,
                        const std::source_location& where) override;

 private:
  friend class DB;
  Session(Lease lease, const Dialect* dialect, const StatementLogger* logger)
      : lease_(std::make_unique<Lease>(std::move(lease))), dialect_(dialect), logger_(logger) {}
  std::unique_ptr<Lease> lease_;  // stays put when the Session moves
  const Dialect* dialect_;
  const StatementLogger* logger_;
};

class DB : public Handle {
 public:
  // Opens the handle and checks that a session can be opened.
  static Result<std::unique_ptr<DB>> Open(const Dialect& dialect, std::unique_ptr<Driver> driver,
                                          std::shared_ptr<StatementLogger> logger);

  Pool& pool() { return pool_; }
  const Dialect& dialect() const override { return dialect_; }

  Result<Tx> Begin();
  // Borrows one session for statements that must share it.
  Result<Session> KeepSession();
  // Runs fn in a transaction: fn's error rolls back and is returned;
  // otherwise the result of the commit is returned.
  Status Transaction(const std::function<Status(Tx&)>& fn);

  Result<orm::Rows> Run(const std::string& sql, const std::vector<Datum>& args,
                        const std::source_location& where) override;

 private:
  DB(const Dialect& dialect, std::unique_ptr<Driver> driver, std::shared_ptr<StatementLogger> logger)
      : dialect_(dialect), pool_(std::move(driver)), logger_(std::move(logger)) {}
  const Dialect& dialect_;
  Pool pool_;
  std::shared_ptr<StatementLogger> logger_;
};

// Expands "?" placeholders: a list takes one "?" per element, an empty list
// "NULL". The number of placeholders must match the number of values.
Status ExpandPlaceholders(std::string_view text, const std::vector<Value>& values, std::string& sql,
                          std::vector<Datum>& args);

}  // namespace kelmoadmin::platform::orm
