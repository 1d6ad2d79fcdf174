#include "handler/box_monitor.h"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "internal/controller/handler/box_address.h"
#include "internal/dao/app_dao.h"
#include "log/log.h"
#include "platform/httpclient/client.h"

namespace kelmoadmin::handler {

using controller::handler::ReadBoxAddress;

namespace {

// Logging may itself run out of memory; that must not end the monitor either.
void LogThrown(const std::string* box_code, const char* what) noexcept {
  try {
    if (box_code) {
      log::Error("error CheckBoxOnlineStatus:box %v: %v", *box_code, what);
    } else {
      log::Error("error CheckBoxOnlineStatus:%v", what);
    }
  } catch (...) {  // nothing left to tell it with
  }
}

// The boxes of one cycle, shared by its probe threads: each takes the next
// box not yet started until none is left or a status write has failed.
class Cycle {
 public:
  Cycle(const std::vector<model::RtcClusterBox>& boxes, const CycleOptions& options)
      : boxes_(boxes), options_(options) {}

  void Work() noexcept {
    for (;;) {
      if (failed_.load(std::memory_order_acquire)) return;
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= boxes_.size()) return;
      const std::string& code = boxes_[i].Code;
      try {
        if (Status st = Check(code); !st.ok()) Fail(std::move(st));
      } catch (const std::exception& e) {
        LogThrown(&code, e.what());
      } catch (...) {
        LogThrown(&code, "unknown exception");
      }
    }
  }

  Status FirstError() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_error_;
  }

 private:
  // One box's steps.
  Status Check(const std::string& code) const {
    if (options_.on_box) options_.on_box(code);
    auto addr = ReadBoxAddress(code);
    if (!addr || addr->domain.empty() || addr->http_port.empty()) return Status::Ok();
    const std::string url = "http://" + addr->domain + ":" + addr->http_port + "/get_site_id";
    auto res = platform::httpclient::Get(url, options_.probe_timeout);
    log::Debug("url:%v, err:%v", url, res.status());
    return dao::AppDao().UpdateCluseterBoxOnlineStatus(code, res.ok() ? 1 : 0);
  }

  void Fail(Status st) {
    std::lock_guard<std::mutex> lock(mu_);
    if (first_error_.ok()) first_error_ = std::move(st);
    failed_.store(true, std::memory_order_release);
  }

  const std::vector<model::RtcClusterBox>& boxes_;
  const CycleOptions& options_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  Status first_error_ = Status::Ok();
};

}  // namespace

Status CheckBoxOnlineStatus(int64_t siteId, const CycleOptions& options) {
  if (options.on_cycle) options.on_cycle();
  auto boxes = dao::AppDao().GetClusterBoxWithSiteId(siteId);
  if (!boxes.ok()) return Status::Ok();  // logged by the data access; the next tick tries again
  if (boxes->empty()) return Status::Ok();
  Cycle cycle(*boxes, options);
  // Probe threads of this cycle beside the calling one, which works as well.
  // Where no thread can be had the cycle goes on with those it has: at
  // worst the calling thread alone, one box after another.
  const size_t at_once = std::min(boxes->size(), static_cast<size_t>(std::max(options.probes_at_once, 1)));
  std::vector<std::thread> threads;
  threads.reserve(at_once - 1);
  for (size_t i = 1; i < at_once; ++i) {
    try {
      threads.emplace_back([&cycle] { cycle.Work(); });
    } catch (const std::exception& e) {
      LogThrown(nullptr, e.what());
      break;
    }
  }
  cycle.Work();
  for (auto& t : threads) t.join();
  return cycle.FirstError();
}

Status CheckBoxOnlineStatus(int64_t siteId, std::chrono::milliseconds probeTimeout) {
  CycleOptions options;
  options.probe_timeout = probeTimeout;
  return CheckBoxOnlineStatus(siteId, options);
}

void TickSchedule::CycleStarted() {
  if (!waiting_) tick_ += interval_;
  waiting_ = false;
}

void TickSchedule::CycleEnded(Clock::time_point now) {
  if (tick_ > now) return;
  waiting_ = true;
  while (tick_ <= now) tick_ += interval_;
}

BoxMonitor::BoxMonitor(MonitorOptions options) : options_(options) {
  if (options_.interval <= std::chrono::milliseconds::zero()) options_.interval = std::chrono::milliseconds(1);
}

void BoxMonitor::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void BoxMonitor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint64_t BoxMonitor::Cycles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cycles_;
}

void BoxMonitor::Run() {
  TickSchedule ticks(TickSchedule::Clock::now(), options_.interval);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!ticks.TickWaiting()) cv_.wait_until(lock, ticks.NextTick(), [this] { return stopping_; });
      if (stopping_) return;
    }
    ticks.CycleStarted();
    try {
      if (Status st = CheckBoxOnlineStatus(options_.site_id, options_.cycle); !st.ok()) {
        log::Error("error CheckBoxOnlineStatus:%v", st);
      }
    } catch (const std::exception& e) {
      LogThrown(nullptr, e.what());
    } catch (...) {
      LogThrown(nullptr, "unknown exception");
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++cycles_;
    }
    ticks.CycleEnded(TickSchedule::Clock::now());
  }
}

void NewCheckTimer() {
  BoxMonitor monitor;
  monitor.Run();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));  // Run ends only on Stop
}

}  // namespace kelmoadmin::handler
