/*
 * Builds SQL text with a parallel list of arguments and runs it on a pooled connection. Query and
 * RawQuery write text with ? marks, and ExpandPlaceholders keeps marks and arguments in step. The
 * handle's Run then passes both to RunLogged, where the dialect gives the text its final form and
 * the logger sees the outcome. The handle decides the connection: DB takes one from the pool for
 * each statement, Session keeps one, and a Tx holds its own or borrows its session's until it is
 * committed or rolled back.
 */
#include "platform/orm/db.h"

#include <chrono>

#include <fmt/format.h>

namespace kelmoadmin::platform::orm {

namespace {

int64_t RowCount(const Rows& r) { return r.has_result ? static_cast<int64_t>(r.rows.size()) : r.affected; }

// Runs and logs one statement on a session.
Result<Rows> RunLogged(Conn& conn, const Dialect& dialect, const StatementLogger* logger, const std::string& sql,
                       const std::vector<Datum>& args, const std::source_location& where,
                       std::chrono::steady_clock::time_point start) {
  // The finished text is both run and logged, so the log shows what the connection was given; a
  // row count of -1 marks a failure.
  const std::string text = dialect.Finish(sql);
  Result<Rows> r = conn.Run(text, args);
  if (logger != nullptr) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    logger->Trace(where, elapsed, r.ok() ? RowCount(r.value()) : -1, text, r.ok() ? "" : r.error());
  }
  return r;
}

}  // namespace

namespace detail {

// Columns are matched to fields once, before the rows; one that matches no field gets a negative
// index and is skipped. at(r) is called once per row, in order. A value that cannot be read stops
// the fill and leaves the earlier rows filled.
Status FillRecords(const Schema& schema, const Rows& rows, const std::function<void*(size_t)>& at) {
  std::vector<int> field(rows.columns.size());
  for (size_t c = 0; c < rows.columns.size(); ++c) field[c] = schema.FieldForResultColumn(rows.columns[c]);
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    void* rec = at(r);
    const auto& row = rows.rows[r];
    for (size_t c = 0; c < field.size() && c < row.size(); ++c) {
      if (field[c] < 0) continue;
      Status st = schema.ReadValue(static_cast<size_t>(field[c]), rec, row[c]);
      if (!st.ok()) return st;
    }
  }
  return Status::Ok();
}

}  // namespace detail

// Appends to sql and args without clearing them, so that conditions can be chained. A list turns
// its mark into one per element: "id IN (?) AND kind = ?" with [3, 5] and 7 gives "id IN (?,?) AND
// kind = ?" and the arguments 3, 5, 7. A wrong number of values fails before anything is appended.
Status ExpandPlaceholders(std::string_view text, const std::vector<Value>& values, std::string& sql,
                          std::vector<Datum>& args) {
  const std::vector<size_t> marks = PlaceholderPositions(text);
  if (marks.size() != values.size()) {
    return Status::Error(
        fmt::format("the statement has {} placeholders but {} values were given", marks.size(), values.size()));
  }
  size_t from = 0;
  for (size_t k = 0; k < marks.size(); ++k) {
    sql.append(text.substr(from, marks[k] - from));
    from = marks[k] + 1;
    const Value& v = values[k];
    if (!v.is_list()) {
      sql.push_back('?');
      args.push_back(v.one());
      continue;
    }
    // Standard SQL has no empty IN (); IN (NULL) is valid and matches no row. NOT IN (NULL)
    // matches none either.
    if (v.list().empty()) {
      sql += "NULL";
      continue;
    }
    for (size_t i = 0; i < v.list().size(); ++i) {
      if (i > 0) sql.push_back(',');
      sql.push_back('?');
      args.push_back(v.list()[i]);
    }
  }
  sql.append(text.substr(from));
  return Status::Ok();
}

// For INT64_MIN, page - 1 would itself overflow, so that value is tested before the
// multiplication.
bool PageOffsetOverflows(int64_t size, int64_t page) {
  int64_t offset = 0;
  return page == INT64_MIN || __builtin_mul_overflow(size, page - 1, &offset);
}

