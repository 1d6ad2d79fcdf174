// URL pieces with the platform's rules: query pairs, percent escapes, path
// cleaning. The query rules differ from the general URL libraries on purpose
// (";" pairs dropped, "+" as a blank, the first value wins for a single read),
// because the clients of the platform were written against them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::platform::http {

// An ordered list of name/value pairs; a name may repeat. Lookups are linear,
// which beats hashing for the handful of parameters a request carries and
// needs no second allocation.
class Values {
 public:
  using Pair = std::pair<std::string, std::string>;

  // The first value of name, or nullopt when the name is absent.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The first value of name, or "" when absent.
  std::string Get(std::string_view name) const;
  // Every value of name in arrival order.
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }

  void Add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }
  // Appends every pair of other after the pairs already held.
  void Append(const Values& other);
  void Clear() { pairs_.clear(); }

  bool empty() const { return pairs_.empty(); }
  size_t size() const { return pairs_.size(); }
  const std::vector<Pair>& pairs() const { return pairs_; }
  std::vector<Pair>::const_iterator begin() const { return pairs_.begin(); }
  std::vector<Pair>::const_iterator end() const { return pairs_.end(); }

 private:
  std::vector<Pair> pairs_;
};

// Parses "a=1&b=2" into out. Pairs are split at "&"; an empty pair is skipped;
// a pair holding ";" or a bad escape is dropped. The result is an error naming
// the first dropped pair (out still holds every good pair), so callers choose
// between "skip bad pairs" (query strings) and "any bad pair fails" (bodies).
Status ParseQuery(std::string_view raw, Values& out);

// Query-component unescape: "+" is a blank, "%XX" a byte. nullopt on a bad escape.
std::optional<std::string> QueryUnescape(std::string_view s);
// Path unescape: "%XX" a byte, "+" stays. nullopt on a bad escape.
std::optional<std::string> PathUnescape(std::string_view s);
// The same into out (its room reused); false, with out unspecified, for a bad escape.
bool UnescapeInto(std::string& out, std::string_view s, bool plus_is_blank);
// True when s holds only valid percent escapes.
bool ValidEscapes(std::string_view s);

// Query-component escape (blank as "+", everything but unreserved as %XX).
std::string QueryEscape(std::string_view s);
// Path escape: keeps "/" and the characters a path may carry as they are.
std::string PathEscape(std::string_view s);

// Lexical path cleaning: one "/" between elements, "." and ".." resolved, a
// leading "/" added; a trailing "/" is kept when the input had one.
std::string CleanPath(std::string_view p);

}  // namespace kelmoadmin::platform::http
