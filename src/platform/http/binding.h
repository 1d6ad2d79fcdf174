// Binding request parameters into a record.
//
//   struct BoxQuery { std::string box_code; int64_t site_id = 0; std::vector<std::string> ids; };
//   const Binder<BoxQuery> kBoxQuery{
//       {"box_code", &BoxQuery::box_code, kRequired},
//       {"site_id", &BoxQuery::site_id},
//       {"ids", &BoxQuery::ids},
//       {"split", "split_file", &BoxQuery::split}};   // form name, then JSON name
//   BoxQuery q;
//   if (Status st = kBoxQuery.Bind(c, q); !st.ok()) { ...answer the error... }
//
// Each field has a form name and a JSON name; a field given one name uses it
// for both.
//
// Rules, the same for every handler:
//  - Bind reads the merged form (body fields first, then the query); BindQuery
//    only the query, BindPostForm only the body, BindJSON the body as one JSON
//    object by the JSON names. BindRequest picks by the request: a GET binds
//    the query, a body sent as JSON (Content-Type application/json) binds
//    with BindJSON, anything else with BindPostForm. A body that cannot be
//    parsed fails every binding that reads it.
//  - A scalar field takes the first value; a list takes every value.
//  - An absent name leaves the field as it is; an empty value gives the zero
//    value (0, false, "").
//  - Integers are decimal: an optional sign ("+" or "-", none for unsigned
//    types), digits only, no blanks, in range of the field's type.
//    Booleans: 1 t T TRUE true True / 0 f F FALSE false False.
//  - JSON members are found by the JSON name written exactly, else without
//    regard to letter case, like every record decoded from JSON here. A null
//    member counts as absent. A member must have the field's JSON type: a
//    text for a text field, true or false for a boolean, a number for a
//    floating-point field, an integer in range for an integer field (1.0 and
//    "1" are refused), a list of such values for a list.
//  - A required field must hold a non-zero value after binding (a non-empty
//    text or list, a number other than 0, true).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/status.h"
#include "platform/http/context.h"
#include "platform/json/field_lookup.h"

namespace kelmoadmin::platform::http {

inline constexpr bool kRequired = true;

// Scalar conversions with the rules above; nullopt when the text does not fit.
std::optional<int64_t> ParseDecimalInt(std::string_view s, int64_t min, int64_t max);
std::optional<uint64_t> ParseDecimalUint(std::string_view s, uint64_t max);
std::optional<bool> ParseBoolText(std::string_view s);
std::optional<double> ParseFloatText(std::string_view s);
// A JSON integer within the bounds; a float is refused whatever its value.
std::optional<int64_t> ParseJsonInt(const boost::json::value& v, int64_t min, int64_t max);
std::optional<uint64_t> ParseJsonUint(const boost::json::value& v, uint64_t max);

// Whether a Content-Type names JSON ("application/json", parameters and
// letter case aside).
bool IsJsonContentType(std::string_view content_type);
// The request body as one JSON object; an error for anything else (an empty
// body included).
kelmoadmin::Result<boost::json::object> ParseJsonBody(Context& c);

namespace binding_detail {

kelmoadmin::Status Invalid(std::string_view name, std::string_view what, std::string_view value);
kelmoadmin::Status InvalidJson(std::string_view name, std::string_view what, const boost::json::value& value);
template <class N>
std::optional<N> JsonInteger(const boost::json::value& v, N min, N max) {
  if constexpr (std::is_signed_v<N>) {
    auto n = ParseJsonInt(v, min, max);
    return n ? std::optional<N>(static_cast<N>(*n)) : std::nullopt;
  } else {
    auto n = ParseJsonUint(v, max);
    return n ? std::optional<N>(static_cast<N>(*n)) : std::nullopt;
  }
}

template <class V>
kelmoadmin::Status Convert(std::string_view name, std::string_view text, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    out.assign(text);
  } else if constexpr (std::is_same_v<V, bool>) {
    auto v = ParseBoolText(text);
    if (!v) return Invalid(name, "boolean", text);
    out = *v;
  } else if constexpr (std::is_floating_point_v<V>) {
    auto v = ParseFloatText(text);
    if (!v) return Invalid(name, "number", text);
    out = static_cast<V>(*v);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    auto v = ParseDecimalInt(text, std::numeric_limits<V>::min(), std::numeric_limits<V>::max());
    if (!v) return Invalid(name, "decimal integer", text);
    out = static_cast<V>(*v);
  } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
    auto v = ParseDecimalUint(text, std::numeric_limits<V>::max());
    if (!v) return Invalid(name, "decimal integer", text);
    out = static_cast<V>(*v);
  } else {
    static_assert(sizeof(V) == 0, "unsupported field type");
  }
  return kelmoadmin::Status::Ok();
}

// One JSON member into a field of type V (the rules above).
template <class V>
kelmoadmin::Status ConvertJson(std::string_view name, const boost::json::value& v, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (!v.is_string()) return InvalidJson(name, "text", v);
    out.assign(v.get_string().data(), v.get_string().size());
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!v.is_bool()) return InvalidJson(name, "boolean", v);
    out = v.get_bool();
  } else if constexpr (std::is_floating_point_v<V>) {
    if (!v.is_number()) return InvalidJson(name, "number", v);
    out = static_cast<V>(v.to_number<double>());
  } else if constexpr (std::is_integral_v<V>) {
    auto n = JsonInteger(v, std::numeric_limits<V>::min(), std::numeric_limits<V>::max());
    if (!n) return InvalidJson(name, "integer", v);
    out = static_cast<V>(*n);
  } else {
    static_assert(sizeof(V) == 0, "unsupported field type");
  }
  return kelmoadmin::Status::Ok();
}

