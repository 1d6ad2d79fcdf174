#include "handler/attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/controller/handler/box_address.h"
#include "internal/controller/handler/file_work.h"
#include "internal/controller/handler/file_roots.h"
#include "internal/dao/record_dao.h"
#include "log/log.h"
#include "platform/httpclient/client.h"

namespace kelmoadmin::handler {

using controller::handler::AllowedRoots;
using controller::handler::FileWork;
using controller::handler::ReadBoxAddress;
using controller::handler::ResolveInsideRoots;

namespace {

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A stored file that can be served: open, regular and not empty. The
// descriptor (-1 when there is none) and the file's size.
struct StoredFile {
  int fd = -1;
  uint64_t size = 0;
};

StoredFile OpenStored(const std::string& path) {
  // Not blocking: a FIFO placed under a root must not hold the request.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return {};
  }
  return {fd, static_cast<uint64_t>(st.st_size)};
}

// A decimal integer as the platform reads one (an optional sign, digits,
// within 64 bits).
Status DecimalInteger(const std::string& s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char ch : digits) all_digits = all_digits && ch >= '0' && ch <= '9';
  if (!all_digits) return Status::Error("parsing \"" + s + "\": invalid syntax");
  int64_t v = 0;
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return Status::Error("parsing \"" + s + "\": value out of range");
  return Status::Ok();
}

}  // namespace

void Attachment(platform::http::Context& c) {
  const std::string file = c.FormValue("file");
  if (file.empty()) {
    c.SetStatus(400);
    return;
  }
  const std::vector<std::string> parts = Split(file, '/');
  if (parts.size() < 2) {
    c.SetStatus(404);
    return;
  }
  const std::string& name = parts.back();
  const std::string scheme(c.Header("Originscheme"));
  const std::string escaped = platform::httpclient::EscapeQueryValue(file);

  // Stored here: served from disk, or sent on to the large-file path. The
  // file is opened and looked at, never read into memory.
  const StoredFile stored = FileWork([&] {
    auto local = ResolveInsideRoots(file, AllowedRoots());
    return local.ok() ? OpenStored(local->string()) : StoredFile{};
  });
  if (stored.fd >= 0) {
    c.SetHeader("Content-Disposition", "attachment; filename=" + name);
    const std::vector<std::string> pieces = Split(name, '.');
    const std::string ext = pieces.size() > 1 ? pieces[1] : "";
    const std::string type = ext == "mp3" ? "video/mp3" : ext == "mp4" ? "video/mp4" : "text/html";
    log::Debug("contentType:%s", type);
    if (ext == "mp3" || ext == "mp4") {
      // Both headers stay on the redirect, which has no body of its own.
      ::close(stored.fd);
      c.Data(301, type, "");
      c.SetHeader("Location", scheme + "://" + std::string(c.Host()) + "/lattachment?file=" + escaped);
      return;
    }
    c.File(200, type, stored.fd, stored.size);
    return;
  }

  // A recording kept on a box.
  const dao::RecordDao records;
  auto rows = records.GetStreamExporterWithOptions(name);
  if (rows.ok() && rows->size() > 1) {
    const std::string& folder = parts[parts.size() - 2];
    if (Status n = DecimalInteger(folder); !n.ok()) {
      log::Error("error tonumber:%v", n);
      rows = records.GetStreamExporterWithOptions(folder);
    }
  }
  if (!rows.ok() || rows->empty()) {
    c.SetStatus(404);
    return;
  }
  auto addr = ReadBoxAddress(rows->front().BoxCode);
  if (!addr || addr->domain.empty()) {
    c.SetStatus(404);
    return;
  }
  const std::string& port = scheme == "https" ? addr->https_port : addr->http_port;
  const std::string url = scheme + "://" + addr->domain + ":" + port + "/attachment?file=" + escaped;
  log::Debug("new file url:%s", url);
  c.Redirect(301, url);
}

}  // namespace kelmoadmin::handler
