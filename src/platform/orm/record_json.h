// Records as JSON: written as objects with their JSON keys in field order
// (keys "-" never written, bytes as standard Base64), and read from a JSON
// object with keys matched exactly first, else without regard to case.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "common/status.h"
#include "platform/json/writer.h"
#include "platform/orm/schema.h"

namespace kelmoadmin::platform::orm {

void WriteRecord(json::Writer& w, const Schema& schema, const void* record);
// The members of the record's object without its braces, leaving out the key
// omit (when not empty): for objects that add members of their own.
void WriteRecordMembers(json::Writer& w, const Schema& schema, const void* record, std::string_view omit);
// The same, leaving out every key of omit.
void WriteRecordMembers(json::Writer& w, const Schema& schema, const void* record,
                        std::span<const std::string_view> omit);
// Fills the fields whose keys are present; absent and null keys leave a
// field as it is. A value of the wrong JSON type is an error.
Status DecodeRecord(const boost::json::object& obj, const Schema& schema, void* record);

template <class R>
void WriteRecord(json::Writer& w, const R& record) {
  WriteRecord(w, SchemaOf<R>(), &record);
}

template <class R>
void WriteRecordMembers(json::Writer& w, const R& record, std::string_view omit = {}) {
  WriteRecordMembers(w, SchemaOf<R>(), &record, omit);
}

// The record as an object without the keys of omit (secrets of a row, say).
template <class R>
void WriteRecordWithout(json::Writer& w, const R& record, std::initializer_list<std::string_view> omit) {
  w.BeginObject();
  WriteRecordMembers(w, SchemaOf<R>(), &record, std::span<const std::string_view>(omit.begin(), omit.size()));
  w.EndObject();
}

template <class R>
void WriteRecords(json::Writer& w, const std::vector<R>& records) {
  w.BeginArray();
  for (const R& r : records) WriteRecord(w, SchemaOf<R>(), &r);
  w.EndArray();
}

template <class R>
std::string RecordJson(const R& record) {
  std::string out;
  json::Writer w(out);
  WriteRecord(w, record);
  return out;
}

template <class R>
Status DecodeRecord(const boost::json::object& obj, R& record) {
  return DecodeRecord(obj, SchemaOf<R>(), &record);
}

}  // namespace kelmoadmin::platform::orm
