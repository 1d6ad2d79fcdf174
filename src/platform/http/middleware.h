// The engine's standard steps: the per-request access log and the recovery of
// a failed handler.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/context.h"

namespace kelmoadmin::platform::http {

// One line per request on standard output (through the logger's writer, so
// the request never waits for the write):
// "[HTTP] 2024/05/01 - 10:00:00 | 200 |     12.3µs |       127.0.0.1 | GET     "/path""
// The path is written without its query string; control characters are escaped.
HandlerFunc AccessLog();

// The time a request took as its access line shows it, written into buf:
// "850ns", "12.345µs", "3.500ms", "1.250s".
std::string_view LatencyText(std::chrono::nanoseconds d, char (&buf)[32]);

// Catches an exception escaping the rest of the chain: logs it at error level
// and answers 500 with an empty body unless an answer was already written.
HandlerFunc Recovery();

// Appends v to out with control characters (and DEL) written as \xHH, so that
// no request can forge a line of the access log; a value longer than
// log::kMaxValueBytes is cut, with its length.
void AppendLogSafe(std::string& out, std::string_view v);

}  // namespace kelmoadmin::platform::http
