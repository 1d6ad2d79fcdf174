/*
 * Serialises a whole response as HTTP/1 text at the end of a string: status line, fields, blank
 * line, body.
 */
#include "platform/http/answer.h"

#include <boost/beast/http/status.hpp>

namespace kelmoadmin::platform::http {

// What out already holds stays in front. Nothing is added to the fields, so res must already carry
// those that frame the body, such as Content-Length.
void AppendAnswer(std::string& out, const Response& res) {
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  const auto reason = res.reason();
  const std::string& body = res.body();
  size_t need = 15 + reason.size() + body.size();
  for (const auto& f : res) need += f.name_string().size() + f.value().size() + 4;
  out.reserve(out.size() + need);
  // Beast keeps the version as major times ten plus minor: 11 gives "1.1", and code 404 gives '4',
  // '0', '4'. The array has no terminating null, hence the append by size.
  const char line[13] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         static_cast<char>('0' + version / 10),
                         '.',
                         static_cast<char>('0' + version % 10),
                         ' ',
                         static_cast<char>('0' + code / 100 % 10),
                         static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
  out.append(line, sizeof line).append(reason.data(), reason.size()).append("\r\n", 2);
  for (const auto& f : res) {
    out.append(f.name_string().data(), f.name_string().size()).append(": ", 2);
    out.append(f.value().data(), f.value().size()).append("\r\n", 2);
  }
  out.append("\r\n", 2).append(body);
}

}  // namespace kelmoadmin::platform::http
