// The box online monitor: every few seconds each box of site 1 gets an HTTP
// request, and its online_status records whether an answer came. Dispatch
// chooses only boxes that are online.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/status.h"

namespace kelmoadmin::handler {

inline constexpr std::chrono::milliseconds kCheckInterval{5000};
// A probe that gets no answer within this time counts as a transport failure.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
inline constexpr int64_t kCheckSiteId = 1;

// One cycle over the boxes of a site, in list order: a box without a domain
// name or HTTP port keeps its state; any HTTP answer to
// "http://domain:port/get_site_id" records 1, a transport failure 0. A
// database error reading the boxes ends the cycle without an error; the
// first failed status write ends it with that error.
Status CheckBoxOnlineStatus(int64_t siteId, std::chrono::milliseconds probeTimeout = kProbeTimeout);

struct MonitorOptions {
  std::chrono::milliseconds interval = kCheckInterval;  // also the delay of the first cycle
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
  int64_t site_id = kCheckSiteId;
};

// The monitor's ticks, apart from any clock: a tick every interval from the
// start; a cycle that outlasts the interval leaves at most one tick waiting
// (so the next cycle starts right after it) and the others are dropped.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  TickSchedule(Clock::time_point start, std::chrono::milliseconds interval)
      : interval_(std::max(interval, std::chrono::milliseconds(1))), tick_(start + interval_) {}
  // True when a tick is already waiting: the next cycle starts at once.
  bool TickWaiting() const { return waiting_; }
  // The next tick, when none is waiting.
  Clock::time_point NextTick() const { return tick_; }
  // A cycle starts on the waiting tick, else on NextTick().
  void CycleStarted();
  // A cycle ended at `now`.
  void CycleEnded(Clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  Clock::time_point tick_;
  bool waiting_ = false;
};

// Cycles on a fixed tick, one at a time. A cycle that outlasts the interval
// leaves at most one tick waiting, so the next cycle starts right after it;
// further ticks are dropped. A cycle that fails is logged and the next tick
// runs as usual: stopping would leave every box frozen in its last state.
class BoxMonitor {
 public:
  explicit BoxMonitor(MonitorOptions options = {});
  ~BoxMonitor() { Stop(); }
  BoxMonitor(const BoxMonitor&) = delete;
  BoxMonitor& operator=(const BoxMonitor&) = delete;

  // Runs the monitor on a thread of its own.
  void Start();
  // Ends the monitor after the running cycle, if any.
  void Stop();
  // Runs the monitor on the calling thread until Stop.
  void Run();

  // Cycles finished so far.
  uint64_t Cycles() const;

 private:
  MonitorOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t cycles_ = 0;
  std::thread thread_;
};

// The monitor of the service with its default timing, on the calling
// thread; it never returns. The service itself runs a BoxMonitor of its own
// (cmd/runtime), which its stop ends.
[[noreturn]] void NewCheckTimer();

}  // namespace kelmoadmin::handler
