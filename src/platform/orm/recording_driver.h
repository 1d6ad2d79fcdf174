// A driver that runs nothing: it records every statement with its bound
// values and answers from a queue of prepared results. It stands in for the
// Oracle connection in tests, and for any database where only the statement
// text matters.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/orm/driver.h"

namespace kelmoadmin::platform::orm {

struct RecordedStatement {
  std::string sql;          // as sent, placeholders included ("BEGIN", "COMMIT", "ROLLBACK" for transactions)
  std::vector<Datum> args;  // bound values in order
};

class Recorder {
 public:
  // The next statement gets this answer; without a queued answer a statement
  // succeeds with no rows.
  void Answer(Result<Rows> answer);
  // Makes every later Connect fail with `error` (empty: connect again).
  void FailConnect(std::string error);

  std::vector<RecordedStatement> statements() const;
  void Clear();
  int connects() const;

 private:
  friend class RecordingConn;
  friend class RecordingDriver;
  mutable std::mutex mu_;
  std::deque<Result<Rows>> answers_;
  std::vector<RecordedStatement> statements_;
  std::string connect_error_;
  int connects_ = 0;
};

std::unique_ptr<Driver> NewRecordingDriver(std::shared_ptr<Recorder> recorder);

}  // namespace kelmoadmin::platform::orm
