/*
 * Finds members of a JSON object by name, falling back to a scan that ignores ASCII case.
 */
#include "platform/json/field_lookup.h"

namespace kelmoadmin::platform::json {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

const boost::json::value* FindField(const boost::json::object& obj, std::string_view name) {
  // The exact spelling wins regardless of order: with "ID" stored before "id", a lookup of "id"
  // gives the latter.
  if (const boost::json::value* exact = obj.if_contains(name)) return exact;
  for (const auto& member : obj) {
    if (EqualFoldAscii(member.key(), name)) return &member.value();
  }
  return nullptr;
}

bool ReadTextField(const boost::json::object& obj, std::string_view name, std::string& out) {
  const boost::json::value* v = FindField(obj, name);
  // Absent or null leaves out untouched and still succeeds, so a preset default survives; false
  // means another type.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

}  // namespace kelmoadmin::platform::json
