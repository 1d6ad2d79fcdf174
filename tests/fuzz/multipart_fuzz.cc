// Posted bodies read as forms. The input is a Content-Type header value up to
// the first line feed and the body after it, so the seeds stay readable.
// Besides "never crash":
//  - every file part's data lies inside the body (it is a view into it);
//  - a form that parsed, written again as multipart/form-data with a
//    boundary that none of its parts holds, parses to the same fields and
//    files (names and file names that a header line cannot carry are left
//    out of that check).
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/http/form.h"

using namespace kelmoadmin::platform::http;

namespace {

// name="..." as a header parameter: quotes and backslashes escaped.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool FitsHeader(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kelmoadmin::fuzz::Text(data, size);
  const size_t eol = in.find('\n');
  const std::string_view content_type = in.substr(0, eol);
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);

  Form form;
  const kelmoadmin::Status st = ParseBodyForm(content_type, body, form);
  for (const FormFile& f : form.files) {
    FUZZ_CHECK(
        f.data.empty() || (f.data.data() >= body.data() && f.data.data() + f.data.size() <= body.data() + body.size()),
        "file data lies inside the body");
    FUZZ_CHECK(!f.field.empty(), "file parts have a field name");
  }
  if (!st.ok()) {
    FUZZ_CHECK(!st.message().empty(), "a failed parse names its reason");
    return 0;
  }

  const std::string boundary = "kelmo-fuzz-7f3a";
  const std::string delim = "--" + boundary;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<FormFile> files;
  for (const auto& [k, v] : form.values) {
    if (k.empty()) continue;  // a part without a name is no field (URL-encoded bodies may have "=v")
    if (!FitsHeader(k) || v.find(delim) != std::string::npos) return 0;
    fields.emplace_back(k, v);
  }
  for (const FormFile& f : form.files) {
    if (!FitsHeader(f.field) || !FitsHeader(f.filename) || f.data.find(delim) != std::string_view::npos) return 0;
    files.push_back(f);
  }
  std::string again;
  for (const auto& [k, v] : fields) {
    again.append(delim).append("\r\nContent-Disposition: form-data; name=").append(Quoted(k));
    again.append("\r\n\r\n").append(v).append("\r\n");
  }
  for (const FormFile& f : files) {
    again.append(delim).append("\r\nContent-Disposition: form-data; name=").append(Quoted(f.field));
    again.append("; filename=").append(Quoted(f.filename)).append("\r\n");
    if (!f.content_type.empty()) again.append("Content-Type: ").append(f.content_type).append("\r\n");
    again.append("\r\n").append(f.data).append("\r\n");
  }
  again.append(delim).append("--\r\n");

  Form reparsed;
  const kelmoadmin::Status st2 = ParseBodyForm("multipart/form-data; boundary=" + boundary, again, reparsed);
  FUZZ_CHECK(st2.ok(), st2.message().c_str());
  FUZZ_CHECK(reparsed.values.size() == fields.size(), "same number of fields");
  for (size_t i = 0; i < fields.size(); ++i) {
    FUZZ_CHECK(reparsed.values.pairs()[i].first == fields[i].first, "same field name");
    FUZZ_CHECK(reparsed.values.pairs()[i].second == fields[i].second, "same field value");
  }
  FUZZ_CHECK(reparsed.files.size() == files.size(), "same number of files");
  for (size_t i = 0; i < files.size(); ++i) {
    FUZZ_CHECK(reparsed.files[i].field == files[i].field, "same file field");
    FUZZ_CHECK(reparsed.files[i].filename == files[i].filename, "same file name");
    FUZZ_CHECK(reparsed.files[i].content_type == files[i].content_type, "same file content type");
    FUZZ_CHECK(reparsed.files[i].data == files[i].data, "same file data");
  }
  return 0;
}
