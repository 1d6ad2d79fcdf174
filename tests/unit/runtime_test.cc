// The order of the process's life: parts start in order, and whatever came
// up is stopped the other way round, however far start-up got.
#include "cmd/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmoadmin::cmd {
namespace {

TEST(Runtime, StopsWhatCameUpLastFirst) {
  // Parts a, b (no stop), c and d; `fails` names the part whose start fails
  // with status 7 ("" for none).
  const struct {
    std::string fails;
    int status;
    std::vector<std::string> events;
  } cases[] = {
      {"", 0, {"+a", "+b", "+c", "+d", "-d", "-c", "-a"}},
      {"a", 7, {"+a"}},
      {"b", 7, {"+a", "+b", "-a"}},
      {"c", 7, {"+a", "+b", "+c", "-a"}},
      {"d", 7, {"+a", "+b", "+c", "+d", "-c", "-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failing: " + c.fails);
    std::vector<std::string> events;
    auto start = [&](std::string name) {
      return [&events, &c, name] {
        events.push_back("+" + name);
        return name == c.fails ? 7 : 0;
      };
    };
    auto stop = [&](std::string name) { return [&events, name] { events.push_back("-" + name); }; };
    Runtime rt;
    rt.Then(start("a"), stop("a")).Then(start("b")).Then(start("c"), stop("c")).Then(start("d"), stop("d"));
    EXPECT_EQ(rt.Run(), c.status);
    EXPECT_EQ(events, c.events);
  }
}

}  // namespace
}  // namespace kelmoadmin::cmd
