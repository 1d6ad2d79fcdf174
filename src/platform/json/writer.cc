#include "platform/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "platform/json/utf8.h"

namespace kelmoadmin::platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte needs inside a string: 0 copy as it is, 1 escape, 2 start of a
// multi-byte sequence (or a stray byte) that must be checked.
constexpr std::array<std::uint8_t, 256> MakeByteClass() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int b = 0x80; b < 0x100; ++b) t[b] = 2;
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClass();

void AppendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      // Other control bytes, and < > & so that an answer can never close a
      // script element or start markup when a browser sniffs it.
      const char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(u, 6);
    }
  }
}

// Digits and exponent of the shortest round-trip form, taken from the
// scientific output of to_chars ("-1.2345e+20").
struct Shortest {
  bool negative = false;
  char digits[24];
  int ndigits = 0;
  int exponent = 0;
};

Shortest Decompose(const char* first, const char* last) {
  Shortest r;
  const char* p = first;
  if (*p == '-') {
    r.negative = true;
    ++p;
  }
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') r.digits[r.ndigits++] = *p;
  }
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;  // sign
  int e = 0;
  for (; p < last; ++p) e = e * 10 + (*p - '0');
  r.exponent = neg_exp ? -e : e;
  return r;
}

// Plain decimal notation from the shortest digits: zeros pad the integer
// part, never invented digits, so 1.2345678901234568e20 stays
// 123456789012345680000.
void AppendFixed(std::string& out, const Shortest& s) {
  if (s.negative) out.push_back('-');
  if (s.exponent >= 0) {
    const int int_len = s.exponent + 1;
    for (int i = 0; i < int_len; ++i) out.push_back(i < s.ndigits ? s.digits[i] : '0');
    if (s.ndigits > int_len) {
      out.push_back('.');
      out.append(s.digits + int_len, static_cast<std::size_t>(s.ndigits - int_len));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out.append(s.digits, static_cast<std::size_t>(s.ndigits));
  }
}

template <class F>
void AppendFloating(std::string& out, F v, bool exponent_form) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) {  // cannot happen with this buffer size
    out.append("null");
    return;
  }
  if (!exponent_form) {
    AppendFixed(out, Decompose(buf, res.ptr));
    return;
  }
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // "1e-07" becomes "1e-7"; positive exponents keep their two digits.
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

void WriteValueTo(Writer& w, const boost::json::value& v);

void WriteObject(Writer& w, const boost::json::object& o) {
  // Small objects are the rule (answers, parameter maps): sort pointers to
  // the members rather than copying them.
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
  w.BeginObject();
  for (const auto* kv : members) {
    w.Key(kv->key());
    WriteValueTo(w, kv->value());
  }
  w.EndObject();
}

void WriteValueTo(Writer& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      w.Null();
      return;
    case boost::json::kind::bool_:
      w.Bool(v.get_bool());
      return;
    case boost::json::kind::int64:
      w.Int(v.get_int64());
      return;
    case boost::json::kind::uint64:
      w.Uint(v.get_uint64());
      return;
    case boost::json::kind::double_:
      w.Double(v.get_double());
      return;
    case boost::json::kind::string:
      w.String(v.get_string());
      return;
    case boost::json::kind::array:
      w.BeginArray();
      for (const auto& e : v.get_array()) WriteValueTo(w, e);
      w.EndArray();
      return;
    case boost::json::kind::object:
      WriteObject(w, v.get_object());
      return;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::uint8_t cls = kByteClass[b];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) {
      out.append(s.data() + start, i - start);
      AppendEscape(out, b);
      start = ++i;
      continue;
    }
    const Rune r = DecodeRune(s.substr(i));
    if (r.size == 1) {
      // Each byte that is not part of a valid sequence becomes one U+FFFD.
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript; escape them so the text
    // stays one string literal there.
    if (r.value == 0x2028 || r.value == 0x2029) {
      out.append(s.data() + start, i - start);
      out.append(r.value == 0x2028 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  const double a = std::fabs(v);
  AppendFloating(out, v, a != 0 && (a < 1e-6 || a >= 1e21));
}

void AppendFloat(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  const float a = std::fabs(v);
  AppendFloating(out, v, a != 0 && (a < 1e-6f || a >= 1e21f));
}

void AppendFloatPlain(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  AppendFloating(out, v, false);
}

void Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
  need_comma_ = true;
}

void Writer::Int(std::int64_t v) {
  Separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  need_comma_ = true;
}

void Writer::Uint(std::uint64_t v) {
  Separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  need_comma_ = true;
}

void Writer::Double(double v) {
  Separate();
  AppendDouble(out_, v);
  need_comma_ = true;
}

void Writer::Float(float v) {
  Separate();
  AppendFloat(out_, v);
  need_comma_ = true;
}

void Writer::Bool(bool v) {
  Separate();
  out_.append(v ? "true" : "false");
  need_comma_ = true;
}

void Writer::Null() {
  Separate();
  out_.append("null");
  need_comma_ = true;
}

void WriteValue(Writer& w, const boost::json::value& v) { WriteValueTo(w, v); }

std::string Dump(const boost::json::value& v) {
  std::string out;
  Writer w(out);
  WriteValue(w, v);
  return out;
}

}  // namespace kelmoadmin::platform::json
