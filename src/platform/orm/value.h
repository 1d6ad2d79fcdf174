// Values bound to statements and read back from result rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelmoadmin::platform::orm {

// A byte string bound as binary data rather than text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// One bound or read value; std::monostate is SQL NULL.
using Datum = std::variant<std::monostate, int64_t, uint64_t, double, std::string, Bytes>;

// What data-access code passes for a "?": a single value, or a list that
// takes one placeholder per element ("id in (?)" with three ids becomes
// "id in (?,?,?)"; an empty list becomes "(NULL)" and matches nothing).
class Value {
 public:
  Value() = default;                   // NULL
  Value(std::nullptr_t) {}             // NOLINT
  Value(bool v) : one_(int64_t{v}) {}  // NOLINT
  // The alternative is made in place: assigning it to the NULL made first
  // has GCC 12 with the sanitizers see a destroyed string it cannot rule
  // out (-Wmaybe-uninitialized, a false positive).
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I v)  // NOLINT
      : one_(std::in_place_type<std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>>, v) {}
  Value(double v) : one_(v) {}                         // NOLINT
  Value(const char* v) : one_(std::string(v)) {}       // NOLINT
  Value(std::string v) : one_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : one_(std::string(v)) {}  // NOLINT
  Value(Bytes v) : one_(std::move(v)) {}               // NOLINT
  Value(Datum v) : one_(std::move(v)) {}               // NOLINT
  template <class T>
  Value(const std::vector<T>& list) : is_list_(true) {  // NOLINT
    list_.reserve(list.size());
    for (const T& v : list) {
      Value one(v);
      list_.push_back(std::move(one.one_));
    }
  }

  bool is_list() const { return is_list_; }
  const Datum& one() const { return one_; }
  const std::vector<Datum>& list() const { return list_; }

 private:
  Datum one_;
  bool is_list_ = false;
  std::vector<Datum> list_;
};

}  // namespace kelmoadmin::platform::orm
