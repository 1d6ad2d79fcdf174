// Query strings, URL-encoded bodies, percent escapes, media types and path
// cleaning, from arbitrary bytes. Besides "never crash", every function has
// to agree with its inverse or with its sibling:
//  - escaping then unescaping gives the input back (query and path rules);
//  - an unescape succeeds exactly when ValidEscapes says the text is valid;
//  - the pairs ParseQuery keeps, escaped and joined again, parse to the same
//    pairs without an error;
//  - a URL-encoded body fails exactly when ParseQuery reports a bad pair;
//  - CleanPath gives an absolute path without empty, "." or ".." elements,
//    and cleaning it again changes nothing.
#include <string>

#include "fuzz_check.h"
#include "platform/http/form.h"
#include "platform/http/url.h"

using namespace kelmoadmin::platform::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kelmoadmin::fuzz::Text(data, size);

  FUZZ_CHECK(QueryUnescape(QueryEscape(in)) == std::string(in), "query escape round trip");
  FUZZ_CHECK(PathUnescape(PathEscape(in)) == std::string(in), "path escape round trip");
  const bool valid = ValidEscapes(in);
  FUZZ_CHECK(QueryUnescape(in).has_value() == valid, "QueryUnescape against ValidEscapes");
  FUZZ_CHECK(PathUnescape(in).has_value() == valid, "PathUnescape against ValidEscapes");

  Values pairs;
  const kelmoadmin::Status parsed = ParseQuery(in, pairs);
  FUZZ_CHECK(parsed.ok() || !parsed.message().empty(), "a failed parse names its reason");
  std::string again;
  for (const auto& [k, v] : pairs) {
    if (!again.empty()) again.push_back('&');
    again.append(QueryEscape(k)).append("=").append(QueryEscape(v));
  }
  Values reparsed;
  FUZZ_CHECK(ParseQuery(again, reparsed).ok(), "re-encoded pairs parse");
  FUZZ_CHECK(reparsed.pairs() == pairs.pairs(), "re-encoded pairs are the same pairs");

  Form form;
  const kelmoadmin::Status body = ParseBodyForm("application/x-www-form-urlencoded", in, form);
  FUZZ_CHECK(body.ok() == parsed.ok(), "URL-encoded body against ParseQuery");
  FUZZ_CHECK(form.values.pairs() == pairs.pairs(), "URL-encoded body keeps the same pairs");

  const std::string clean = CleanPath(in);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/', "clean path is absolute");
  FUZZ_CHECK(clean.find("//") == std::string::npos, "clean path has no empty element");
  FUZZ_CHECK(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos,
             "clean path has no dot element");
  FUZZ_CHECK(CleanPath(clean) == clean, "cleaning is idempotent");

  auto mt = ParseMediaType(in);
  if (mt.ok()) {
    FUZZ_CHECK(!mt->type.empty(), "a media type has a type");
    for (char c : mt->type) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "media type in lower case");
    for (const auto& [k, v] : mt->params) {
      FUZZ_CHECK(!k.empty(), "parameter names are not empty");
      for (char c : k) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "parameter names in lower case");
    }
  }
  return 0;
}
