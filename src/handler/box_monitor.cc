#include "handler/box_monitor.h"

#include "internal/controller/handler/box_address.h"
#include "internal/dao/app_dao.h"
#include "log/log.h"
#include "platform/httpclient/client.h"

namespace kelmoadmin::handler {

using controller::handler::ReadBoxAddress;

Status CheckBoxOnlineStatus(int64_t siteId, std::chrono::milliseconds probeTimeout) {
  dao::AppDao app;
  auto boxes = app.GetClusterBoxWithSiteId(siteId);
  if (!boxes.ok()) return Status::Ok();  // logged by the data access; the next tick tries again
  for (const auto& box : *boxes) {
    auto addr = ReadBoxAddress(box.Code);
    if (!addr || addr->domain.empty() || addr->http_port.empty()) continue;
    const std::string url = "http://" + addr->domain + ":" + addr->http_port + "/get_site_id";
    auto res = platform::httpclient::Get(url, probeTimeout);
    log::Debug("url:%v, err:%v", url, res.status());
    if (Status st = app.UpdateCluseterBoxOnlineStatus(box.Code, res.ok() ? 1 : 0); !st.ok()) return st;
  }
  return Status::Ok();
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
    if (Status st = CheckBoxOnlineStatus(options_.site_id, options_.probe_timeout); !st.ok()) {
      log::Error("error CheckBoxOnlineStatus:%v", st);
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