Query& Query::Page(int64_t size, int64_t page) {
  limit_ = size;
  // A chained call cannot return a status, so the error is kept, and BuildSelect, Count and Update
  // give it back before running anything. In the normal case size 20 and page 3 skip 40 rows.
  if (PageOffsetOverflows(size, page)) {
    error_ = "page out of range";
    offset_ = 0;
    return *this;
  }
  offset_ = size * (page - 1);
  return *this;
}

Status Query::BuildWhere(std::string& sql, std::vector<Datum>& args) const {
  if (conditions_.empty()) return Status::Ok();
  sql += " WHERE ";
  // Parentheses keep an OR inside its own condition: "a=? OR b=?" and "c=?" become "(a=? OR b=?)
  // AND (c=?)".
  const bool wrap = conditions_.size() > 1;
  for (size_t i = 0; i < conditions_.size(); ++i) {
    if (i > 0) sql += " AND ";
    if (wrap) sql.push_back('(');
    Status st = ExpandPlaceholders(conditions_[i].text, conditions_[i].values, sql, args);
    if (!st.ok()) return st;
    if (wrap) sql.push_back(')');
  }
  return Status::Ok();
}

Status Query::BuildSelect(const Schema* schema, int64_t limit, std::string& sql, std::vector<Datum>& args) const {
  if (!error_.empty()) return Status::Error(error_);
  const Dialect& d = handle_->dialect();
  sql = "SELECT " + (select_.empty() ? std::string("*") : select_) + " FROM " + d.Identifier(table_);
  Status st = BuildWhere(sql, args);
  if (!st.ok()) return st;
  std::string order = order_;
  const bool paged = limit > 0 || offset_ > 0;
  if (order.empty() && paged && d.kind() == DialectKind::kOracle && schema != nullptr) {
    // Oracle pages need an order; a page without one follows the primary key.
    for (size_t i : schema->primary_key()) {
      if (!order.empty()) order += ",";
      order += d.Column(schema->fields()[i]);
    }
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  sql += d.Paging(limit, offset_);
  return Status::Ok();
}

Result<Rows> Query::RunSelect(const Schema* schema, int64_t limit, const std::source_location& where) const {
  std::string sql;
  std::vector<Datum> args;
  Status st = BuildSelect(schema, limit, sql, args);
  if (!st.ok()) return st;
  return handle_->Run(sql, args, where);
}

Result<int64_t> Query::Count(std::source_location where) const {
  if (!error_.empty()) return Result<int64_t>::Error(error_);
  std::string sql = "SELECT count(*) FROM " + handle_->dialect().Identifier(table_);
  std::vector<Datum> args;
  Status st = BuildWhere(sql, args);
  if (!st.ok()) return st;
  Result<Rows> r = handle_->Run(sql, args, where);
  if (!r.ok()) return r.status();
  if (r->rows.empty() || r->rows[0].empty()) return int64_t{0};
  const Datum& v = r->rows[0][0];
  // The count is accepted as an integer, a double or text, whichever the result holds. stoll
  // throws on text that is no number or is out of range, which leads to the error below.
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      return static_cast<int64_t>(std::stoll(*s));
    } catch (...) {
    }
  }
  return Result<int64_t>::Error("count gave no number");
}

