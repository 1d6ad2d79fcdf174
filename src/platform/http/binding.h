// Binding request parameters into a record.
//
//   struct BoxQuery { std::string box_code; int64_t site_id = 0; std::vector<std::string> ids; };
//   const Binder<BoxQuery> kBoxQuery{
//       {"box_code", &BoxQuery::box_code, kRequired},
//       {"site_id", &BoxQuery::site_id},
//       {"ids", &BoxQuery::ids}};
//   BoxQuery q;
//   if (Status st = kBoxQuery.Bind(c, q); !st.ok()) { ...answer the error... }
//
// Rules, the same for every handler:
//  - Bind reads the merged form (body fields first, then the query); BindQuery
//    only the query, BindPostForm only the body. A body that cannot be parsed
//    fails Bind and BindPostForm.
//  - A scalar field takes the first value; a list takes every value.
//  - An absent name leaves the field as it is; an empty value gives the zero
//    value (0, false, "").
//  - Integers are decimal: an optional sign ("+" or "-", none for unsigned
//    types), digits only, no blanks, in range of the field's type.
//    Booleans: 1 t T TRUE true True / 0 f F FALSE false False.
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

#include "common/status.h"
#include "platform/http/context.h"

namespace kelmoadmin::platform::http {

inline constexpr bool kRequired = true;

// Scalar conversions with the rules above; nullopt when the text does not fit.
std::optional<int64_t> ParseDecimalInt(std::string_view s, int64_t min, int64_t max);
std::optional<uint64_t> ParseDecimalUint(std::string_view s, uint64_t max);
std::optional<bool> ParseBoolText(std::string_view s);
std::optional<double> ParseFloatText(std::string_view s);

namespace binding_detail {

kelmoadmin::Status Invalid(std::string_view name, std::string_view what, std::string_view value);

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
    Field(std::string name, V T::*member, bool required = false) : name_(std::move(name)), required_(required) {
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

    std::string name_;
    bool required_;
    std::function<kelmoadmin::Status(T&, const Values&)> apply_;
    std::function<bool(const T&)> zero_;
  };

  Binder(std::initializer_list<Field> fields) : fields_(fields) {}

  // Binds from a set of values (the first failing field decides the error).
  kelmoadmin::Status BindValues(const Values& values, T& rec) const {
    for (const auto& f : fields_) {
      if (auto st = f.apply_(rec, values); !st.ok()) return st;
    }
    for (const auto& f : fields_) {
      if (f.required_ && f.zero_(rec)) return kelmoadmin::Status::Error("field \"" + f.name_ + "\" is required");
    }
    return kelmoadmin::Status::Ok();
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

 private:
  std::vector<Field> fields_;
};

}  // namespace kelmoadmin::platform::http
