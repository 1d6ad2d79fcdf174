/*
 * Implements a driver whose connections share one Recorder through a shared_ptr. Run logs the
 * statement and takes the next queued answer, and the transaction calls go through Run as well.
 * The Recorder's mutex guards the statements, answers, connect error and counter, so connections
 * on several threads can share it.
 */
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::platform::orm {

void Recorder::Answer(Result<Rows> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(std::move(answer));
}

void Recorder::FailConnect(std::string error) {
  std::lock_guard<std::mutex> lock(mu_);
  connect_error_ = std::move(error);
}

// Returns a copy made under the lock, so the caller can read it while statements still run.
std::vector<RecordedStatement> Recorder::statements() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statements_;
}

// The connect error and the connect count survive a Clear.
void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  statements_.clear();
  answers_.clear();
}

int Recorder::connects() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connects_;
}

class RecordingConn : public Conn {
 public:
  explicit RecordingConn(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}

  Result<Rows> Run(const std::string& sql, const std::vector<Datum>& args) override {
    std::lock_guard<std::mutex> lock(r_->mu_);
    // Recorded before the answer is looked at, so statements that fail are listed too.
    r_->statements_.push_back({sql, args});
    if (r_->answers_.empty()) return Rows{};
    Result<Rows> a = std::move(r_->answers_.front());
    r_->answers_.pop_front();
    return a;
  }
  Status Begin() override { return Mark("BEGIN"); }
  Status Commit() override { return Mark("COMMIT"); }
  Status Rollback() override { return Mark("ROLLBACK"); }

 private:
  // BEGIN, COMMIT and ROLLBACK each use up a queued answer. An answer meant for the first query
  // inside a transaction needs one queued for BEGIN ahead of it.
  Status Mark(const char* what) {
    Result<Rows> r = Run(what, {});
    return r.ok() ? Status::Ok() : r.status();
  }
  std::shared_ptr<Recorder> r_;
};

class RecordingDriver : public Driver {
 public:
  explicit RecordingDriver(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  Result<std::unique_ptr<Conn>> Connect() override {
    {
      std::lock_guard<std::mutex> lock(r_->mu_);
      // A refused connect returns before the counter is raised, so connects() counts successes
      // only.
      if (!r_->connect_error_.empty()) return Result<std::unique_ptr<Conn>>::Error(r_->connect_error_);
      ++r_->connects_;
    }
    return std::unique_ptr<Conn>(new RecordingConn(r_));
  }

 private:
  std::shared_ptr<Recorder> r_;
};

std::unique_ptr<Driver> NewRecordingDriver(std::shared_ptr<Recorder> recorder) {
  return std::make_unique<RecordingDriver>(std::move(recorder));
}

}  // namespace kelmoadmin::platform::orm
