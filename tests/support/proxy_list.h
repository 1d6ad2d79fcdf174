// The cascade proxy list where the service looks for it: the service names
// the file relative to its working directory, so a test that needs the list
// works from a directory of its own that finds it.
//
//   testsupport::ProxyListDir list(TempDir() / "cascade");   // enters it
//   list.Write(R"([{"name":"p","boxCode":"pc","status":1}])");
//   list.Remove();                                          // no list at all
#pragma once

#include <filesystem>
#include <string>

namespace kelmoadmin::testsupport {

class ProxyListDir {
 public:
  // Makes the folders below root and enters the one the service runs from.
  explicit ProxyListDir(std::filesystem::path root);
  // Back to the former working directory; root is removed.
  ~ProxyListDir();
  ProxyListDir(const ProxyListDir&) = delete;
  ProxyListDir& operator=(const ProxyListDir&) = delete;

  void Write(const std::string& text) const;
  void Remove() const;

 private:
  std::filesystem::path File() const;
  std::filesystem::path saved_, root_;
};

}  // namespace kelmoadmin::testsupport
