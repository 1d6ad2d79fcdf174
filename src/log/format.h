// The text of a log line: the level tags, the escaping of values and the
// printf-style verbs (log.h declares the calls the rest of the service uses).
#pragma once

#include <string>
#include <string_view>

namespace kelmoadmin::log::detail {

// The tag each line starts with, by level; ten characters each.
inline constexpr std::string_view kTags[] = {"[debug  ] ", "[release] ", "[error  ] ", "[fatal  ] "};

// Appends s with its control characters (C0, DEL and C1 written as UTF-8)
// made visible escapes, so no value can start a line of its own.
void AppendEscaped(std::string& out, std::string_view s);

}  // namespace kelmoadmin::log::detail
