#include "support/service_binary.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelmoadmin::testsupport {

std::string ServiceBinary() {
  namespace fs = std::filesystem;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kelmoadmin").string();
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kelmoadmin::testsupport
