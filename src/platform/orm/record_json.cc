#include "platform/orm/record_json.h"

#include <fmt/format.h>

#include "platform/json/field_lookup.h"

namespace kelmoadmin::platform::orm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::null:
      return "null";
  }
  return "value";
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (i < in.size()) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return Result<std::string>::Error("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Result<std::string>::Error(fmt::format("illegal base64 data at input byte {}", i + k));
      s[k] = Sextet(c);
      if (s[k] < 0) return Result<std::string>::Error(fmt::format("illegal base64 data at input byte {}", i + k));
    }
    const uint32_t n = (uint32_t(s[0]) << 18) | (uint32_t(s[1]) << 12) | (uint32_t(s[2]) << 6) | uint32_t(s[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

void WriteRecord(json::Writer& w, const Schema& schema, const void* record) {
  w.BeginObject();
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (f.json == "-") continue;
    w.Key(f.json);
    const Datum v = schema.access(i).get(record);
    if (const auto* n = std::get_if<int64_t>(&v)) {
      w.Int(*n);
    } else if (const auto* b = std::get_if<Bytes>(&v)) {
      w.String(Base64Encode(b->data));
    } else {
      w.String(std::get<std::string>(v));
    }
  }
  w.EndObject();
}

Status DecodeRecord(const boost::json::object& obj, const Schema& schema, void* record) {
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (f.json == "-") continue;
    const boost::json::value* v = json::FindField(obj, f.json);
    if (v == nullptr || v->is_null()) continue;
    const char* type = f.kind == FieldKind::kText ? ((f.flags & kBytes) ? "[]byte" : "string")
                                                  : (f.kind == FieldKind::kInt8 ? "int8" : "int64");
    auto mismatch = [&](const char* what) {
      return Status::Error(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", what, schema.table(),
                                       f.json, type));
    };
    if (f.kind == FieldKind::kText) {
      if (!v->is_string()) return mismatch(KindName(*v));
      std::string s(v->get_string());
      if (f.flags & kBytes) {
        Result<std::string> raw = Base64Decode(s);
        if (!raw.ok()) return raw.status();
        s = std::move(raw.value());
      }
      schema.access(i).set_raw(record, Datum(std::move(s)));
      continue;
    }
    int64_t n = 0;
    if (v->is_int64()) {
      n = v->get_int64();
    } else if (v->is_uint64()) {
      if (v->get_uint64() > static_cast<uint64_t>(INT64_MAX)) return mismatch("number");
      n = static_cast<int64_t>(v->get_uint64());
    } else {
      // Fractions and exponents never fill an integer field.
      return mismatch(KindName(*v));
    }
    if (f.kind == FieldKind::kInt8 && (n < -128 || n > 127)) return mismatch("number");
    schema.access(i).set_raw(record, Datum(n));
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::orm
