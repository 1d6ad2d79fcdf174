// JSON text decoded into table records, as request bodies, sessions and token
// records are. Besides "never crash":
//  - the writer's text of any parsed value is JSON that parses to the same
//    value (numbers compared by value, floats to within the reader's
//    rounding, NaN and the infinities as null);
//  - a record that decoded is written as a JSON object that decodes into the
//    same record (text, 8-bit, 64-bit and Base64 byte fields);
//  - the number readers of the handler kit never return a value that the
//    number does not hold.
#include <cmath>
#include <string>

#include <boost/json/parse.hpp>

#include "fuzz_check.h"
#include "internal/controller/handler/session_user.h"
#include "internal/model/model.h"
#include "platform/json/writer.h"
#include "platform/orm/record_json.h"

namespace bj = boost::json;
using kelmoadmin::controller::handler::JsonInteger;
using kelmoadmin::controller::handler::JsonWholePart;

namespace {

bool IsNumber(const bj::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

double AsDouble(const bj::value& v) {
  return v.is_int64()    ? static_cast<double>(v.get_int64())
         : v.is_uint64() ? static_cast<double>(v.get_uint64())
                         : v.get_double();
}

// The writer puts integers as they are and floats in their shortest form, so
// "1.0" comes back as the integer 1: numbers are the same when their values are.
bool Same(const bj::value& a, const bj::value& b) {
  if (IsNumber(a) && IsNumber(b)) {
    if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    // Boost.JSON 1.81 reads a decimal of many digits to within an ulp or
    // two, not always to the nearest double, so a float written in its
    // shortest form may come back that far off.
    const double x = AsDouble(a), y = AsDouble(b);
    return x == y || std::fabs(x - y) <= std::fabs(x) * 1e-15;
  }
  if (a.is_double() && !std::isfinite(a.get_double())) return b.is_null();
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!Same(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& m : x) {
      const bj::value* other = y.if_contains(m.key());
      if (other == nullptr || !Same(m.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

void CheckNumbers(const bj::value& v) {
  if (IsNumber(v)) {
    if (auto n = JsonInteger(v)) {
      FUZZ_CHECK(!v.is_double() || static_cast<double>(*n) == v.get_double(), "JsonInteger keeps the value");
      FUZZ_CHECK(!v.is_int64() || *n == v.get_int64(), "JsonInteger keeps an integer");
    }
    if (auto n = JsonWholePart(v); n && v.is_double())
      FUZZ_CHECK(std::fabs(v.get_double() - static_cast<double>(*n)) < 1.0, "JsonWholePart cuts toward zero");
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) CheckNumbers(e);
  } else if (v.is_object()) {
    for (const auto& m : v.get_object()) CheckNumbers(m.value());
  }
}

template <class R>
void RoundTrip(const bj::object& obj) {
  R first;
  if (!kelmoadmin::platform::orm::DecodeRecord(obj, first).ok()) return;
  const std::string text = kelmoadmin::platform::orm::RecordJson(first);
  boost::system::error_code ec;
  bj::value back = bj::parse(text, ec);
  FUZZ_CHECK(!ec && back.is_object(), "a record is written as a JSON object");
  R second;
  const kelmoadmin::Status st = kelmoadmin::platform::orm::DecodeRecord(back.get_object(), second);
  FUZZ_CHECK(st.ok(), st.message().c_str());
  FUZZ_CHECK(kelmoadmin::platform::orm::RecordJson(second) == text, "a written record decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code ec;
  bj::value v = bj::parse(kelmoadmin::fuzz::Text(data, size), ec);
  if (ec) return 0;

  const std::string text = kelmoadmin::platform::json::Dump(v);
  bj::value back = bj::parse(text, ec);
  FUZZ_CHECK(!ec, "the writer writes JSON");
  FUZZ_CHECK(Same(v, back), "the writer keeps the value");
  CheckNumbers(v);

  if (!v.is_object()) return 0;
  RoundTrip<kelmoadmin::model::RtcUser>(v.get_object());
  RoundTrip<kelmoadmin::model::RtcAccount>(v.get_object());
  RoundTrip<kelmoadmin::model::RtcVideoResolutions>(v.get_object());
  RoundTrip<kelmoadmin::model::RtcRoom>(v.get_object());
  return 0;
}
