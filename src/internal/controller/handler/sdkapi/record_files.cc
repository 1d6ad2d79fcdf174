/*
 * Reads the options document of an exporter row and turns paths and byte counts into the links and
 * short texts of the listings. RecordOptions::Decode checks only that the text is a JSON object;
 * the methods that read it check the shape of their member on each call, so an odd member counts
 * as absent instead of throwing. The link builders and path cutters work on text alone. Only
 * getFilesize looks at the disk, and it does so inside FileWork.
 */
#include "internal/controller/handler/sdkapi/record_files.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <boost/json/parse.hpp>

#include "config/config.h"
#include "internal/controller/handler/file_roots.h"
#include "internal/controller/handler/file_work.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace fs = std::filesystem;

std::optional<RecordOptions> RecordOptions::Decode(std::string_view text) {
  // With an error code, malformed text is reported through ec instead of by an exception.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  RecordOptions o;
  o.doc_ = std::move(v.get_object());
  return o;
}

bool RecordOptions::HasFileList() const {
  const boost::json::value* files = doc_.if_contains("files");
  return files != nullptr && files->is_array();
}

std::vector<std::string> RecordOptions::FilePaths() const {
  std::vector<std::string> out;
  const boost::json::value* files = doc_.if_contains("files");
  if (files == nullptr || !files->is_array()) return out;
  // Entries that are not texts are dropped, so ["a.mp4", 7, "b.mp4"] gives two paths and positions
  // may differ from the document's.
  for (const auto& e : files->get_array())
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

bool RecordOptions::HasFileInfos() const {
  const boost::json::value* infos = doc_.if_contains("file_infos");
  // A value that is not a list still counts as present, although ListedSizeOf finds nothing in it.
  return infos != nullptr && !infos->is_null();
}

std::optional<std::string> RecordOptions::ListedSizeOf(std::string_view name) const {
  const boost::json::value* infos = doc_.if_contains("file_infos");
  if (infos == nullptr || !infos->is_array()) return std::nullopt;
  std::optional<std::string> size;
  for (const auto& e : infos->get_array()) {
    if (!e.is_object()) continue;
    const boost::json::value* n = e.get_object().if_contains("file_name");
    const boost::json::value* s = e.get_object().if_contains("file_size");
    if (n == nullptr || !n->is_string() || n->get_string() != name) continue;
    if (s == nullptr || !s->is_number()) continue;
    // The search goes on after a match: entries of 1000 and then 2000 for one name give the size
    // of 2000. A later match without a numeric size leaves the earlier one standing.
    size = ListedSize(s->to_number<double>());
  }
  return size;
}

std::string RequestBase(platform::http::Context& c) {
  std::string base(c.Header("Originscheme"));
  base.append("://").append(c.Host());
  return base;
}

std::string DownloadLink(std::string_view base, std::string_view path) {
  std::string out(base);
  out.append("/attachment?file=").append(path);
  return out;
}

std::string PlayLink(std::string_view base, std::string_view download_link) {
  std::string out(base);
  // With base B and path "/r/a.mp4" the result is "B/videoPlayer?url=B/attachment?file=/r/a.mp4".
  out.append("/videoPlayer?url=").append(download_link);
  return out;
}

std::string ListedSize(double bytes) {
  // The fraction survives: 1500 bytes give "1.5M", where getFilesize would give "1M".
  const float size = static_cast<float>(bytes / 1000);
  // Infinity and NaN have no plain decimal form.
  if (!std::isfinite(size)) return "0M";
  std::string out;
  platform::json::AppendFloatPlain(out, size);
  out.push_back('M');
  return out;
}

std::string getFilesize(const std::string& path) {
  return FileWork([&]() -> std::string {
    // The path is the box's: only a file inside the recording roots is looked at.
    Result<fs::path> inside = ResolveInsideRoots(path, config::Conf.RecordRoots);
    if (!inside.ok()) return "0M";
    // The error code overloads keep a vanished or unreadable file from throwing: the type check
    // then gives false and file_size sets ec.
    std::error_code ec;
    if (!fs::is_regular_file(*inside, ec)) return "0M";
    const std::uintmax_t bytes = fs::file_size(*inside, ec);
    if (ec) return "0M";
    // Whole division drops the rest: 1999 bytes give "1M", and 999 give "0M", the same text as a
    // failure.
    return std::to_string(bytes / 1000) + "M";
  });
}

std::string LastPart(std::string_view path) {
  // Directories count too: "/a.b/c" gives "b/c".
  const auto dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::string SecondPart(std::string_view path) {
  const auto first = path.find('.');
  if (first == std::string_view::npos) return "";
  std::string_view rest = path.substr(first + 1);
  // Without a second dot, find gives npos and substr takes all that is left.
  return std::string(rest.substr(0, rest.find('.')));
}

std::string FileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  // A path that ends in a slash gives "".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace kelmoadmin::controller::handler::sdkapi
