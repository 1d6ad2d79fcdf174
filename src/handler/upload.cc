/*
 * Takes a multipart upload, stores its file under an allowed root and copies it to the boxes of
 * one site. UploadFile runs the steps in a fixed order: parse the form, decide access, choose and
 * check the target, write the file, send it to each box, answer with a download link. One
 * descriptor, opened once, serves both the local write and every copy. Each failure ends the
 * request at its step through Fail, and what earlier steps stored stays in place.
 */
#include "handler/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>

#include "config/config.h"
#include "internal/controller/handler/box_address.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/file_roots.h"
#include "internal/controller/handler/file_work.h"
#include "internal/dao/app_dao.h"
#include "internal/pkg/ecode/ecode.h"
#include "log/log.h"
#include "platform/httpclient/client.h"
#include "platform/json/writer.h"

namespace kelmoadmin::handler {

using controller::handler::AllowedRoots;
using controller::handler::BaseName;
using controller::handler::CheckPlainName;
using controller::handler::FileWork;
using controller::handler::ReadBoxAddress;
using controller::handler::ResolveInsideRoots;

namespace fs = std::filesystem;
namespace http = platform::http;
namespace httpclient = platform::httpclient;

namespace {

// These codes travel in the "ret" field of the JSON answer. The HTTP status stays 200 even on
// failure, so a caller has to read "ret", where 0 means success.
constexpr int kNoAccessRights = 10302;
constexpr int kUploadFailed = 10913;
constexpr int kCopyFailed = 10911;

// The system's error text in the platform's lower-case spelling.
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only a single leading capital is lowered: "Permission denied" becomes "permission denied",
  // while a text starting with two capitals keeps its spelling.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

// Without a download_url the key is left out altogether, so a failure reads
// {"msg":"...","ret":10913}.
std::string Answer(int ret, std::string_view msg, const std::string* download_url = nullptr) {
  std::string out;
  platform::json::Writer w(out);
  w.BeginObject();
  if (download_url != nullptr) {
    w.Key("download_url");
    w.String(*download_url);
  }
  w.Key("msg");
  w.String(msg);
  w.Key("ret");
  w.Int(ret);
  w.EndObject();
  return out;
}

// The error answers carry no content type of their own.
void Fail(http::Context& c, int ret, const std::string& msg) {
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Data(200, "", Answer(ret, msg));
}

// The form is read whatever the method, as multipart readers do.
Status ParseUploadForm(http::Context& c, http::Form& form) {
  // The media type is checked before the body is parsed, so a request of another type gets this
  // fixed error text and its form stays empty.
  auto type = http::ParseMediaType(c.ContentType());
  if (!type.ok() || type->type != "multipart/form-data") {
    return Status::Error("request Content-Type isn't multipart/form-data");
  }
  return http::ParseBodyForm(c.ContentType(), c.Body(), form, kUploadFormMemory);
}

// write may take fewer bytes than offered: with 10 bytes left and a return of 4, the loop goes
// round again with the last 6. An interrupted call is repeated with nothing removed. Empty data
// succeeds without any write.
Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Closes the descriptor on every way out of the enclosing scope. It must not be copied, since each
// copy would close the same descriptor again.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

bool IsJsonObject(const std::string& body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  return !ec && v.is_object();
}

}  // namespace

// With several file parts the last one wins. The found flag tells a form without files from a file
// whose name or content is empty.
FormFileData getFormData(const http::Form& form) {
  FormFileData out;
  for (const auto& f : form.files) {
    out.name = f.filename;
    out.content = f.data;
    out.found = true;
  }
  return out;
}

Result<std::string> UploadFileToBox(const std::string& url, const std::map<std::string, std::string>& params,
                                    const std::string& paramName, const std::string& fileName,
                                    const StoredFile& content) {
  (void)paramName;  // the box reads the part named after the file
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = kBoxCopyTimeout;
  httpclient::Part file;
  file.name = fileName;
  file.filename = fileName;
  file.file_fd = content.fd;
  file.file_size = content.size;
  file.content_type = "application/octet-stream";
  req.parts.push_back(std::move(file));
  // Fields follow the file part in the map's key order; an empty map sends the file alone.
  for (const auto& [k, v] : params) {
    httpclient::Part field;
    field.name = k;
    field.data = v;
    req.parts.push_back(std::move(field));
  }
  auto res = httpclient::Do(req);
  if (!res.ok()) return res.status();
  return std::move(res->body);
}

void UploadFile(http::Context& c, const common::NetworkList& internal) {
  http::Form form;
  // The result is kept rather than reported at once: the session id may sit in the form, and a
  // caller without access must get the access error before any parse error.
  const Status parsed = ParseUploadForm(c, form);

  // 0. Files come from the platform's own networks or from the console.
  if (!internal.Contains(c.ClientIP())) {
    // A session_id present in the form wins over the one in the query, even when it is empty; the
    // query counts only if the form lacks the field or did not parse.
    const auto in_form = parsed.ok() ? form.values.Find("session_id") : std::nullopt;
    const std::string session = in_form ? std::string(*in_form) : c.Query("session_id");
    if (session.empty() || !controller::handler::ConsoleSessionOf(session).ok()) {
      Fail(c, kNoAccessRights, std::string(ecode::NewEcode(ecode::kApiKelmo).GetErrorMsg(kNoAccessRights)));
      return;
    }
  }

  // 1. The target directory.
  std::string param;
  if (parsed.ok()) {
    auto v = form.values.Find("path");
    param = v ? std::string(*v) : c.Query("path");
  } else {
    param = c.FormValue("path");
  }
  std::string dir = param.empty() ? config::Conf.ResourceRoot : param;
  // The file name is appended directly to dir, so it has to end in a slash: "/data/in" becomes
  // "/data/in/". The empty test comes first because back() needs at least one character.
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  log::Debug("defaultPath:%s, path=%s", dir, param);

  // 2, 3. The form and its file part.
  if (!parsed.ok()) {
    log::Error("error ParseMultipartForm:%v", parsed);
    Fail(c, kUploadFailed, "fail to upload:" + parsed.message());
    return;
  }
  const FormFileData part = getFormData(form);
  if (!part.found) {
    log::Error("error Get getFormData:%v", Status::Error("no file part in the form"));
    Fail(c, kUploadFailed, "fail to getFormData:");
    return;
  }

  // 4. Only a plain name, only inside the allowed roots.
  const std::string name = BaseName(part.name);
  // This unresolved text serves the messages and the download link; the file itself is opened
  // through the resolved target.
  const std::string stored = dir + name;
  const auto roots = AllowedRoots();
  Result<fs::path> target_dir = fs::path();
  Result<fs::path> target = fs::path();
  // The directory, the bare name and the joined path are checked in turn, and the first refusal is
  // returned. Past the check below, both target_dir and target hold a value and may be
  // dereferenced.
  const Status refused = FileWork([&]() -> Status {
    target_dir = ResolveInsideRoots(dir, roots);
    if (!target_dir.ok()) return target_dir.status();
    if (Status plain = CheckPlainName(name); !plain.ok()) return plain;
    target = ResolveInsideRoots(stored, roots);
    return target.status();
  });
  if (!refused.ok()) {
    log::Error("error Create File:%v", refused);
    Fail(c, kUploadFailed, "fail to create file:" + refused.message());
    return;
  }

  // 5, 6. Store the file, truncating an older one of the same name.
  const auto [fd, open_errno] = FileWork([&] {
    std::error_code ec;
    fs::create_directories(*target_dir, ec);  // mode 0777 less the umask; a failure shows at the open
    // Opened for reading too: the copies to the boxes are read from this file
    // as stored, never from a path that could meanwhile name another file.
    const int opened = ::open(target->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // errno is taken right here, beside the open, because it belongs to the current thread and a
    // later call may overwrite it.
    return std::pair<int, int>(opened, opened < 0 ? errno : 0);
  });
  if (fd < 0) {
    const Status err = Status::Error("open " + stored + ": " + ErrnoText(open_errno));
    log::Error("error Create File:%v", err);
    Fail(c, kUploadFailed, "fail to create file:" + err.message());
    return;
  }
  // Declared before the write and the copies, so the descriptor stays open until the last box has
  // been served.
  FdCloser closer{fd};
  const Status wrote = FileWork([&, fd = fd] {
    Status written = WriteAll(fd, part.content);
    if (written.ok()) {
      // A close reports what a file system defers (the fd stays open for the
      // copies: a duplicate is closed, which flushes the same way).
      const int dup = ::dup(fd);
      if (dup >= 0 && ::close(dup) != 0) written = Status::Error(ErrnoText(errno));
    }
    return written;
  });
  if (!wrote.ok()) {
    const Status err = Status::Error("write " + stored + ": " + wrote.message());
    log::Error("error Create File:%v", err);
    Fail(c, kUploadFailed, "fail to create file:" + err.message());
    return;
  }

  // 7. Copies to the usable boxes of the site, one after another.
  auto boxes = dao::AppDao().GetClusterBoxBySiteId(kCopySiteId);
  // If the boxes cannot be read, copying is skipped and the answer is still success, as the file
  // is already stored here.
  if (boxes.ok()) {
    for (const auto& box : *boxes) {
      auto addr = ReadBoxAddress(box.Code);
      // A box without a domain or HTTP port is passed over and does not fail the upload.
      if (!addr || addr->domain.empty() || addr->http_port.empty()) continue;
      const std::string url =
          "http://" + addr->domain + ":" + addr->http_port + "/uploadfile?path=" + httpclient::EscapeQueryValue(dir);
      log::Debug("httpUrl:%s", url);
      auto body = UploadFileToBox(url, {}, "file", name, StoredFile{fd, part.content.size()});
      // The first failed transfer ends the loop; boxes served before it keep their copy.
      if (!body.ok()) {
        Fail(c, kCopyFailed, "no file upload:" + body.error());
        return;
      }
      // An empty body or a JSON object moves on to the next box. Any other body, plain text for
      // instance, becomes the answer to the caller unchanged, and the remaining boxes are not
      // contacted.
      if (!body->empty() && !IsJsonObject(*body)) {
        c.SetHeader("X-Content-Type-Options", "nosniff");
        c.Data(200, "application/json", std::move(*body));
        return;
      }
    }
  }

  // 8.
  const std::string url = std::string(c.Header("Originscheme")) + "://" + std::string(c.Host()) +
                          "/attachment?file=" + httpclient::EscapeQueryValue(stored);
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Data(200, "application/json", Answer(0, "success", &url));
}

}  // namespace kelmoadmin::handler