// Fields that are not stored are left out. A generated id is written back into the record despite
// the const pointer, so the caller's object must not itself be defined const.
Result<int64_t> Query::CreateRecord(const Schema& schema, const void* record_in,
                                    const std::source_location& where) const {
  // The record receives its id, so it is written through the caller's object.
  void* record = const_cast<void*>(record_in);
  const Dialect& d = handle_->dialect();
  const std::string& table = table_.empty() ? schema.table() : table_;
  std::string cols;
  std::string marks;
  std::vector<Datum> args;
  const int auto_id = schema.auto_increment();
  int64_t given_id = 0;
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (!f.stored()) continue;
    Datum v = schema.WriteValue(i, record);
    if (static_cast<int>(i) == auto_id) {
      // A zero id means none was given: the column is left out so that the database assigns one,
      // which is taken from insert_id after the insert. A nonzero id, such as 42, is inserted and
      // returned as it is.
      given_id = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
      if (given_id == 0) continue;
    }
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += d.Column(f);
    marks += "?";
    args.push_back(std::move(v));
  }
  const std::string sql = "INSERT INTO " + d.Identifier(table) + " (" + cols + ") VALUES (" + marks + ")";
  Result<Rows> r = handle_->Run(sql, args, where);
  if (!r.ok()) return r.status();
  if (auto_id >= 0 && given_id == 0) {
    schema.access(static_cast<size_t>(auto_id)).set_raw(record, Datum(r->insert_id));
    return r->insert_id;
  }
  return auto_id >= 0 ? given_id : r->insert_id;
}

Result<int64_t> Query::Update(const Schema* schema, std::vector<Assign> sets, const std::source_location& where) const {
  if (!error_.empty()) return Result<int64_t>::Error(error_);
  // Without conditions the statement would change the whole table. This check comes before the one
  // for empty sets, so a missing WHERE is an error even when there is nothing to assign.
  if (conditions_.empty()) return Result<int64_t>::Error("WHERE conditions required");
  if (sets.empty()) return int64_t{0};
  const Dialect& d = handle_->dialect();
  std::string sql = "UPDATE " + d.Identifier(table_) + " SET ";
  std::vector<Datum> args;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (i > 0) sql += ",";
    const int f = schema ? schema->FieldForColumn(sets[i].column) : -1;
    if (sets[i].value.is_list()) return Result<int64_t>::Error("a list cannot be assigned to column " + sets[i].column);
    if (f >= 0) {
      const FieldInfo& info = schema->fields()[static_cast<size_t>(f)];
      sql += d.Column(info) + "=?";
      Datum v = sets[i].value.one();
      // Text bound for a binary column becomes Bytes before the conversion for the column's kind.
      if (info.flags & kBytes) {
        if (auto* s = std::get_if<std::string>(&v)) v = Bytes{std::move(*s)};
      }
      args.push_back(ConvertForColumn(info.column_kind, std::move(v)));
    } else {
      sql += d.Identifier(sets[i].column) + "=?";
      args.push_back(sets[i].value.one());
    }
  }
  // The SET arguments are already in args; those of the WHERE must follow them, as marks and
  // arguments are matched by position.
  Status st = BuildWhere(sql, args);
  if (!st.ok()) return st;
  Result<Rows> r = handle_->Run(sql, args, where);
  if (!r.ok()) return r.status();
  return r->affected;
}

Result<int64_t> Query::Delete(std::source_location where) const {
  if (conditions_.empty()) return Result<int64_t>::Error("WHERE conditions required");
  std::string sql = "DELETE FROM " + handle_->dialect().Identifier(table_);
  std::vector<Datum> args;
  Status st = BuildWhere(sql, args);
  if (!st.ok()) return st;
  Result<Rows> r = handle_->Run(sql, args, where);
  if (!r.ok()) return r.status();
  return r->affected;
}

Result<Rows> RawQuery::Run() const {
  std::string sql;
  std::vector<Datum> args;
  Status st = ExpandPlaceholders(sql_.text, values_, sql, args);
  if (!st.ok()) return st;
  return handle_->Run(sql, args, sql_.where);
}

Result<int64_t> Handle::ExecValues(const Sql& sql, const std::vector<Value>& values) {
  std::string text;
  std::vector<Datum> args;
  Status st = ExpandPlaceholders(sql.text, values, text, args);
  if (!st.ok()) return st;
  Result<Rows> r = Run(text, args, sql.where);
  if (!r.ok()) return r.status();
  return r->affected;
}

Tx::~Tx() {
  // Nobody is left to hear how the rollback went; Rollback drops the
  // connection when it fails, so no half-open transaction goes back to the
  // pool.
  if (!done_ && lease()) (void)Rollback();
}

