// Which paths the plain endpoints may touch.
#include "internal/controller/handler/file_roots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/controller/handler/box_address.h"
#include "support/test_env.h"

namespace kelmoadmin::controller::handler {
namespace {

namespace fs = std::filesystem;

// Checks the path and name helpers first, then a small function that turns rows into an address.
// The first test builds directories and symbolic links on disk, because where a link leads can
// only be found by resolving it, and runs a table of paths through ResolveInsideRoots. The other
// two tests need no disk and feed in literal texts.
TEST(FileRoots, PathsInsideAndOutside) {
  const fs::path base = fs::temp_directory_path() / testsupport::UniqueName("roots");
  fs::create_directories(base / "res/sub");
  fs::create_directories(base / "rec");
  fs::create_directories(base / "out");
  fs::create_symlink(base / "out", base / "res/away");
  fs::create_symlink(base / "res/sub", base / "res/near");
  fs::create_symlink(base / "res", base / "res-link");
  const std::string b = base.string();
  // One root ends in a slash, one does not and one is empty. The empty entry must not widen
  // access: "relative/x", "" and "/etc/passwd" are still refused below.
  const std::vector<std::string> roots = {b + "/res/", b + "/rec", ""};

  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {b + "/res", true},
      {b + "/res/", true},
      {b + "/res/a.txt", true},
      {b + "/res/new/deeper/x", true},  // missing parts are resolved lexically
      {b + "/rec/12/talk.mp4", true},
      {b + "/res/near/x", true},   // a link that stays inside
      {b + "/res-link/x", true},   // a link to a root
      {b + "/res/away/x", false},  // a link that leads out
      {b + "/res/../out/x", false},
      {b + "/res/new/../../out", false},
      {b + "/res2/x", false},  // shares the root's prefix only
      {b + "/recx", false},
      {b, false},
      {"/etc/passwd", false},
      {"relative/x", false},
      {"", false},
      {std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveInsideRoots(c.path, roots).ok(), c.inside) << c.path;
  EXPECT_EQ(ResolveInsideRoots(b + "/res/away/x", roots).error(), "path outside the allowed directories");
  // An empty list of roots allows nothing, not even a path under res.
  EXPECT_FALSE(ResolveInsideRoots(b + "/res/x", {}).ok());
  // remove_all deletes the symbolic links themselves and does not follow them.
  fs::remove_all(base);
}

TEST(FileRoots, FileNames) {
  EXPECT_EQ(BaseName("a.txt"), "a.txt");
  EXPECT_EQ(BaseName("C/Users/me/a.txt"), "a.txt");
  EXPECT_EQ(BaseName("dir/"), "dir");
  EXPECT_EQ(BaseName("../.."), "..");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("/"), "/");
  for (const char* ok : {"a.txt", "a b", "..a", "x\\y"}) EXPECT_TRUE(CheckPlainName(ok).ok()) << ok;
  // The explicit length 3 keeps the NUL byte inside the name; as a bare C string it would end at
  // "a" and the case would be lost.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "/", "a/b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(CheckPlainName(bad).ok()) << bad;
  }
}

TEST(BoxAddress, TheLastRowOfAKeyWins) {
  auto row = [](std::string key, std::string value) {
    model::RtcClusterBoxConfig r;
    r.Key = std::move(key);
    r.Value = std::move(value);
    return r;
  };
  // http_port comes twice, 80 and then 8080, so row order decides and 8080 stays. The key "other"
  // changes none of the three fields checked.
  const BoxAddress a = AddressFromRows({row("/box/base/http_port", "80"), row("/box/base/domain_name", "box.example"),
                                        row("/box/base/other", "x"), row("/box/base/http_port", "8080"),
                                        row("/box/base/https_port", "8443")});
  EXPECT_EQ(a.domain, "box.example");
  EXPECT_EQ(a.http_port, "8080");
  EXPECT_EQ(a.https_port, "8443");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
