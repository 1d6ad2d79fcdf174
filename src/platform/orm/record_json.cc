/*
 * Moves records to and from JSON by walking a Schema's field list. The write functions all end in
 * the span form of WriteRecordMembers, which reads each field through the schema's type-erased
 * getter and picks the JSON form from the alternative the Datum holds. DecodeRecord goes the other
 * way: it checks a JSON value against the field's kind and then hands the setter a Datum of the
 * one alternative it reads.
 */
#include "platform/orm/record_json.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/util.h"
#include "platform/json/field_lookup.h"
#include "platform/json/kind_name.h"

namespace kelmoadmin::platform::orm {

void WriteRecord(json::Writer& w, const Schema& schema, const void* record) {
  w.BeginObject();
  WriteRecordMembers(w, schema, record, std::span<const std::string_view>());
  w.EndObject();
}

void WriteRecordMembers(json::Writer& w, const Schema& schema, const void* record, std::string_view omit) {
  if (omit.empty()) {
    WriteRecordMembers(w, schema, record, std::span<const std::string_view>());
  } else {
    // The one-element span points at the parameter itself, which outlives the call.
    WriteRecordMembers(w, schema, record, std::span<const std::string_view>(&omit, 1));
  }
}

void WriteRecordMembers(json::Writer& w, const Schema& schema, const void* record,
                        std::span<const std::string_view> omit) {
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    // Omitted keys are compared exactly, case included, unlike the key lookup in DecodeRecord.
    if (f.json == "-" || std::find(omit.begin(), omit.end(), f.json) != omit.end()) continue;
    w.Key(f.json);
    const Datum v = schema.access(i).get(record);
    if (const auto* n = std::get_if<int64_t>(&v)) {
      w.Int(*n);
    } else if (const auto* b = std::get_if<Bytes>(&v)) {
      w.String(common::Base64Encode(b->data));
    } else {
      // ToDatum yields only int64_t, Bytes or std::string, so std::get cannot throw here.
      w.String(std::get<std::string>(v));
    }
  }
}

// Fields are stored as the loop reaches them, so after an error the earlier ones are already
// changed and the later ones are untouched.
Status DecodeRecord(const boost::json::object& obj, const Schema& schema, void* record) {
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (f.json == "-") continue;
    const boost::json::value* v = json::FindField(obj, f.json);
    if (v == nullptr || v->is_null()) continue;
    const char* type = f.kind == FieldKind::kText ? ((f.flags & kBytes) ? "[]byte" : "string")
                                                  : (f.kind == FieldKind::kInt8 ? "int8" : "int64");
    auto mismatch = [&](const char* what) {
      return Status::Error(
          fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", what, schema.table(), f.json, type));
    };
    if (f.kind == FieldKind::kText) {
      if (!v->is_string()) return mismatch(json::KindName(v->kind()));
      std::string s(v->get_string());
      if (f.flags & kBytes) {
        Result<std::string> raw = common::Base64Decode(s);
        if (!raw.ok()) return raw.status();
        s = std::move(raw.value());
      }
      // Decoded bytes also travel as std::string, because the setter of a text member reads that
      // alternative and would throw on Bytes.
      schema.access(i).set_raw(record, Datum(std::move(s)));
      continue;
    }
    int64_t n = 0;
    if (v->is_int64()) {
      n = v->get_int64();
    } else if (v->is_uint64()) {
      // Checked before the cast, which would turn a larger number negative.
      if (v->get_uint64() > static_cast<uint64_t>(INT64_MAX)) return mismatch("number");
      n = static_cast<int64_t>(v->get_uint64());
    } else {
      // Fractions and exponents never fill an integer field.
      return mismatch(json::KindName(v->kind()));
    }
    // A value such as 200 would wrap in the setter's cast to int8_t, so it is refused here.
    if (f.kind == FieldKind::kInt8 && (n < -128 || n > 127)) return mismatch("number");
    schema.access(i).set_raw(record, Datum(n));
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::orm
