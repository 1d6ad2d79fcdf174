// "/kelmoadmin/uploadfile": a file sent as a multipart form is stored below
// the upload root (or the directory "path" names, inside the allowed roots)
// and copied, one box after another, to every usable box of site 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/networks.h"
#include "common/status.h"
#include "platform/http/context.h"
#include "platform/http/form.h"

namespace kelmoadmin::handler {

// The memory the text fields of the form may take together; a form over it
// fails its parse. File content stays in the body, which the server spills
// to a temporary file for this path once it is large.
inline constexpr size_t kUploadFormMemory = 10485760;
// Each copy to a box, the whole exchange.
inline constexpr std::chrono::seconds kBoxCopyTimeout{3};
// The site whose boxes receive the copies.
inline constexpr int64_t kCopySiteId = 1;

struct FormFileData {
  std::string name;          // the file name as the client sent it
  std::string_view content;  // valid while the request lives
  bool found = false;
};

// The last file part of the form (parts in body order); found is false when
// the form has none.
FormFileData getFormData(const platform::http::Form& form);

// The content of a stored file: its first size bytes, read through fd.
struct StoredFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Sends one file to a box: a multipart body with one file part (form name
// and file name both fileName; paramName is not used) and then one text
// field per params entry, with the method GET, the whole exchange limited to
// kBoxCopyTimeout. The file part is read from the stored file as the body
// goes out, so a copy holds none of the file in memory. The box's whole
// answer body, whatever its status, or the transport error.
Result<std::string> UploadFileToBox(const std::string& url, const std::map<std::string, std::string>& params,
                                    const std::string& paramName, const std::string& fileName,
                                    const StoredFile& content);

// "path" (optional), a multipart form with one file part, header
// "Originscheme": 200 with {"ret", "msg"[, "download_url"]}, or the text a
// box answered.
// Only sources inside `internal` (the "internalNetworks" setting) and
// holders of a console session (a user with a console role; "session_id" in
// the form or the query) may upload; anyone else gets {"msg":"no  access
// rights","ret":10302} and nothing is written, stored or sent.
void UploadFile(platform::http::Context& c, const common::NetworkList& internal);

}  // namespace kelmoadmin::handler
