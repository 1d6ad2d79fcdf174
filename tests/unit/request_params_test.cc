// ParseRequestParams and ArrayContains.
#include <gtest/gtest.h>

#include "internal/controller/handler/request_params.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::MakeContext;
using Map = std::map<std::string, std::string>;

// The first a wins, so the later 2 is dropped, and b and sign go because they are excluded. The
// broken escape %zz loses c alone and the parse still succeeds; the plus in x+y becomes a space.
TEST(RequestParamsTest, GetTakesTheQueryFirstValuesWithoutExcluded) {
  auto c = MakeContext("GET", "/x?a=1&a=2&b=&sign=s&c=%zz&d=x+y");
  auto r = ParseRequestParams(*c, {"b", "sign"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Map{{"a", "1"}, {"d", "x y"}}));
}

// q from the query must not show up in the result.
TEST(RequestParamsTest, PostTakesOnlyTheBody) {
  auto c = MakeContext("POST", "/x?q=1", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&a=2&z=9");
  auto r = ParseRequestParams(*c, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Map{{"a", "1"}, {"z", "9"}}));

  // A multipart field lands in the same kind of map as a form pair.
  auto m = MakeContext("POST", "/x", {{"Content-Type", "multipart/form-data; boundary=q"}},
                       "--q\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--q--\r\n");
  r = ParseRequestParams(*m, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Map{{"k", "v"}}));
}

TEST(RequestParamsTest, Failures) {
  // In a form body a broken escape fails the whole parse, unlike in a query.
  auto bad = MakeContext("POST", "/x", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=%g1");
  auto r = ParseRequestParams(*bad, {});
  EXPECT_FALSE(r.ok());

  auto put = MakeContext("PUT", "/x?a=1");
  // The method alone decides this failure; the query is well formed.
  r = ParseRequestParams(*put, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unsupport request method.");
}

TEST(RequestParamsTest, ArrayContainsIsExact) {
  // The empty string counts as an ordinary element.
  std::vector<std::string> list{"a", "Bc", ""};
  EXPECT_TRUE(ArrayContains(list, "Bc"));
  EXPECT_TRUE(ArrayContains(list, ""));
  EXPECT_FALSE(ArrayContains(list, "bc"));
  EXPECT_FALSE(ArrayContains({}, "a"));
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
