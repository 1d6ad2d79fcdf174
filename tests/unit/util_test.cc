/*
 * Checks random numbers, digests, name patterns, path cleaning and file lookup against fixed
 * expectations. Scripted bytes replace the random source where an exact result matters; draws from
 * the default source are checked only for range or shape. The file tests share a fixture that
 * builds a temporary tree before each test and removes it afterwards. Pattern matching is tested
 * alone first, and the lookup tests then expect its syntax error to come back unchanged from a
 * directory walk.
 */
#include "common/util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelmoadmin::common {
namespace {

namespace fs = std::filesystem;

// Hands out scripted bytes, so a test can see which draws are kept.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // Bytes leave the queue in order, across calls. When it is empty the test is marked failed but
  // the rest of the span is still filled with zeros, so the caller never reads unset memory.
  void Read(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      if (bytes_.empty()) {
        ADD_FAILURE() << "random source ran dry";
        b = 0;
        continue;
      }
      b = bytes_.front();
      bytes_.pop_front();
    }
  }
  std::size_t left() const { return bytes_.size(); }

 private:
  std::deque<std::uint8_t> bytes_;
};

TEST(RandInt64, RejectsOutOfRangeDrawsWithoutModulo) {
  // [5, 10): one byte per draw, top four bits masked off. 0xff -> 15 and
  // 0x1c -> 12 are beyond the range, 3 is below min, 7 is kept.
  ScriptedRandom src({0xff, 0x1c, 0x03, 0x07, 0x09});
  EXPECT_EQ(RandInt64(5, 10, src), 7);
  // Four bytes were used and 0x09 is untouched: drawing stops at the first value in range, though
  // 9 would also have fitted.
  EXPECT_EQ(src.left(), 1u);

  // [0, 2^32): four big-endian bytes, no masking.
  ScriptedRandom wide({0x01, 0x02, 0x03, 0x04});
  // The upper bound is exclusive, so the largest result is 0xffffffff, which fits four bytes
  // exactly.
  EXPECT_EQ(RandInt64(0, std::int64_t{1} << 32, wide), 0x01020304);

  // [0, 2^32 + 1): five bytes, the first masked to its lowest bit.
  ScriptedRandom five({0xff, 0x00, 0x00, 0x00, 0x01, 0xfe, 0xff, 0xff, 0xff, 0xff});
  // The first draw masks to 0x100000001, exactly the excluded bound, and is refused. In the
  // second, 0xfe masks to 0, leaving 0xffffffff.
  EXPECT_EQ(RandInt64(0, (std::int64_t{1} << 32) + 1, five), 0xffffffffLL);
}

TEST(RandInt64, BoundsOfTheCallers) {
  for (int i = 0; i < 2000; ++i) {
    // Both bounds have eleven digits, so each id must too; a draw below the minimum would show up
    // as a shorter number.
    const std::int64_t id = RandInt64(10000000000LL, 99999999999LL);
    ASSERT_EQ(std::to_string(id).size(), 11u) << id;
    const std::int64_t req = RandInt64(0, std::int64_t{1} << 32);
    ASSERT_GE(req, 0);
    ASSERT_LT(req, std::int64_t{1} << 32);
  }
  std::set<std::int64_t> seen;
  // With even draws, the chance that 200 of them miss one of the three values is about 2 in 10^35,
  // so this does not fail at random.
  for (int i = 0; i < 200; ++i) seen.insert(RandInt64(0, 3));
  EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1, 2}));
}

TEST(RandInt64, EmptyRangeGivesMinInsteadOfHanging) {
  // The source is empty, so any read at all would fail the test: these ranges must be settled
  // without drawing.
  ScriptedRandom none({});
  EXPECT_EQ(RandInt64(5, 5, none), 5);
  EXPECT_EQ(RandInt64(9, 3, none), 9);
  EXPECT_EQ(RandInt64(-4, 0, none), -4);
  EXPECT_EQ(RandInt64(0, 1, none), 0);
  EXPECT_EQ(RandInt64(-7, 1, none), 0);  // draws start at 0
}

TEST(GetUUID, VersionFourHexWithoutDashes) {
  // Two of the sixteen bytes are altered. The seventh gets 4 as its high half (0xff becomes 4f,
  // 0x00 becomes 40), and the ninth gets 10 as its top two bits (bf and 80).
  ScriptedRandom ones(std::vector<std::uint8_t>(16, 0xff));
  EXPECT_EQ(GetUUID(ones), "ffffffffffff4fffbfffffffffffffff");
  ScriptedRandom zeros(std::vector<std::uint8_t>(16, 0x00));
  EXPECT_EQ(GetUUID(zeros), "00000000000040008000000000000000");

  const std::string a = GetUUID();
  ASSERT_EQ(a.size(), 32u);
  for (char c : a) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << a;
  EXPECT_EQ(a[12], '4');
  EXPECT_NE(a, GetUUID());
}

