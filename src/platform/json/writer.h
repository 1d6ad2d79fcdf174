// The one JSON output path of the service.
//
// Every answer leaves through here, so the encoding rules live in one place:
// compact output, integers exactly as given, floats in their shortest
// round-trip form, "<", ">", "&", U+2028 and U+2029 escaped, and every byte
// that is not part of valid UTF-8 replaced by U+FFFD. Writing never throws on
// content; the only exception that can leave is std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace kelmoadmin::platform::json {

// Streaming writer that appends to a caller's string. Commas between members
// and elements are placed automatically; the caller only keeps the calls
// balanced (every Begin has its End, every object member is Key + one value).
//
//   std::string out;
//   Writer w(out);
//   w.BeginObject();
//   w.Key("id"); w.Int(7);
//   w.Key("name"); w.String("room");
//   w.EndObject();               // out == {"id":7,"name":"room"}
//
// Records are written member by member in their declared field order; maps
// go through WriteValue, which sorts their keys.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // A 64-bit float. NaN and the infinities have no JSON form; they are
  // written as null so that an answer is never broken halfway.
  void Double(double v);
  // A 32-bit float: shortest digits that read back as the same float, so
  // 0.1f is written 0.1, not 0.10000000149011612.
  void Float(float v);
  void Bool(bool v);
  void Null();

  // The string being written to.
  std::string& out() noexcept { return out_; }

 private:
  void Separate() {
    if (need_comma_) out_.push_back(',');
  }

  std::string& out_;
  bool need_comma_ = false;
};

// Writes a Boost.JSON value: objects stand for maps and are written with
// their keys in byte order; arrays keep their order.
void WriteValue(Writer& w, const boost::json::value& v);

// The compact JSON text of a value (see WriteValue).
std::string Dump(const boost::json::value& v);

// Appends s as a quoted JSON string with the escaping rules above.
void AppendQuoted(std::string& out, std::string_view s);

// Appends the JSON number form of a float: shortest round-trip digits, plain
// decimal notation unless the magnitude is below 1e-6 or at least 1e21, then
// exponent notation without a leading zero in a negative exponent (1e-7,
// 1e+21). NaN and the infinities append null.
void AppendDouble(std::string& out, double v);
void AppendFloat(std::string& out, float v);
// The same digits as AppendFloat, always in plain decimal notation (1e+27f
// appends 1000000000000000000000000000); NaN and the infinities append null.
void AppendFloatPlain(std::string& out, float v);

}  // namespace kelmoadmin::platform::json
