// Outcome codes and their texts, one table per API family.
//
// The texts go to clients exactly as they stand here, letter case, blanks and
// misspellings included: clients in the field compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelmoadmin::ecode {

struct CodeText {
  std::int64_t code;
  std::string_view text;
};

// A read-only table from code to text, sorted by code. Built at compile
// time, so it is usable from any static initialiser.
class ErrCodeMap {
 public:
  constexpr explicit ErrCodeMap(std::span<const CodeText> rows) noexcept : rows_(rows) {}

  // The text of a code, or nullptr when the table has no such code.
  const std::string_view* find(std::int64_t code) const noexcept;
  bool contains(std::int64_t code) const noexcept { return find(code) != nullptr; }
  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  auto begin() const noexcept { return rows_.begin(); }
  auto end() const noexcept { return rows_.end(); }

 private:
  std::span<const CodeText> rows_;
};

// Family 0: client and console APIs.
extern const ErrCodeMap KelmoErrCodeMap;
// Family 1: SDK and customer-application APIs.
extern const ErrCodeMap SdkErrCodeMap;
// Family 2: room API; it has no codes of its own.
extern const ErrCodeMap RoomErrCodeMap;

inline constexpr int kApiKelmo = 0;
inline constexpr int kApiSdk = 1;
inline constexpr int kApiRoom = 2;

// The code-to-text lookup of one API family. Cheap to copy; only reads.
class Ecode {
 public:
  explicit Ecode(int apiType) noexcept : apiType_(apiType) {}

  int apiType() const noexcept { return apiType_; }

  // The code's text in this family's table; empty when the family or the
  // code is unknown. The view refers to static storage.
  std::string_view GetErrorMsg(std::int64_t code) const noexcept;

 private:
  int apiType_;
};

// An Ecode bound to one family (0 client and console, 1 SDK, 2 room).
Ecode NewEcode(int apiType) noexcept;

}  // namespace kelmoadmin::ecode
