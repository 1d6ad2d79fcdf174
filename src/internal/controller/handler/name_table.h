// The constant code lists of the handlers (invite schemes, media commands,
// box capabilities, exporter types, ...) as one kind of table: names compared
// exactly, in row order. The tables are constant, so any number of requests
// read them at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kelmoadmin::controller::handler {

// A constant table from name to value, read by lookup.
template <class V, std::size_t N>
struct NameTable {
  std::array<std::pair<std::string_view, V>, N> rows;

  // The value of the name; nothing for a name the table lacks.
  constexpr std::optional<V> Find(std::string_view name) const {
    for (const auto& [k, v] : rows)
      if (k == name) return v;
    return std::nullopt;
  }
};

}  // namespace kelmoadmin::controller::handler
