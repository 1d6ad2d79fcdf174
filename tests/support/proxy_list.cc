/*
 * Makes a folder tree under root and switches the whole process into its cmd folder until
 * destruction; File() lies in a sibling branch.
 */
#include "support/proxy_list.h"

#include <fstream>
#include <utility>

namespace kelmoadmin::testsupport {

namespace fs = std::filesystem;

ProxyListDir::ProxyListDir(fs::path root) : saved_(fs::current_path()), root_(std::move(root)) {
  fs::create_directories(root_ / "cmd");
  fs::create_directories(File().parent_path());
  // From here a relative root would resolve below cmd, so root must be absolute.
  fs::current_path(root_ / "cmd");
}

ProxyListDir::~ProxyListDir() {
  std::error_code ec;
  // Leave the tree before deleting it.
  fs::current_path(saved_, ec);
  fs::remove_all(root_, ec);
}

fs::path ProxyListDir::File() const { return root_ / "internal/controller/handler/kelmoapi/proxy.json"; }

void ProxyListDir::Write(const std::string& text) const { std::ofstream(File(), std::ios::trunc) << text; }

void ProxyListDir::Remove() const { fs::remove(File()); }

}  // namespace kelmoadmin::testsupport
