// An answer's bytes on the wire: the status line, the header fields in the
// order they were set, the blank line and the body held in memory, as one
// buffer, so the server sends it with one system call.
#pragma once

#include <string>

#include "platform/http/context.h"

namespace kelmoadmin::platform::http {

// Appends the answer to out, byte for byte what Beast's serializer writes for
// it (a reason left empty is the status's standard one).
void AppendAnswer(std::string& out, const Response& res);

}  // namespace kelmoadmin::platform::http