// done_ is set before the attempt, so a failed commit is neither repeated nor followed by a
// rollback from the destructor. The connection is discarded in that case, because the state of its
// transaction is unknown.
Status Tx::Commit() {
  if (done_) return Status::Error("transaction has already been committed or rolled back");
  done_ = true;
  Status st = lease()->Commit();
  if (!st.ok()) lease().Discard();
  return st;
}

Status Tx::Rollback() {
  if (done_) return Status::Error("transaction has already been committed or rolled back");
  done_ = true;
  Status st = lease()->Rollback();
  if (!st.ok()) lease().Discard();
  return st;
}

Result<Rows> Tx::Run(const std::string& sql, const std::vector<Datum>& args, const std::source_location& where) {
  const auto start = std::chrono::steady_clock::now();
  if (done_) return Result<Rows>::Error("transaction has already been committed or rolled back");
  return RunLogged(*lease(), *dialect_, logger_, sql, args, where, start);
}

Result<Tx> Session::Begin() {
  Status st = (*lease_)->Begin();
  if (!st.ok()) {
    lease_->Discard();
    return st;
  }
  // The empty Lease means that this Tx owns no connection: it works through a pointer to the
  // session's lease, so the session has to stay alive while the transaction is in use.
  return Tx(Lease(), lease_.get(), dialect_, logger_);
}

Result<Rows> Session::Run(const std::string& sql, const std::vector<Datum>& args, const std::source_location& where) {
  return RunLogged(**lease_, *dialect_, logger_, sql, args, where, std::chrono::steady_clock::now());
}

Result<std::unique_ptr<DB>> DB::Open(const Dialect& dialect, std::unique_ptr<Driver> driver,
                                     std::shared_ptr<StatementLogger> logger) {
  std::unique_ptr<DB> db(new DB(dialect, std::move(driver), std::move(logger)));
  // One connection is taken and given back, so a pool that cannot supply any fails the opening
  // instead of the first query.
  Result<Lease> first = db->pool_.Acquire();
  if (!first.ok()) return first.status();
  return db;
}

Result<Tx> DB::Begin() {
  Result<Lease> lease = pool_.Acquire();
  if (!lease.ok()) return lease.status();
  Status st = lease.value()->Begin();
  if (!st.ok()) {
    lease.value().Discard();
    return st;
  }
  return Tx(std::move(lease.value()), nullptr, &dialect_, logger_.get());
}

Result<Session> DB::KeepSession() {
  Result<Lease> lease = pool_.Acquire();
  if (!lease.ok()) return lease.status();
  return Session(std::move(lease.value()), &dialect_, logger_.get());
}

// fn may commit or roll back by itself; done_ then keeps the transaction from being ended twice.
// If fn throws, the Tx destructor rolls back.
Status DB::Transaction(const std::function<Status(Tx&)>& fn) {
  Result<Tx> tx = Begin();
  if (!tx.ok()) return tx.status();
  Status st = fn(tx.value());
  if (!st.ok()) {
    // fn's error is the answer; a rollback that fails as well drops the
    // connection (Rollback), which is all that is left to do about it.
    if (!tx->done_) (void)tx->Rollback();
    return st;
  }
  if (tx->done_) return Status::Ok();
  return tx->Commit();
}

Result<Rows> DB::Run(const std::string& sql, const std::vector<Datum>& args, const std::source_location& where) {
  // Taken before Acquire, so the logged time includes the wait for a connection; a failure to get
  // one is logged as well.
  const auto start = std::chrono::steady_clock::now();
  Result<Lease> lease = pool_.Acquire();
  if (!lease.ok()) {
    if (logger_) {
      const std::string text = dialect_.Finish(sql);
      logger_->Trace(where, std::chrono::steady_clock::now() - start, -1, text, lease.error());
    }
    return lease.status();
  }
  return RunLogged(*lease.value(), dialect_, logger_.get(), sql, args, where, start);
}

}  // namespace kelmoadmin::platform::orm
