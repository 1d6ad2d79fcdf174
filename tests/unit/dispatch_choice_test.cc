// How dispatch narrows several usable boxes down to one: the fewest live
// users (no more than 10000), then the best priority, and the cascade proxy
// list it reads from disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/controller/handler/kelmoapi/dispatch.h"

namespace kelmoadmin::controller::handler::kelmoapi {
namespace {

std::vector<model::RtcClusterBox> Boxes(const std::vector<std::int64_t>& priorities) {
  std::vector<model::RtcClusterBox> out;
  for (size_t i = 0; i < priorities.size(); ++i) {
    model::RtcClusterBox b;
    b.Code = fmt::format("b{}", i);
    b.SiteID = 3;
    b.Priority = priorities[i];
    out.push_back(b);
  }
  return out;
}

std::string Codes(const std::vector<model::RtcClusterBox>& boxes) {
  std::string out;
  for (const auto& b : boxes) out += (out.empty() ? "" : ",") + b.Code;
  return out;
}

TEST(DispatchChoice, FewestUsersThenPriority) {
  const struct {
    std::vector<std::int64_t> users;
    std::vector<std::int64_t> priorities;
    const char* least;   // after the user-count rule
    const char* chosen;  // after the priority rule ("" when none is left)
  } rows[] = {
      {{5, 0, 0}, {0, 0, 0}, "b1,b2", "b1"},
      {{7, 3, 3}, {4, 9, 2}, "b1,b2", "b2"},
      {{10000, 10001}, {1, 0}, "b0", "b0"},
      {{10001, 10000, 10000}, {0, 5, 3}, "b1,b2", "b2"},
      {{10001, 20000}, {1, 1}, "", ""},
      {{4, 2, 9}, {1, 1, 1}, "b1", "b1"},
      // Priority 0 ranks above every other value, negative ones included.
      {{1, 1, 1}, {-3, 0, 2}, "b0,b1,b2", "b1"},
      {{1, 1, 1}, {6, -3, -3}, "b0,b1,b2", "b1"},
  };
  for (const auto& r : rows) {
    auto boxes = Boxes(r.priorities);
    std::map<std::string, std::int64_t> users;
    for (size_t i = 0; i < boxes.size(); ++i) users[boxes[i].Code] = r.users[i];
    int asked = 0;
    auto least = getLeaseUserNumBox(boxes, [&](std::int64_t site, const std::string& code) {
      EXPECT_EQ(site, 3);
      ++asked;
      return users[code];
    });
    EXPECT_EQ(Codes(least), r.least) << r.chosen;
    EXPECT_EQ(Codes(getHighestPriorityBox(least)), r.chosen);
    // Every box is asked once, and once more when none is empty.
    const bool any_empty = std::find(r.users.begin(), r.users.end(), 0) != r.users.end();
    EXPECT_EQ(asked, static_cast<int>(boxes.size()) * (any_empty ? 1 : 2));
  }
}

TEST(DispatchChoice, ProxyListDecoding) {
  const auto dir = std::filesystem::temp_directory_path() / ("proxy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "proxy.json").string();
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };

  write(R"([{"name":"p1","BOXCODE":"pc1","cascadeServer":"c:1","nodeDomain":"n","nodeHttpPort":"80",
             "nodeHttpsPort":"443","status":1,"extra":[1]},{"name":"p2"}])");
  auto list = ReadProxyBoxes(path);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].boxCode, "pc1");
  EXPECT_EQ((*list)[0].nodeHttpsPort, "443");
  EXPECT_EQ((*list)[0].status, 1);
  EXPECT_EQ((*list)[1].status, 0);

  for (const char* bad : {"", "{}", "[1]", R"([{"status":"1"}])", R"([{"status":1.0}])", R"([{"name":5}])", "[{"}) {
    write(bad);
    EXPECT_FALSE(ReadProxyBoxes(path).ok()) << bad;
  }
  write("null");
  EXPECT_TRUE(ReadProxyBoxes(path).ok());
  EXPECT_FALSE(ReadProxyBoxes((dir / "missing.json").string()).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::kelmoapi
