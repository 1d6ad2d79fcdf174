// The box online monitor: every few seconds each box of site 1 gets an HTTP
// request, and its online_status records whether an answer came. Dispatch
// chooses only boxes that are online.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"

namespace kelmoadmin::handler {

inline constexpr std::chrono::milliseconds kCheckInterval{5000};
// A probe that gets no answer within this time counts as a transport failure.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
inline constexpr int64_t kCheckSiteId = 1;
// Boxes probed at once. A box that never answers holds its probe for the
// whole probe time-out; with this many side by side, a cycle over a thousand
// boxes of which a hundred are silent stays well within its interval, while
// the monitor never holds more than this many threads, box connections and
// (briefly) database sessions.
inline constexpr int kProbesAtOnce = 64;

struct CycleOptions {
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
  int probes_at_once = kProbesAtOnce;  // below 1 counts as 1
  // Test seams, called at the start of the cycle and before each box's
  // steps; either may throw.
  std::function<void()> on_cycle = nullptr;
  std::function<void(const std::string& box_code)> on_box = nullptr;
};

// One cycle over the boxes of a site, taken in list order and probed side by
// side, at most options.probes_at_once at a time. Each box: its address from
// its configuration rows (a database error or a missing domain name or HTTP
// port leaves its state as it is); GET "http://domain:port/get_site_id"; any
// HTTP answer records 1, a transport failure 0. A database error reading the
// boxes ends the cycle without an error. The first failed status write ends
// the cycle with that error: no box not yet started is probed (those already
// under way finish their steps). An exception in one box's steps is logged
// and leaves that box as it is; the others go on.
Status CheckBoxOnlineStatus(int64_t siteId, const CycleOptions& options);
Status CheckBoxOnlineStatus(int64_t siteId, std::chrono::milliseconds probeTimeout = kProbeTimeout);

struct MonitorOptions {
  std::chrono::milliseconds interval = kCheckInterval;  // also the delay of the first cycle
  int64_t site_id = kCheckSiteId;
  CycleOptions cycle;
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
// further ticks are dropped. A cycle that fails, or throws (memory or threads
// exhausted included), is logged and the next tick runs as usual: stopping
// would leave every box frozen in its last state.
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