TEST(Digests, HmacSha1PublishedVectors) {
  struct Case {
    std::string message;
    std::string key;
    const char* want;
  };
  // Builds the 25-byte key 0x01 to 0x19.
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  // 80 bytes exceed SHA-1's 64-byte block, so HMAC hashes this key before using it.
  const std::string big_key(80, '\xaa');
  const Case cases[] = {
      {"Hi There", std::string(20, '\x0b'), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"what do ya want for nothing?", "Jefe", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(50, '\xdd'), std::string(20, '\xaa'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string(50, '\xcd'), key4, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"Test With Truncation", std::string(20, '\x0c'), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"Test Using Larger Than Block-Size Key - Hash Key First", big_key, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", big_key,
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  // The message comes before the key; swapping them gives a different digest.
  for (const auto& c : cases) EXPECT_EQ(Dohmac(c.message, c.key), c.want) << c.message;
}

TEST(Digests, Md5) {
  EXPECT_EQ(GetMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(GetMd5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // The explicit length keeps the zero byte and what follows it; the next check shows that hashing
  // does not stop there.
  EXPECT_EQ(GetMd5(std::string("a\0b", 3)), GetMd5(std::string("a\0b", 3)));
  EXPECT_NE(GetMd5(std::string("a\0b", 3)), GetMd5("a"));
}

TEST(MatchPattern, ShellStyleNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    // When set, an error is expected and the match field is not read.
    bool bad;
  };
  const Case cases[] = {
      {"*.sql", "a.sql", true, false},
      {"*.sql", "a.sql.bak", false, false},
      {"*.sql", ".sql", true, false},
      {"abc", "abc", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"*x", "xxx", true, false},
      {"a*", "ab/c", false, false},
      {"a?b", "a/b", false, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"[\\-x]", "-", true, false},
      {"a?b", "a\u263ab", true, false},  // "?" is one character, not one byte
      {"a???b", "a\u263ab", false, false},
      {"[a-\u03b6]*", "\u03b1", true, false},
      // Malformed patterns are reported whether or not the name matches.
      {"[", "a", false, true},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[a-b-c]", "a", false, true},
      {"\\", "a", false, true},
      {"a[", "x", false, true},
      {"x*[", "abc", false, true},
  };
  for (const auto& c : cases) {
    auto r = MatchPattern(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(r.ok()) << c.pattern;
      EXPECT_EQ(r.error(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(r.ok()) << c.pattern << ": " << r.error();
      EXPECT_EQ(*r, c.match) << c.pattern << " vs " << c.name;
    }
  }
}

TEST(CleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Only the text is worked on; no file needs to exist. In "a/../.." the first ".." cancels "a"
  // and the second remains, while a ".." directly under the root is dropped.
  const Case cases[] = {
      {"", "."},       {"a//b/", "a/b"}, {"./a/./b", "a/b"},  {"a/../..", ".."}, {"../../a", "../../a"},
      {"/../a", "/a"}, {"/", "/"},       {"a/b/../c", "a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kelmo_util_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Permissions are added to an entry before the iterator steps into it, so a directory a test
    // has locked can be entered and emptied.
    for (const auto& p : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // lookup runs.
    std::ofstream(root_ + "/" + rel) << "x";
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
};

TEST_F(FileTree, FileTests) {
  Touch("f");
  // The link's target is never created. The existence test follows links, so the link counts as
  // missing.
  fs::create_symlink(P("gone"), P("dangling"));
  EXPECT_TRUE(IsFileExist(P("f")));
  EXPECT_TRUE(IsFileExist(root_));
  EXPECT_FALSE(IsFileExist(P("missing")));
  EXPECT_FALSE(IsFileExist(P("dangling")));
  EXPECT_FALSE(IsFileExist(""));
  // Cannot be examined for a reason other than absence: counts as present.
  EXPECT_TRUE(IsFileExist(P("f/below")));

  auto d = IsDirectory(root_);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(*d);
  auto f = IsDirectory(P("f"));
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
  auto m = IsDirectory(P("missing"));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "stat " + P("missing") + ": no such file or directory");
}

TEST_F(FileTree, FilesDepthFirstInByteOrder) {
  for (const char* f : {"a.sql", "b.txt", "b/c.sql", "b.sql", "B.sql", "b/z/d.sql", "c/e.SQL"}) {
    Touch(f);
  }
  auto r = RecursiveFilesLookup(root_, "*.sql");
  ASSERT_TRUE(r.ok()) << r.error();
  // Names are sorted within each directory, and a directory is walked at its own place: "b"
  // precedes "b.sql", so its files do too. Sorting whole paths would put "b.sql" first, since "."
  // sorts before "/". Matching is case-sensitive, which leaves out e.SQL.
  EXPECT_EQ(*r, (std::vector<std::string>{P("B.sql"), P("a.sql"), P("b/c.sql"), P("b/z/d.sql"), P("b.sql")}));

  // The root as given, entries joined and cleaned below it.
  auto slash = RecursiveFilesLookup(root_ + "/b/", "*.sql");
  ASSERT_TRUE(slash.ok()) << slash.error();
  EXPECT_EQ(*slash, (std::vector<std::string>{P("b/c.sql"), P("b/z/d.sql")}));
}

TEST_F(FileTree, DirectoriesIncludeTheRoot) {
  Touch("x/y/f");
  Touch("x2/f");
  // The last argument selects directories instead of files.
  auto all = recursiveLookup(root_, "*", true);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, (std::vector<std::string>{root_, P("x"), P("x/y"), P("x2")}));
  // The pattern is held against the last name, not the path: "x" is too short for "x?", and x2
  // fits.
  auto some = recursiveLookup(root_, "x?", true);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, (std::vector<std::string>{P("x2")}));
}

TEST_F(FileTree, PlainFileRootAndErrors) {
  Touch("only.txt");
  auto file = RecursiveFilesLookup(P("only.txt"), "[");  // the pattern is not consulted
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, (std::vector<std::string>{P("only.txt")}));
  // A file as root is no error when directories are wanted; the list is just empty.
  auto dirs = recursiveLookup(P("only.txt"), "*", true);
  ASSERT_TRUE(dirs.ok());
  EXPECT_TRUE(dirs->empty());

  auto missing = RecursiveFilesLookup(P("none"), "*");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "stat " + P("none") + ": no such file or directory");

  auto bad = RecursiveFilesLookup(root_, "[a-");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "syntax error in pattern");
}

TEST_F(FileTree, SymbolicLinksBelowTheRootAreNotFollowed) {
  Touch("real/in.sql");
  Touch("top.sql");
  fs::create_directories(P("walk"));
  fs::create_directory_symlink(P("real"), P("walk/linkdir"));
  fs::create_symlink(P("top.sql"), P("walk/link.sql"));
  auto r = RecursiveFilesLookup(P("walk"), "*.sql");
  ASSERT_TRUE(r.ok()) << r.error();
  // The linked directory is not entered, so in.sql stays out, while the link to a file is listed
  // under its own name.
  EXPECT_EQ(*r, (std::vector<std::string>{P("walk/link.sql")}));

  // A root that is itself a link to a directory is searched.
  fs::create_directory_symlink(P("real"), P("rootlink"));
  auto viaLink = RecursiveFilesLookup(P("rootlink"), "*.sql");
  ASSERT_TRUE(viaLink.ok()) << viaLink.error();
  EXPECT_EQ(*viaLink, (std::vector<std::string>{P("rootlink/in.sql")}));

  // A matching entry that cannot be examined ends the walk.
  fs::create_symlink(P("gone"), P("walk/broken.sql"));
  auto broken = RecursiveFilesLookup(P("walk"), "*.sql");
  // The good link.sql beside it does not save the result; the whole call returns the error.
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "stat " + P("walk/broken.sql") + ": no such file or directory");
}

TEST_F(FileTree, UnreadableDirectories) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  Touch("a/x.sql");
  Touch("locked/y.sql");
  Touch("z.sql");
  ASSERT_EQ(::chmod(P("locked").c_str(), 0), 0);
  // Without search permission on the directory neither name can be examined, so even one that was
  // never created counts as present.
  EXPECT_TRUE(IsFileExist(P("locked/y.sql")));
  EXPECT_TRUE(IsFileExist(P("locked/nothing")));
  auto r = RecursiveFilesLookup(root_, "*.sql");
  // A directory that cannot be read is passed over and the walk goes on, unlike a matching entry
  // that cannot be examined.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{P("a/x.sql"), P("z.sql")}));
}

}  // namespace
}  // namespace kelmoadmin::common
