// Finding the member of a JSON object that fills a record field.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace kelmoadmin::platform::json {

// The member that fills the record field `name`: the key written exactly as
// `name` when there is one, else the first key equal to it without regard to
// ASCII letter case. Null when no key matches. Records are decoded this way
// throughout the service (configuration file, request bodies); the keys of a
// map are never looked up like this, they stay case-sensitive.
const boost::json::value* FindField(const boost::json::object& obj, std::string_view name);

// The text member that fills the record field `name` (FindField) into
// `out`: absent or null leaves `out` as it is; a member of another type gives
// false.
bool ReadTextField(const boost::json::object& obj, std::string_view name, std::string& out);

// ASCII letter case folded; bytes outside A-Z and a-z compare as they are.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace kelmoadmin::platform::json
