// The monitor's tick arithmetic: one tick per interval, at most one waiting.
#include <gtest/gtest.h>

#include "handler/box_monitor.h"

namespace kelmoadmin::handler {
namespace {

using namespace std::chrono_literals;
using Clock = TickSchedule::Clock;

TEST(TickSchedule, LongCyclesLeaveOneTickWaiting) {
  const Clock::time_point t0{};
  TickSchedule s(t0, 5000ms);
  EXPECT_FALSE(s.TickWaiting());
  EXPECT_EQ(s.NextTick(), t0 + 5s) << "the first cycle runs one interval after the start";

  // A quick cycle: the next one waits for its tick.
  s.CycleStarted();
  s.CycleEnded(t0 + 6s);
  EXPECT_FALSE(s.TickWaiting());
  EXPECT_EQ(s.NextTick(), t0 + 10s);

  // A cycle from 10 s to 27 s: the ticks of 15, 20 and 25 s fell inside it;
  // one waits, the next cycle starts at once, and the tick after it is 30 s.
  s.CycleStarted();
  s.CycleEnded(t0 + 27s);
  EXPECT_TRUE(s.TickWaiting());
  s.CycleStarted();
  s.CycleEnded(t0 + 28s);
  EXPECT_FALSE(s.TickWaiting());
  EXPECT_EQ(s.NextTick(), t0 + 30s);

  // A cycle that ends exactly on a tick has that tick waiting.
  s.CycleStarted();
  s.CycleEnded(t0 + 35s);
  EXPECT_TRUE(s.TickWaiting());
  s.CycleStarted();
  s.CycleEnded(t0 + 36s);
  EXPECT_EQ(s.NextTick(), t0 + 40s);
}

}  // namespace
}  // namespace kelmoadmin::handler
