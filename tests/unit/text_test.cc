// The ASCII case rules of protocol and SQL words.
#include "common/text.h"

#include <gtest/gtest.h>

namespace kelmoadmin::common {
namespace {

TEST(Text, EqualsIgnoreCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"chunked", "CHUNKED", true},
      {"100-Continue", "100-continue", true},
      {"", "", true},
      {"chunked", "chunke", false},
      {"chunked", "chunkee", false},
      // The bytes beside A and Z, which a range off by one would fold.
      {"@[`{", "`{@[", false},
      {"@", "`", false},
      {"[", "{", false},
      // Bytes past ASCII compare as themselves (É is not é).
      {"\xC3\x89", "\xC3\xA9", false},
      {"\xC3\x89", "\xC3\x89", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(Text, Lower) {
  EXPECT_EQ(Lower("Multipart/Form-Data; Boundary=AZaz09@[`{"), "multipart/form-data; boundary=azaz09@[`{");
  EXPECT_EQ(Lower("VARCHAR(255) \xC3\x89T\xC3\x89"), "varchar(255) \xC3\x89t\xC3\x89");
  EXPECT_EQ(Lower(""), "");
}

}  // namespace
}  // namespace kelmoadmin::common
