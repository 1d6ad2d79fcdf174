// Posted bodies read as forms: URL-encoded and multipart/form-data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/http/url.h"

namespace kelmoadmin::platform::http {

// A file part of a multipart body. data points into the request body, which
// outlives the form (both belong to one request context).
struct FormFile {
  std::string field;         // the part's form name
  std::string filename;      // as the client sent it; reduce to a base name before use
  std::string content_type;  // the part's Content-Type, "" when absent
  std::string_view data;
};

struct Form {
  Values values;  // plain fields in body order
  std::vector<FormFile> files;
  void Clear() {
    values.Clear();
    files.clear();
  }
};

// A media type with its parameters: "multipart/form-data; boundary=x".
struct MediaType {
  std::string type;  // lower case, without blanks
  Values params;     // names lower case, values unquoted
};
Result<MediaType> ParseMediaType(std::string_view header);

// A URL-encoded body larger than this is refused, as the platform always did.
inline constexpr size_t kMaxUrlEncodedForm = 10 << 20;
// The memory the text fields of one multipart form may take together; file
// parts stay where the body is (in memory or in its temporary file).
inline constexpr size_t kMaxMultipartMemory = 10485760;
// The parse error of a multipart form whose text fields pass that limit.
inline constexpr std::string_view kMultipartTooLarge = "multipart: message too large";

// Reads body by its content type into out:
//  - "application/x-www-form-urlencoded": every pair, and any bad pair is an error;
//  - "multipart/form-data": fields and files; the boundary parameter is required;
//    text fields beyond max_memory bytes together fail the parse with
//    kMultipartTooLarge, found without reading the body past the limit;
//  - anything else (also no content type): an empty form and no error.
Status ParseBodyForm(std::string_view content_type, std::string_view body, Form& out,
                     size_t max_memory = kMaxMultipartMemory);

}  // namespace kelmoadmin::platform::http