template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

template <class V>
bool IsZero(const V& v) {
  if constexpr (IsVector<V>::value || std::is_same_v<V, std::string>)
    return v.empty();
  else
    return v == V{};
}

}  // namespace binding_detail

template <class T>
class Binder {
 public:
  struct Field {
    template <class V>
    Field(std::string name, V T::*member, bool required = false) : Field(name, name, member, required) {}

    template <class V>
    Field(std::string form_name, std::string json_name, V T::*member, bool required = false)
        : name_(std::move(form_name)), json_name_(std::move(json_name)), required_(required) {
      apply_json_ = [member, n = json_name_](T& rec, const boost::json::object& body) -> kelmoadmin::Status {
        const boost::json::value* v = json::FindField(body, n);
        if (v == nullptr || v->is_null()) return kelmoadmin::Status::Ok();
        V& slot = rec.*member;
        if constexpr (binding_detail::IsVector<V>::value) {
          if (!v->is_array()) return binding_detail::InvalidJson(n, "list", *v);
          V items;
          for (const auto& e : v->get_array()) {
            typename V::value_type item{};
            if (auto st = binding_detail::ConvertJson(n, e, item); !st.ok()) return st;
            items.push_back(std::move(item));
          }
          slot = std::move(items);
          return kelmoadmin::Status::Ok();
        } else {
          return binding_detail::ConvertJson(n, *v, slot);
        }
      };
      apply_ = [member, n = name_](T& rec, const Values& values) -> kelmoadmin::Status {
        V& slot = rec.*member;
        if constexpr (binding_detail::IsVector<V>::value) {
          std::vector<std::string> all = values.GetAll(n);
          if (all.empty()) return kelmoadmin::Status::Ok();
          slot.clear();
          for (const auto& text : all) {
            typename V::value_type item{};
            if (auto st = binding_detail::Convert(n, text, item); !st.ok()) return st;
            slot.push_back(std::move(item));
          }
        } else {
          auto text = values.Find(n);
          if (!text) return kelmoadmin::Status::Ok();
          if (text->empty()) {
            slot = V{};
          } else if (auto st = binding_detail::Convert(n, *text, slot); !st.ok()) {
            return st;
          }
        }
        return kelmoadmin::Status::Ok();
      };
      zero_ = [member](const T& rec) { return binding_detail::IsZero(rec.*member); };
    }

    std::string name_;       // form name
    std::string json_name_;  // JSON name
    bool required_;
    std::function<kelmoadmin::Status(T&, const Values&)> apply_;
    std::function<kelmoadmin::Status(T&, const boost::json::object&)> apply_json_;
    std::function<bool(const T&)> zero_;
  };

  Binder(std::initializer_list<Field> fields) : fields_(fields) {}

  // Binds from a set of values (the first failing field decides the error).
  kelmoadmin::Status BindValues(const Values& values, T& rec) const {
    for (const auto& f : fields_) {
      if (auto st = f.apply_(rec, values); !st.ok()) return st;
    }
    return CheckRequired(rec, false);
  }

  // Binds from one JSON object by the JSON names.
  kelmoadmin::Status BindJsonObject(const boost::json::object& body, T& rec) const {
    for (const auto& f : fields_) {
      if (auto st = f.apply_json_(rec, body); !st.ok()) return st;
    }
    return CheckRequired(rec, true);
  }

  kelmoadmin::Status Bind(Context& c, T& rec) const {
    if (auto st = c.ParseForm(); !st.ok()) return st;
    return BindValues(c.FormValues(), rec);
  }
  kelmoadmin::Status BindQuery(Context& c, T& rec) const { return BindValues(c.QueryValues(), rec); }
  kelmoadmin::Status BindPostForm(Context& c, T& rec) const {
    if (auto st = c.ParseForm(); !st.ok()) return st;
    return BindValues(c.PostFormValues(), rec);
  }
  kelmoadmin::Status BindJSON(Context& c, T& rec) const {
    auto body = ParseJsonBody(c);
    if (!body.ok()) return body.status();
    return BindJsonObject(body.value(), rec);
  }
  kelmoadmin::Status BindRequest(Context& c, T& rec) const {
    if (c.Method() == "GET") return BindQuery(c, rec);
    if (IsJsonContentType(c.ContentType())) return BindJSON(c, rec);
    return BindPostForm(c, rec);
  }

 private:
  kelmoadmin::Status CheckRequired(const T& rec, bool json) const {
    for (const auto& f : fields_) {
      if (f.required_ && f.zero_(rec))
        return kelmoadmin::Status::Error("field \"" + (json ? f.json_name_ : f.name_) + "\" is required");
    }
    return kelmoadmin::Status::Ok();
  }

  std::vector<Field> fields_;
};

}  // namespace kelmoadmin::platform::http
