/*
 * Decides whether a path lies in a directory the service may use, and vets file names.
 * ResolveInsideRoots puts both the path and each root through Resolve, so Within compares two
 * paths in the same form.
 */
#include "internal/controller/handler/file_roots.h"

#include <system_error>

#include "config/config.h"

namespace kelmoadmin::controller::handler {

namespace fs = std::filesystem;

namespace {

// Walks both paths together: root "/data/up" gives "/", "data" and "up", so "/data/up/x" passes
// once those three match. The root itself also counts as inside.
bool Within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    // A root written with a final "/" ends in an empty element.
    if (ri->empty() && std::next(ri) == root.end()) return true;
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

Result<fs::path> Resolve(std::string_view text) {
  std::error_code ec;
  // System calls end a path at a NUL, so they would open something other than the text checked
  // here.
  if (text.empty() || text.find('\0') != std::string_view::npos) return Result<fs::path>::Error("invalid path");
  fs::path p = fs::absolute(fs::path(text), ec);
  if (ec) return Result<fs::path>::Error(ec.message());
  p = fs::weakly_canonical(p, ec);
  if (ec) return Result<fs::path>::Error(ec.message());
  return p;
}

}  // namespace

std::vector<std::string> AllowedRoots() {
  std::vector<std::string> roots;
  if (!config::Conf.ResourceRoot.empty()) roots.push_back(config::Conf.ResourceRoot);
  for (const auto& r : config::Conf.RecordRoots)
    if (!r.empty()) roots.push_back(r);
  return roots;
}

Result<fs::path> ResolveInsideRoots(std::string_view path, const std::vector<std::string>& roots) {
  auto p = Resolve(path);
  if (!p.ok()) return p;
  for (const auto& r : roots) {
    // A root that cannot be resolved is passed over; with no usable root every path is refused.
    auto root = Resolve(r);
    if (root.ok() && Within(*p, *root)) return p;
  }
  return Result<fs::path>::Error("path outside the allowed directories");
}

// The result may still be ".", ".." or "/" ("a/.." gives ".."), which CheckPlainName refuses.
std::string BaseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return ".";
  if (name == "/") return "/";
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

Status CheckPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Status::Error("invalid file name");
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::controller::handler
