/*
 * Pins down, byte for byte, the JSON text that the writer appends to a std::string. The table
 * tests each append one string or one number to an empty buffer and compare the whole result. The
 * stream tests drive a Writer over a string owned by the test, with Begin, Key and End calls
 * nested as the JSON is. The value tests pass whole boost::json values to Dump or WriteValue and
 * expect the same escaping and number forms, with object keys sorted.
 */
#include "platform/json/writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "platform/json/utf8.h"

namespace kelmoadmin::platform::json {
namespace {

// Starts from an empty buffer because AppendQuoted only adds at the end. The result is therefore
// the one literal, its quotes included.
std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(JsonWriterStrings, EscapesAndReplacements) {
  struct Case {
    // A std::string rather than a char pointer, so that an input can hold a NUL: the row ending in
    // \0 gives its length, 5, explicitly.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character here
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},  // valid UTF-8 stays raw
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is kept as it is
      // Each byte that is not part of a valid sequence becomes one U+FFFD.
      {"a\xffz", R"("a\ufffdz")"},
      {"\x80\xbf", R"("\ufffd\ufffd")"},                      // stray continuation bytes
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                    // truncated in the middle
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << "input: " << c.in;
}

TEST(JsonWriterStrings, DecodeRuneSteps) {
  // Size 0 stands for empty input. A broken sequence has size 1, so a loop that steps by size
  // still moves forward.
  EXPECT_EQ(DecodeRune("").size, 0u);
  EXPECT_EQ(DecodeRune("\xe2\x82\xac").value, U'\u20ac');
  EXPECT_EQ(DecodeRune("\xf0\x9f\x98\x80").value, U'\U0001F600');
  // The first two bytes of the three-byte euro sign. Only the first is consumed, which agrees with
  // the two replacements wanted for the same input above.
  const Rune bad = DecodeRune("\xe2\x82");
  EXPECT_EQ(bad.value, kReplacementChar);
  EXPECT_EQ(bad.size, 1u);
}

TEST(JsonWriterNumbers, DoublesInShortestForm) {
  struct Case {
    double in;
    const char* want;
  };
  // Plain notation runs from 0.000001 up to just below 1e21; outside that range an exponent is
  // used, without zero padding (1e-7, not 1e-07). Negative zero keeps its sign. 9007199254740993
  // is 2^53 + 1, which no double holds, so the literal is already 9007199254740992 before it is
  // written.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      // Shortest digits padded with zeros, not the exact binary value.
      {1.2345678901234568e20, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendDouble(out, c.in);
    EXPECT_EQ(out, c.want) << "value " << c.in;
  }
}

TEST(JsonWriterNumbers, FloatsUseSingleWidthDigits) {
  struct Case {
    float in;
    const char* want;
  };
  // Widened to double, 0.1f is 0.10000000149011612, so a float has to be formatted at its own
  // width to give 0.1.
  const Case cases[] = {
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
      {1e-7f, "1e-7"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-3.75f, "-3.75"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFloat(out, c.in);
    EXPECT_EQ(out, c.want) << "value " << c.in;
  }
}

TEST(JsonWriterNumbers, NonFiniteAndIntegerLimits) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  // JSON has no NaN or infinity. Null takes the element's place, so the array keeps its length and
  // commas.
  w.Double(std::nan(""));
  w.Double(std::numeric_limits<double>::infinity());
  w.Float(-std::numeric_limits<float>::infinity());
  // The 64-bit limits need every digit; a detour through double would round them, as it is exact
  // only up to 2^53.
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Int(std::numeric_limits<std::int64_t>::max());
  w.Uint(std::numeric_limits<std::uint64_t>::max());
  w.EndArray();
  EXPECT_EQ(out, "[null,null,null,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(JsonWriterStream, CommasFollowStructure) {
  std::string out = "cb(";  // appends to what is already there
  Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.Int(7);
  w.Key("list");
  w.BeginArray();
  // Two empty containers side by side: a comma follows a closed container, but none follows an
  // opening bracket.
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("x");
  w.Null();
  w.EndArray();
  w.Key("ok");
  w.Bool(true);
  w.Key("no");
  w.Bool(false);
  // Keys go through the same escaping as string values.
  w.Key("k\"<");
  w.BeginObject();
  w.Key("n");
  w.Double(2.5);
  w.EndObject();
  w.EndObject();
  // Appended while the Writer still exists: its text is already in the string, with no closing
  // call needed.
  out += ")";
  EXPECT_EQ(out, R"(cb({"id":7,"list":[{},[],"x",null],"ok":true,"no":false,"k\"\u003c":{"n":2.5}}))");
}

TEST(JsonWriterValues, MapsSortedArraysInOrder) {
  boost::json::value v = {
      {"zeta", 1},       {"B", {{"y", nullptr}, {"x", boost::json::array{3, 1, 2}}}}, {"a", "text"}, {"aa", true},
      {"\xc3\xa9", 1.5}, {"a\x01", std::numeric_limits<std::uint64_t>::max()},        {"", -1},
  };
  // Keys are ordered by their bytes, at each level: the empty key first, B (0x42) before a (0x61),
  // "a\x01" between "a" and "aa", and the two-byte key starting with 0xc3 last. Array elements
  // keep their places.
  EXPECT_EQ(Dump(v),
            "{\"\":-1,\"B\":{\"x\":[3,1,2],\"y\":null},\"a\":\"text\",\"a\\u0001\":"
            "18446744073709551615,\"aa\":true,\"zeta\":1,\"\xc3\xa9\":1.5}");
}

TEST(JsonWriterValues, ScalarsAndEmptyContainers) {
  EXPECT_EQ(Dump(nullptr), "null");
  EXPECT_EQ(Dump(boost::json::object{}), "{}");
  EXPECT_EQ(Dump(boost::json::array{}), "[]");
  EXPECT_EQ(Dump(boost::json::string("a\xff")), R"("a\ufffd")");
  EXPECT_EQ(Dump(std::nan("")), "null");
  // A parsed document comes back compact, integers intact.
  EXPECT_EQ(Dump(boost::json::parse(R"( { "b" : [ 1 , 2.0 , -3 ] , "a" : 12345678901234567 } )")),
            R"({"a":12345678901234567,"b":[1,2,-3]})");
}

TEST(JsonWriterValues, WriteValueInsideARecord) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("z_first");  // records keep their declared order
  w.Int(1);
  w.Key("params");
  // The nested value's keys are sorted, the record's own are not. The Writer's comma state carries
  // on through the value, so the next Key gets its comma.
  WriteValue(w, boost::json::value{{"b", 2}, {"a", 1}});
  w.Key("after");
  w.Int(3);
  w.EndObject();
  EXPECT_EQ(out, R"({"z_first":1,"params":{"a":1,"b":2},"after":3})");
}

}  // namespace
}  // namespace kelmoadmin::platform::json
